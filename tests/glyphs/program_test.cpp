// tessel-glyphs run as the host runs it: image on standard input, arguments,
// and what comes back on standard output, standard error and the status.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "document.hpp"
#include "reading_set.hpp"
#include "support.hpp"

namespace tessel::glyphs {
namespace {

using nlohmann::json;
using test::convert_image;
using test::kCjkFont;
using test::kSansFont;
using test::run_glyphs_program;
using test::scratch_dir;
using test::text_image;

// Parses a successful run's document; fails the test on anything else.
json document_of(const test::Run& run) {
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(run.out.empty());
  if (!run.out.empty()) {
    EXPECT_NE(run.out.back(), '\n');
  }
  return json::parse(run.out, nullptr, false);
}

std::string all_text(const json& doc) {
  std::string text;
  for (const json& line : doc["lines"]) text += line["t"].get<std::string>() + "\n";
  return text;
}

void expect_unit_box(const json& box, const std::string& what) {
  ASSERT_TRUE(box.is_array() && box.size() == 4) << what;
  for (const json& v : box) {
    EXPECT_GE(v.get<double>(), 0.0) << what;
    EXPECT_LE(v.get<double>(), 1.0) << what;
  }
  EXPECT_LE(box[0].get<double>(), box[2].get<double>()) << what;
  EXPECT_LE(box[1].get<double>(), box[3].get<double>()) << what;
}

TEST(GlyphsProgram, EnglishLineWithWordsBoxesAndCharacters) {
  const auto image = text_image(scratch_dir("en") / "en.png", "The quick brown fox jumps", kSansFont, 1000, 160, 48);
  const json doc = document_of(run_glyphs_program({}, image));
  ASSERT_EQ(doc["lines"].size(), 1u) << doc.dump();
  const json& line = doc["lines"][0];
  const std::string text = line["t"];
  for (const char* word : {"The", "quick", "brown", "fox"}) EXPECT_NE(text.find(word), std::string::npos) << text;
  const double c = line["c"];
  EXPECT_GT(c, 0.5);
  EXPECT_LE(c, 1.0);
  EXPECT_EQ(static_cast<double>(static_cast<float>(c)), c) << "a single-precision confidence";
  expect_unit_box(line["b"], "line");
  // The text sits in the middle band of the image, origin at the bottom.
  EXPECT_LT(line["b"][1].get<double>(), 0.5);
  EXPECT_GT(line["b"][3].get<double>(), 0.5);
  ASSERT_EQ(line["chars"].size(), grapheme_ranges(text).size());
  double last_left = -1;
  std::string rebuilt;
  for (const json& ch : line["chars"]) {
    rebuilt += ch["t"].get<std::string>();
    expect_unit_box(ch["b"], ch["t"]);
    if (ch["t"] == " ") {
      EXPECT_EQ(ch["b"], json::array({0, 0, 0, 0}));
      continue;
    }
    const double left = ch["b"][0];
    EXPECT_GT(left, last_left) << ch["t"] << " left to right";
    EXPECT_GE(left, line["b"][0].get<double>());
    EXPECT_LE(ch["b"][2].get<double>(), line["b"][2].get<double>());
    last_left = left;
  }
  EXPECT_EQ(rebuilt, text);
  EXPECT_GT(doc["paper"].get<double>(), 0.8);
  EXPECT_LT(doc["paper"].get<double>(), 1.0);
}

TEST(GlyphsProgram, PagesWithoutTextGiveNoLines) {
  const auto dir = scratch_dir("blank");
  struct Case {
    const char* name;
    std::string args;
    const char* format;
    double paper;
  };
  const Case cases[] = {
      {"white", "-size 400x300 xc:white", "png", 1.0},
      {"transparent", "-size 300x200 xc:none", "png32", 1.0},
      {"one black pixel", "-size 1x1 xc:black", "png", 0.0},
      {"grey", "-size 300x200 xc:gray50", "jpeg", 0.0},
  };
  for (const Case& c : cases) {
    const json doc = document_of(run_glyphs_program({}, convert_image(c.args, c.format, dir / "x")));
    EXPECT_EQ(doc["lines"], json::array()) << c.name;
    EXPECT_EQ(doc["paper"].get<double>(), c.paper) << c.name;
  }
}

TEST(GlyphsProgram, TextOnTransparencyIsReadOverWhite) {
  const auto image = convert_image("-size 900x140 xc:none -font " + std::string(kSansFont) +
                                       " -pointsize 48 -fill black -annotate +20+90 'Black on transparent'",
                                   "png32", scratch_dir("alpha") / "a.png");
  const std::string text = all_text(document_of(run_glyphs_program({}, image)));
  EXPECT_NE(text.find("transparent"), std::string::npos) << text;
}

TEST(GlyphsProgram, UndecodableInputExitsTwoWithTheMessage) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {}, {'h', 'e', 'l', 'l', 'o'}, test::png_header_only(1u << 30, 1u << 30), test::png_header_only(20000, 20000)};
  for (const auto& input : inputs) {
    const test::Run run = run_glyphs_program({"en-US"}, input);
    EXPECT_EQ(run.status, 2) << input.size();
    EXPECT_EQ(run.err, "cannot decode input image\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST(GlyphsProgram, LanguagesWithoutDataExitThree) {
  const auto image = text_image(scratch_dir("lang") / "x.png", "Hello", kSansFont, 300, 100, 40);
  struct Case {
    std::string argument;
    std::string named;
  };
  // Icelandic has a mapping but no data installed by the project set-up; a
  // missing second language must fail too, though the engine would skip it.
  const Case cases[] = {{"xx-YY", "\"xx-YY\""},
                        {"is-IS", "\"is-IS\" (isl)"},
                        {"en-US,,is-IS", "\"is-IS\" (isl)"},
                        {"en\nUS", "\"en?US\""}};
  for (const Case& c : cases) {
    const test::Run run = run_glyphs_program({c.argument}, image);
    EXPECT_EQ(run.status, 3) << c.argument;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("recognition failed: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
  }
}

TEST(GlyphsProgram, KoreanLine) {
  const auto image = text_image(scratch_dir("ko") / "ko.png", "안녕하세요 세계", kCjkFont, 800, 160, 48);
  const std::string text = all_text(document_of(run_glyphs_program({"ko-KR,en-US"}, image)));
  EXPECT_NE(text.find("안녕하세요"), std::string::npos) << text;
}

TEST(GlyphsProgram, JapaneseLineWithoutSpacesBetweenCharacters) {
  const auto image = text_image(scratch_dir("ja") / "ja.png", "日本語の文章です", kCjkFont, 1000, 200, 56);
  const std::string text = all_text(document_of(run_glyphs_program({"ja-JP"}, image)));
  EXPECT_NE(text.find("日本語の文章です"), std::string::npos) << text;
}

TEST(GlyphsProgram, TraditionalChineseLine) {
  const auto image = text_image(scratch_dir("zh") / "zh.png", "臺灣的天氣很好", kCjkFont, 1000, 200, 56);
  const std::string text = all_text(document_of(run_glyphs_program({"zh-Hant"}, image)));
  EXPECT_NE(text.find("臺灣的天氣很好"), std::string::npos) << text;
}

// Draws the sample, runs the program on it with the sample's language
// argument and checks the text it reads, white space aside.
json read_sample(const std::string& name) {
  const test::Sample sample = test::reading_sample(name);
  const auto bytes = convert_image(sample.recipe, sample.format, scratch_dir("sample") / "x");
  const json doc = document_of(run_glyphs_program(sample.language.empty() ? std::vector<std::string>{}
                                                                           : std::vector<std::string>{sample.language},
                                                  bytes));
  const std::string text = all_text(doc);
  EXPECT_EQ(test::character_error_rate(sample.truth, text), 0.0) << name << " read as:\n" << text;
  return doc;
}

// Each of these came back empty or partly lost with the whole-page layout
// alone: a large Korean line, a 16-pixel menu bar, a paragraph whose lines
// the layout garbled, black text on an amber panel.
TEST(GlyphsProgram, ReadsWhatTheWholePageLayoutLoses) {
  for (const char* name : {"ko line", "ko menu 16 px", "ja paragraph", "coloured panels"}) read_sample(name);
}

// Korean and Japanese without a language argument: the script detection
// picks the data for paragraphs, and a line too short for it is read with
// every script's data, the most confident kept.
TEST(GlyphsProgram, FindsTheLanguageWithoutAnArgument) {
  for (const char* name : {"ko paragraph, no language", "ja paragraph, no language", "ko line, no language"}) {
    read_sample(name);
  }
}

// Without a language argument a page reads no worse than the tesseract
// command line given the right language's data, and a page of Latin
// letters gains no CJK character. The command line's error rates are
// pinned: measured with tesseract 5.3.0 (`tesseract IMAGE - -l ENGINE`) on
// these very images; `make bench` measures them again beside ours.
struct PlainEngine {
  const char* sample;
  double rate;  // the command line's character error rate
};

void expect_no_worse_than_the_plain_engine(const PlainEngine& page) {
  const test::Sample sample = test::reading_sample(page.sample);
  ASSERT_TRUE(sample.language.empty()) << page.sample;
  const auto bytes = convert_image(sample.recipe, sample.format, scratch_dir("plain") / "x");
  const std::string text = all_text(document_of(run_glyphs_program({}, bytes)));
  EXPECT_LE(test::character_error_rate(sample.truth, text), page.rate + 1e-9) << page.sample << " read as:\n" << text;
  if (sample.engine == "eng") {
    EXPECT_FALSE(test::holds_cjk(text)) << page.sample << " read as:\n" << text;
  }
}

TEST(GlyphsProgram, EnglishFrom16To160PixelsReadsAsThePlainEngine) {
  const PlainEngine pages[] = {{"en 16 px, no language", 0.0},
                               {"en 40 px, no language", 0.0},
                               {"en 100 px, no language", 0.0},
                               {"en 160 px, no language", 0.0}};
  for (const PlainEngine& page : pages) expect_no_worse_than_the_plain_engine(page);
}

// Pages the script detection calls Japanese or Katakana with little
// confidence (and upside down): Japanese data read their capitals "EAS
// 「EST" and "THIS TS".
TEST(GlyphsProgram, SparsePagesOfCapitalsReadAsThePlainEngine) {
  const PlainEngine pages[] = {{"sparse capitals, no language", 0.0},
                               {"sparse capitals halved, no language", 0.0},
                               {"sparse capitals 140, no language", 0.0},
                               {"sparse capitals sans, no language", 0.0}};
  for (const PlainEngine& page : pages) expect_no_worse_than_the_plain_engine(page);
}

TEST(GlyphsProgram, PagesMostlyWhiteOrOfMixedSizesReadAsThePlainEngine) {
  const PlainEngine pages[] = {{"white space over half, no language", 0.0},
                               {"mixed heading sizes, no language", 0.0}};
  for (const PlainEngine& page : pages) expect_no_worse_than_the_plain_engine(page);
}

// The command line reads these with the right data no better than we do
// without being told the language (the Korean and Japanese paragraphs, the
// Korean line, are in FindsTheLanguageWithoutAnArgument). The menu's
// Japanese reading is mostly Latin letters, so it faces the English data's.
TEST(GlyphsProgram, CjkPagesReadAtLeastAsWellAsThePlainEngine) {
  const PlainEngine pages[] = {{"zh-Hans paragraph, no language", 1.0 / 30},  // "将" read "籽"
                               {"ja line, no language", 0.0},
                               {"zh-Hans line, no language", 0.0},
                               {"ja menu with English, no language", 0.0}};
  for (const PlainEngine& page : pages) expect_no_worse_than_the_plain_engine(page);
}

// Each character box inside its line's box, with some width and height.
void expect_chars_inside_line(const json& line) {
  for (const json& ch : line["chars"]) {
    if (ch["t"] == " ") continue;
    const json& b = ch["b"];
    EXPECT_GT(b[2].get<double>(), b[0].get<double>()) << ch["t"];
    EXPECT_GT(b[3].get<double>(), b[1].get<double>()) << ch["t"];
    EXPECT_GE(b[0].get<double>(), line["b"][0].get<double>() - 1e-9) << ch["t"];
    EXPECT_LE(b[2].get<double>(), line["b"][2].get<double>() + 1e-9) << ch["t"];
    EXPECT_GE(b[1].get<double>(), line["b"][1].get<double>() - 1e-9) << ch["t"];
    EXPECT_LE(b[3].get<double>(), line["b"][3].get<double>() + 1e-9) << ch["t"];
  }
}

// Turned pages are read upright, and the boxes stay in the image as given:
// upside down the first line sits near the bottom and runs right to left;
// turned a quarter clockwise it stands at the right and runs downwards.
TEST(GlyphsProgram, ReadsTurnedPagesWithBoxesInTheImageAsGiven) {
  const json down = read_sample("upside-down page");
  ASSERT_FALSE(down["lines"].empty());
  const json& first = down["lines"][0];
  EXPECT_LT(first["b"][3].get<double>(), 0.3) << first["b"];
  expect_chars_inside_line(first);
  EXPECT_GT(first["chars"][0]["b"][0].get<double>(), first["chars"][1]["b"][0].get<double>());

  const json quarter = read_sample("page turned 90");
  ASSERT_FALSE(quarter["lines"].empty());
  const json& top = quarter["lines"][0];
  EXPECT_GT(top["b"][0].get<double>(), 0.7) << top["b"];
  EXPECT_GT(top["b"][3].get<double>() - top["b"][1].get<double>(), top["b"][2].get<double>() - top["b"][0].get<double>());
  expect_chars_inside_line(top);
  EXPECT_GT(top["chars"][0]["b"][1].get<double>(), top["chars"][1]["b"][1].get<double>());
}

}  // namespace
}  // namespace tessel::glyphs
