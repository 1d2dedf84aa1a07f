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

// A language as asked for (or as detected) and the engine's data for it.
struct LanguageChoice {
  std::string tag;
  std::string engine;
};

// The languages tried one by one when none is given: the data for the script
// the page's script detection named (Latin, Korean, Japanese, Han) first,
// then English, Korean, Japanese, Simplified and Traditional Chinese; those
// whose data is not in `installed` are left out. English alone when none is.
std::vector<LanguageChoice> detection_order(std::string_view script, const std::vector<std::string>& installed);

}  // namespace tessel::glyphs
