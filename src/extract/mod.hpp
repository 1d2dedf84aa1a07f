#pragma once
// The extraction dispatcher: picks a reader from the extension and the first
// bytes, maps reader errors to reject codes and finishes the text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel.hpp"
#include "protocol.hpp"

namespace tessel {

struct ExtractOptions {
  std::optional<uint64_t> max_chars;       // extractor budget, UTF-16 units
  std::optional<uint64_t> max_body_chars;  // final cut, UTF-16 units
  std::vector<std::string> redact_namespaces;
  bool tokenize = false;
};

// Nothing when the request was cancelled.
std::optional<ExtractResult> extract_file(const std::string& path, std::string_view ext,
                                          const ExtractOptions& options, const CancelFlag& cancel);

}  // namespace tessel
