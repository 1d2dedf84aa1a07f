#pragma once
// What tessel-extract prints for one file: its text (under a header line
// when the run has several files) or its JSON record on standard output,
// and a line on standard error when it gave no text.

#include <optional>
#include <string>
#include <string_view>

#include "cli/batch.hpp"
#include "cli/inputs.hpp"
#include "protocol.hpp"

namespace tessel::cli {

struct OutputStyle {
  bool json = false;     // {"path":...,"result":...} lines instead of text
  bool headers = false;  // "==> PATH <==" before each text
};

// The outcome of one file's extraction; `result` is nothing when the run's
// flag stopped it.
FileOutcome format_extraction(const InputFile& file, const std::optional<ExtractResult>& result,
                              const OutputStyle& style);

// {"path":PATH,"result":RESULT} and "\n"; the result object as the sidecar
// writes it. A path that is not UTF-8 is written with U+FFFD in its place.
std::string json_record(std::string_view path, const ResultJson& result);

// "tessel-extract: PATH: CODE: MESSAGE" and "\n".
std::string complaint_line(std::string_view path, std::string_view code, std::string_view message);

// The standard-error lines of results that are not text: a refusal, or a
// file the readers leave to the host.
std::string complaint_for(std::string_view path, const Rejected& rejected);
std::string complaint_for(std::string_view path, std::string_view ext, const Fallback& fallback);

}  // namespace tessel::cli
