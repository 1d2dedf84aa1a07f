#pragma once
// The command line of tessel-extract: what a run is asked to do, read from
// argv by CLI11 (which also writes --help from the same declarations).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "extract/dispatch.hpp"
#include "result.hpp"

namespace tessel::cli {

inline constexpr std::string_view kProgramName = "tessel-extract";
// The one line that follows every usage error.
inline constexpr std::string_view kUsageHint =
    "Usage: tessel-extract [OPTIONS] FILE|DIR|-... (tessel-extract --help for more)";

// Status of a run that was told something it cannot do; 0 and 1 are the
// outcomes of the files, 130 an interrupted run.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

struct CliOptions {
  // FILE, DIR or "-" (a list of paths on standard input), in order.
  std::vector<std::string> inputs;
  // Replaces the extension taken from each file's name.
  std::optional<std::string> ext;
  // The request's "maxChars", "maxBodyChars", "redactNamespaces", "tokenize".
  ExtractOptions extract;
  bool json = false;
  // Where the preview image of the one FILE goes ("-": standard output).
  std::optional<std::string> thumbnail;
  size_t jobs = 1;
  // The folder walk's "maxDepth" and "maxFiles".
  std::optional<uint64_t> max_depth;
  std::optional<uint64_t> max_files;
};

// --help or --version: the text for standard output; the run ends with 0.
struct Information {
  std::string text;
};

using Invocation = std::variant<CliOptions, Information>;

struct UsageError {
  std::string text;  // one line, without the program name
  // "tessel-extract: {text}" and the usage hint, each on its own line.
  std::string message() const;
};

// `processors` is the default for -j (0 when the system cannot tell).
Result<Invocation, UsageError> parse_command_line(int argc, const char* const* argv, unsigned processors);

// A count as the options take it: decimal digits only, within 64 bits.
std::optional<uint64_t> parse_count(std::string_view text);

}  // namespace tessel::cli
