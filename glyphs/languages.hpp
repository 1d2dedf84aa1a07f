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

// The engine's confidence in the script it names is its score's ratio over
// the runner-up's, less one, in units of 0.3 (0 is a tie, 1 a lead of 30 %).
// On Latin capitals it names Japanese or Katakana now and then, at most 0.30
// over the pages measured, while right calls of Korean, Japanese and Han
// spread from 0 to 4.3; below this a named script only comes second.
inline constexpr float kSureScriptConfidence = 0.40f;

// The languages tried one by one when none is given: the data for the script
// the page's script detection named (Latin, Korean, Japanese, Han) first when
// `confidence` is at least kSureScriptConfidence, second after English when
// it is less, then the rest of English, Korean, Japanese, Simplified and
// Traditional Chinese; those whose data is not in `installed` are left out.
// English alone when none is.
std::vector<LanguageChoice> detection_order(std::string_view script, float confidence,
                                            const std::vector<std::string>& installed);

// The writing system a language's data reads, as far as choosing between
// detected data goes.
enum class DataScript { Latin, Cjk, Other };

// Of the engine's data names: "eng" is Latin; "kor", "jpn", "chi_sim" and
// "chi_tra" are CJK; anything else Other.
DataScript data_script(std::string_view engine);

}  // namespace tessel::glyphs
