#pragma once
// Recognition languages: the command-line list and the mapping from BCP-47
// tags to the engine's language data names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::glyphs {

// The items of the language argument, split at ",", empty items dropped,
// nothing trimmed. No argument, or an empty one, gives no items.
std::vector<std::string> parse_language_list(const std::vector<std::string>& args);

// The Tesseract language data name for a BCP-47 tag ("en-US" -> "eng",
// "zh-Hant" -> "chi_tra"); nothing for a tag we have no mapping for.
std::optional<std::string> engine_language(std::string_view tag);

}  // namespace tessel::glyphs
