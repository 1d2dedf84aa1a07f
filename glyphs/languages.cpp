#include "languages.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tessel::glyphs {

std::vector<std::string> parse_language_list(const std::vector<std::string>& args) {
  std::vector<std::string> items;
  if (args.empty()) return items;
  const std::string_view list = args.front();
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (comma > start) items.emplace_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

namespace {

struct Mapping {
  std::string_view language;  // BCP-47 primary language subtag, lower case
  std::string_view engine;
};

// Languages with one data set regardless of script or region.
constexpr std::array<Mapping, 46> kLanguages{{
    {"af", "afr"}, {"ar", "ara"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"}, {"ca", "cat"},
    {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"},
    {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"},
    {"ga", "gle"}, {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"},
    {"id", "ind"}, {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"}, {"lt", "lit"},
    {"lv", "lav"}, {"ms", "msa"}, {"nb", "nor"}, {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"},
    {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sv", "swe"},
    {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"vi", "vie"},
}};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool all_letters(std::string_view text) {
  for (char c : text) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

struct Subtags {
  std::string language;
  std::string script;  // lower case, empty when absent
  std::string region;  // lower case, empty when absent
};

// Splits "zh-Hant-TW" into its language, script and region; nothing when
// the first subtag is no language subtag.
std::optional<Subtags> split_tag(std::string_view tag) {
  Subtags parts;
  std::size_t start = 0;
  for (int index = 0; start <= tag.size(); ++index) {
    std::size_t dash = tag.find_first_of("-_", start);
    if (dash == std::string_view::npos) dash = tag.size();
    const std::string_view part = tag.substr(start, dash - start);
    if (index == 0) {
      if (part.size() < 2 || part.size() > 3 || !all_letters(part)) return std::nullopt;
      parts.language = lower(part);
    } else if (part.size() == 4 && all_letters(part) && parts.script.empty() && parts.region.empty()) {
      parts.script = lower(part);
    } else if ((part.size() == 2 || part.size() == 3) && parts.region.empty()) {
      parts.region = lower(part);
    }
    start = dash + 1;
  }
  return parts;
}

// Chinese (and Cantonese) choose between the simplified and traditional data
// sets by script, or by region when the tag names no script.
std::string chinese(const Subtags& parts) {
  if (parts.script == "hant") return "chi_tra";
  if (parts.script == "hans") return "chi_sim";
  if (parts.region == "tw" || parts.region == "hk" || parts.region == "mo") return "chi_tra";
  if (parts.language == "yue" && parts.region.empty()) return "chi_tra";
  return "chi_sim";
}

}  // namespace

std::optional<std::string> engine_language(std::string_view tag) {
  const std::optional<Subtags> parts = split_tag(tag);
  if (!parts) return std::nullopt;
  if (parts->language == "zh" || parts->language == "yue") return chinese(*parts);
  if (parts->language == "sr") return parts->script == "latn" ? "srp_latn" : "srp";
  for (const Mapping& mapping : kLanguages) {
    if (mapping.language == parts->language) return std::string(mapping.engine);
  }
  return std::nullopt;
}

namespace {

// In the order they are tried when the script detection names none of them.
constexpr std::array<Mapping, 5> kDetectable{{
    {"en", "eng"}, {"ko", "kor"}, {"ja", "jpn"}, {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"},
}};

// The engine data for a script as the orientation-and-script data names it.
// Hangul counts as Korean there, kana with Han as Japanese.
std::string_view script_engine(std::string_view script) {
  if (script == "Latin") return "eng";
  if (script == "Korean" || script == "Hangul") return "kor";
  if (script == "Japanese" || script == "Hiragana" || script == "Katakana") return "jpn";
  if (script == "Han") return "chi_sim";
  return {};
}

}  // namespace

std::vector<LanguageChoice> detection_order(std::string_view script, float confidence,
                                            const std::vector<std::string>& installed) {
  const std::string_view named = script_engine(script);
  // An unsure guess still beats the fixed order for the data after English.
  const std::array<std::string_view, 2> preferred =
      confidence >= kSureScriptConfidence ? std::array<std::string_view, 2>{named, {}}
                                          : std::array<std::string_view, 2>{kDetectable.front().engine, named};
  std::vector<LanguageChoice> order;
  auto add = [&](const Mapping& mapping) {
    const bool seen = std::any_of(order.begin(), order.end(), [&](const LanguageChoice& c) { return c.engine == mapping.engine; });
    if (seen || std::find(installed.begin(), installed.end(), mapping.engine) == installed.end()) return;
    order.push_back({std::string(mapping.language), std::string(mapping.engine)});
  };
  for (std::string_view engine : preferred) {
    for (const Mapping& mapping : kDetectable) {
      if (!engine.empty() && mapping.engine == engine) add(mapping);
    }
  }
  for (const Mapping& mapping : kDetectable) add(mapping);
  if (order.empty()) order.push_back({"en", "eng"});
  return order;
}

DataScript data_script(std::string_view engine) {
  if (engine == "eng") return DataScript::Latin;
  if (engine == "kor" || engine == "jpn" || engine == "chi_sim" || engine == "chi_tra") return DataScript::Cjk;
  return DataScript::Other;
}

}  // namespace tessel::glyphs
