// The search over readings: which attempts run, in which order, and which
// reading is kept; the measures it judges by; the ink it compares with.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "ink.hpp"
#include "languages.hpp"
#include "leptonica_image.hpp"
#include "reading.hpp"
#include "support.hpp"

namespace tessel::glyphs {
namespace {

// One line with `characters` boxes of the given word confidence, all inside
// `box`.
TextLine line_of(Box box, float confidence, int characters = 4, float word_confidence = 0.9f) {
  TextLine line;
  line.box = box;
  line.confidence = confidence;
  const double step = (box.max_x - box.min_x) / characters;
  for (int i = 0; i < characters; ++i) {
    line.text += "x";
    const double left = box.min_x + i * step;
    line.ranges.push_back({static_cast<std::size_t>(i), static_cast<std::size_t>(i + 1),
                           {left, box.min_y, left + step, box.max_y}, word_confidence});
  }
  return line;
}

// What one attempt gives back, ready made; `text` is the one line's text
// ("xxxx" when empty).
struct Outcome {
  Outcome() = default;
  Outcome(double confidence, double coverage, bool lines = true, std::string text = {})
      : confidence(confidence), coverage(coverage), lines(lines), text(std::move(text)) {}

  double confidence = 0;
  double coverage = 0;
  bool lines = true;
  std::string text;
};

using Key = std::tuple<std::size_t, int, Layout, bool>;

Key key_of(const Attempt& attempt) {
  return {attempt.languages, attempt.quarter_turns, attempt.layout, attempt.contrast};
}

// A page with ink whose readings are scripted per attempt; anything not
// scripted reads nothing. It records the attempts in the order they come,
// and the sets of the readings of parts of the page apart.
class ScriptedReader final : public PageReader {
 public:
  std::size_t sets = 1;
  std::vector<DataScript> scripts;  // per set; Other where missing
  int turns = 0;
  bool sure = true;
  bool colour = false;
  bool line = false;
  std::map<Key, Outcome> script;
  std::map<std::size_t, Outcome> parts;  // what each set reads of any part of the page
  std::vector<Key> asked;
  std::vector<std::size_t> parts_asked;

  std::size_t language_sets() const override { return sets; }
  DataScript data_script(std::size_t set) const override {
    return set < scripts.size() ? scripts[set] : DataScript::Other;
  }
  Result<Reading, GlyphsError> read(const Attempt& attempt) override {
    Reading reading;
    reading.attempt = attempt;
    reading.ink = true;
    reading.coverage = 0;
    std::optional<Outcome> outcome;
    if (attempt.region) {
      parts_asked.push_back(attempt.languages);
      if (const auto found = parts.find(attempt.languages); found != parts.end()) outcome = found->second;
    } else {
      asked.push_back(key_of(attempt));
      if (const auto found = script.find(key_of(attempt)); found != script.end()) outcome = found->second;
    }
    if (!outcome || !outcome->lines) return reading;
    reading.lines = {line_of({0.1, 0.1, 0.9, 0.2}, static_cast<float>(outcome->confidence))};
    if (!outcome->text.empty()) reading.lines.front().text = outcome->text;
    reading.confidence = outcome->confidence;
    reading.coverage = outcome->coverage;
    return reading;
  }
  Upright upright() override { return {turns, sure}; }
  bool one_line() override { return line; }
  bool in_colour() override { return colour; }
};

Key page(std::size_t set = 0, int turns = 0, bool contrast = false) { return {set, turns, Layout::Page, contrast}; }
Key layout(Layout layout, std::size_t set = 0, int turns = 0, bool contrast = false) {
  return {set, turns, layout, contrast};
}

Reading best_of(ScriptedReader& reader) {
  auto best = best_reading(reader);
  EXPECT_TRUE(best);
  return best ? std::move(best).value() : Reading{};
}

TEST(GlyphsSearch, AnAcceptedFirstReadingIsTheOnlyPass) {
  ScriptedReader reader;
  reader.sets = 3;
  reader.turns = 2;
  reader.colour = true;
  reader.script[page()] = {0.9, 0.95};
  const Reading best = best_of(reader);
  EXPECT_EQ(reader.asked, std::vector<Key>{page()});
  EXPECT_EQ(key_of(best.attempt), page());
}

TEST(GlyphsSearch, TriesFormsThenLayoutsInOrderUntilOneIsAccepted) {
  ScriptedReader reader;
  reader.turns = 1;
  reader.colour = true;
  reader.line = true;
  reader.script[page()] = {0.9, 0.3};          // most of the ink missed
  reader.script[page(0, 1)] = {0.95, 0.5};     // reads better turned: layouts keep the turn
  reader.script[page(0, 0, true)] = {0.2, 0.9};
  reader.script[layout(Layout::Sparse, 0, 1)] = {0.8, 0.9};
  const Reading best = best_of(reader);
  // The contrast form starts from the better orientation found so far.
  const std::vector<Key> expected = {page(), page(0, 1), page(0, 1, true), layout(Layout::Block, 0, 1),
                                     layout(Layout::Sparse, 0, 1)};
  EXPECT_EQ(reader.asked, expected);
  EXPECT_EQ(key_of(best.attempt), layout(Layout::Sparse, 0, 1));
}

TEST(GlyphsSearch, WithoutAnAcceptedReadingTheHighestScoreWinsButNoiseNeverReplacesTheFirst) {
  struct Case {
    const char* name;
    Outcome first;
    Outcome block;
    Outcome sparse;
    Key expected;
  };
  const Case cases[] = {
      {"block covers more", {0.9, 0.5}, {0.8, 0.8}, {0.6, 0.7}, layout(Layout::Block)},
      {"first stays best", {0.9, 0.7}, {0.6, 0.5}, {0.6, 0.6}, page()},
      {"empty first, noisy fallbacks", {0, 0, false}, {0.4, 1.0}, {0.45, 0.9}, page()},
      {"empty first, one fallback reads", {0, 0, false}, {0.4, 1.0}, {0.6, 0.5}, layout(Layout::Sparse)},
  };
  for (const Case& c : cases) {
    ScriptedReader reader;
    reader.script[page()] = c.first;
    reader.script[layout(Layout::Block)] = c.block;
    reader.script[layout(Layout::Sparse)] = c.sparse;
    const Reading best = best_of(reader);
    EXPECT_EQ(key_of(best.attempt), c.expected) << c.name;
    EXPECT_EQ(reader.asked.size(), 3u) << c.name << ": no turn, no colour, not one line";
  }
}

TEST(GlyphsSearch, AnUnsureTurnComesAfterEveryLayoutOfTheImageAsGiven) {
  ScriptedReader reader;
  reader.turns = 2;
  reader.sure = false;
  reader.script[page()] = {0.4, 0.3};
  reader.script[page(0, 2)] = {0.9, 0.6};  // reads better turned: its layouts follow
  reader.script[layout(Layout::Block, 0, 2)] = {0.9, 0.9};
  const Reading best = best_of(reader);
  const std::vector<Key> expected = {page(), layout(Layout::Block), layout(Layout::Sparse), page(0, 2),
                                     layout(Layout::Block, 0, 2)};
  EXPECT_EQ(reader.asked, expected);
  EXPECT_EQ(key_of(best.attempt), layout(Layout::Block, 0, 2));

  // An upright page the detection only guesses turned: one more pass at
  // the end, and the layouts are not repeated on the turned form, also
  // when its noise scores more than the image as given.
  for (const Outcome& turned : {Outcome{0.2, 0.3}, Outcome{0.45, 0.9}}) {
    ScriptedReader upright;
    upright.turns = 2;
    upright.sure = false;
    upright.script[page()] = {0.6, 0.3};
    upright.script[page(0, 2)] = turned;
    EXPECT_EQ(key_of(best_of(upright).attempt), page());
    EXPECT_EQ(upright.asked.size(), 4u) << turned.confidence;
  }
}

TEST(GlyphsSearch, FurtherLanguagesOnlyAfterTheFirstFails) {
  ScriptedReader reader;
  reader.sets = 3;
  reader.script[page(0)] = {0.3, 0.9};   // the wrong script's data reads garbage
  reader.script[page(1)] = {0.0, 0.0, false};
  reader.script[layout(Layout::Block, 1)] = {0.95, 0.9};
  const Reading best = best_of(reader);
  const std::vector<Key> expected = {page(0), layout(Layout::Block, 0), layout(Layout::Sparse, 0), page(1),
                                     layout(Layout::Block, 1)};
  EXPECT_EQ(reader.asked, expected);
  EXPECT_EQ(key_of(best.attempt), layout(Layout::Block, 1));
}

// Detected CJK data that reads a page of Latin letters: set 0 is Japanese
// data, set 1 English, set 2 Korean.
TEST(GlyphsSearch, CjkDataReadingLatinLettersFacesTheLatinData) {
  const std::string capitals = "THIS TS A TEST OF THE NATIONAL";
  struct Case {
    const char* name;
    Outcome cjk;                     // set 0, whole page
    std::optional<Outcome> latin;    // set 1, whole page
    Outcome cjk_part;                // what each set reads of the sample lines
    Outcome latin_part;
    std::vector<Key> asked;
    std::size_t parts;               // sample readings
    std::size_t reported;            // set of the reading reported
  };
  const Case cases[] = {
      {"a lone CJK character among capitals: the next data at once",
       {0.85, 1.0, true, "EAS 「EST"}, Outcome{0.96, 1.0}, {}, {}, {page(0), page(1)}, 0, 1},
      {"a lone CJK character, and nothing accepted after it: not that reading",
       {0.85, 1.0, true, "EAS 「EST"}, Outcome{0.6, 0.6}, {}, {},
       {page(0), page(1), layout(Layout::Block, 1), layout(Layout::Sparse, 1), page(2), layout(Layout::Block, 2),
        layout(Layout::Sparse, 2)},
       0, 1},
      {"mostly Latin, the Latin data reads the sample better and the page too",
       {0.85, 0.9, true, capitals}, Outcome{0.96, 1.0}, {0.8, 0.9}, {0.95, 1.0}, {page(0), page(1)}, 2, 1},
      {"mostly Latin, the Latin data reads the sample better but the page worse",
       {0.85, 0.9, true, capitals}, Outcome{0.7, 0.9}, {0.8, 0.9}, {0.95, 1.0}, {page(0), page(1)}, 2, 0},
      {"mostly Latin, the CJK data reads the sample better: no second pass",
       {0.9, 1.0, true, "メニュー Menu Coffee"}, Outcome{0.96, 1.0}, {0.95, 1.0}, {0.6, 0.6}, {page(0)}, 2, 0},
      {"mostly CJK: nothing more", {0.9, 1.0, true, "今日は天気がいい Tokyo"}, Outcome{0.96, 1.0}, {}, {}, {page(0)}, 0, 0},
  };
  for (const Case& c : cases) {
    ScriptedReader reader;
    reader.sets = 3;
    reader.scripts = {DataScript::Cjk, DataScript::Latin, DataScript::Cjk};
    reader.script[page(0)] = c.cjk;
    if (c.latin) reader.script[page(1)] = *c.latin;
    reader.parts[0] = c.cjk_part;
    reader.parts[1] = c.latin_part;
    const Reading best = best_of(reader);
    EXPECT_EQ(reader.asked, c.asked) << c.name;
    EXPECT_EQ(reader.parts_asked.size(), c.parts) << c.name;
    EXPECT_EQ(best.attempt.languages, c.reported) << c.name;
  }
}

TEST(GlyphsSearch, TheLatinDataIsNotAskedAgainNorForDataTheCallerChose) {
  // Latin data first (an unsure guess) read the page already: the CJK
  // reading faces that reading, with no new pass.
  ScriptedReader reader;
  reader.sets = 2;
  reader.scripts = {DataScript::Latin, DataScript::Cjk};
  reader.script[page(0)] = {0.6, 0.9};
  reader.script[page(1)] = {0.9, 0.95, true, "メニュー Menu Coffee"};
  Reading best = best_of(reader);
  EXPECT_EQ(best.attempt.languages, 1u);
  EXPECT_EQ(reader.asked.size(), 4u) << "page, block and sparse in English, then Japanese";
  EXPECT_TRUE(reader.parts_asked.empty());

  // Data the caller asked for is taken as it reads, signs and all.
  ScriptedReader asked;
  asked.sets = 1;
  asked.script[page(0)] = {0.85, 1.0, true, "EAS 「EST"};
  best = best_of(asked);
  EXPECT_EQ(asked.asked, std::vector<Key>{page(0)});
  EXPECT_EQ(best.lines.front().text, "EAS 「EST");
}

TEST(GlyphsReadingMeasures, LatinLettersAndSignsOfTheWrongData) {
  struct Case {
    const char* text;
    bool mostly_latin;
    bool sign;
  };
  const Case cases[] = {
      {"EAS 「EST", true, true},
      {"上AS |上S「", true, true},
      {"THIS TS A TEST OF THE NATIONAL", true, false},
      {"「NHK」のニュース", false, false},  // two CJK characters around the capitals
      {"A社の資料", false, false},          // one capital only
      {"ABC社は", true, false},  // two CJK characters in the word
      {"東京 Tokyo", true, false},
      {"今日は天気 OK", false, false},
      {"Straße Ÿ", true, false},
      {"12 34 !", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    TextLine line;
    line.text = c.text;
    EXPECT_EQ(mostly_latin({line}), c.mostly_latin) << c.text;
    EXPECT_EQ(wrong_data_sign({line}), c.sign) << c.text;
  }

  // The sample: the lines with the most Latin letters, in reading order,
  // grown by a quarter of their height.
  std::vector<TextLine> lines(5);
  const char* texts[] = {"メニュー Menu", "ケーキ Cake Set", "おちゃ", "サラダ Salad Plate", "A"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i].text = texts[i];
    lines[i].box = {0.1, 0.8 - 0.1 * static_cast<double>(i), 0.5, 0.88 - 0.1 * static_cast<double>(i)};
  }
  const std::vector<Box> sample = latin_sample(lines);
  ASSERT_EQ(sample.size(), kSampleLines);
  EXPECT_NEAR(sample[0].max_y, 0.88 + 0.02, 1e-12);  // "メニュー Menu"
  EXPECT_NEAR(sample[1].max_y, 0.78 + 0.02, 1e-12);  // "ケーキ Cake Set"
  EXPECT_NEAR(sample[2].max_y, 0.58 + 0.02, 1e-12);  // "サラダ Salad Plate"
  EXPECT_NEAR(sample[0].min_x, 0.08, 1e-12);
  EXPECT_TRUE(latin_sample({}).empty());
}

TEST(GlyphsReadingMeasures, ConfidenceCoverageAndAcceptance) {
  const TextLine wide = line_of({0.1, 0.5, 0.5, 0.6}, 0.9f, 8);
  const TextLine short_line = line_of({0.1, 0.1, 0.3, 0.2}, 0.5f, 2);
  EXPECT_DOUBLE_EQ(mean_confidence({wide, short_line}), (0.9f * 8 + 0.5f * 2) / 10.0);
  EXPECT_EQ(mean_confidence({}), 0.0);

  // Blobs inside the first line, inside the second, and nowhere.
  const std::vector<Box> ink = {{0.12, 0.52, 0.14, 0.58}, {0.2, 0.12, 0.22, 0.18}, {0.7, 0.7, 0.75, 0.75},
                                {0.45, 0.52, 0.47, 0.58}};
  EXPECT_DOUBLE_EQ(ink_coverage({wide, short_line}, ink), 0.75);
  EXPECT_DOUBLE_EQ(ink_coverage({wide}, ink), 0.5);
  EXPECT_EQ(ink_coverage({}, {}), 1.0);
  // A word the engine gave up on covers nothing, however wide its boxes.
  EXPECT_EQ(ink_coverage({line_of({0.1, 0.5, 0.5, 0.6}, 0.9f, 8, 0.1f)}, ink), 0.0);

  struct Case {
    const char* name;
    bool lines;
    double confidence;
    double coverage;
    bool ink;
    bool accepted;
  };
  const Case cases[] = {
      {"clear reading", true, 0.9, 0.9, true, true},
      {"at both limits", true, kAcceptConfidence, kAcceptCoverage, true, true},
      {"lines missed", true, 0.95, 0.6, true, false},
      {"garbage", true, 0.4, 1.0, true, false},
      {"nothing on a blank page", false, 0, 1, false, true},
      {"nothing where there is ink", false, 0, 0, true, false},
  };
  for (const Case& c : cases) {
    Reading reading;
    if (c.lines) reading.lines = {wide};
    reading.confidence = c.confidence;
    reading.coverage = c.coverage;
    reading.ink = c.ink;
    EXPECT_EQ(accepted(reading), c.accepted) << c.name;
  }
}

TEST(GlyphsReadingMeasures, OneLineOfInk) {
  EXPECT_TRUE(ink_is_one_line({{0.1, 0.4, 0.2, 0.6}, {0.3, 0.45, 0.4, 0.6}, {0.5, 0.35, 0.55, 0.6}}));
  EXPECT_FALSE(ink_is_one_line({{0.1, 0.4, 0.2, 0.5}, {0.3, 0.1, 0.4, 0.2}, {0.5, 0.7, 0.55, 0.8}}));
  EXPECT_FALSE(ink_is_one_line({}));
}

TEST(GlyphsTurns, BoxesFollowTheImageClockwise) {
  // A box in the top-left corner of an image (origin bottom left).
  const Box corner{0.0, 0.8, 0.3, 1.0};
  struct Case {
    int turns;
    Box expected;
  };
  const Case cases[] = {
      {0, corner},
      {1, {0.8, 0.7, 1.0, 1.0}},  // top right
      {2, {0.7, 0.0, 1.0, 0.2}},  // bottom right
      {3, {0.0, 0.0, 0.2, 0.3}},  // bottom left
      {4, corner},
      {-1, {0.0, 0.0, 0.2, 0.3}},
  };
  for (const Case& c : cases) {
    const Box got = turn_box_clockwise(corner, c.turns);
    EXPECT_NEAR(got.min_x, c.expected.min_x, 1e-12) << c.turns;
    EXPECT_NEAR(got.min_y, c.expected.min_y, 1e-12) << c.turns;
    EXPECT_NEAR(got.max_x, c.expected.max_x, 1e-12) << c.turns;
    EXPECT_NEAR(got.max_y, c.expected.max_y, 1e-12) << c.turns;
  }
}

TEST(GlyphsDetection, TheDetectedScriptsDataFirstThenTheOthersInstalled) {
  const std::vector<std::string> all = {"chi_sim", "chi_tra", "eng", "jpn", "kor", "osd"};
  auto engines = [](const std::vector<LanguageChoice>& order) {
    std::vector<std::string> out;
    for (const LanguageChoice& choice : order) out.push_back(choice.engine);
    return out;
  };
  const float sure = kSureScriptConfidence;
  const float unsure = kSureScriptConfidence - 0.01f;
  struct Case {
    const char* script;
    float confidence;
    std::vector<std::string> installed;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"Latin", sure, all, {"eng", "kor", "jpn", "chi_sim", "chi_tra"}},
      {"Korean", sure, all, {"kor", "eng", "jpn", "chi_sim", "chi_tra"}},
      {"Japanese", 2.5f, all, {"jpn", "eng", "kor", "chi_sim", "chi_tra"}},
      {"Han", sure, all, {"chi_sim", "eng", "kor", "jpn", "chi_tra"}},
      // Unsure: English first, the guess second.
      {"Japanese", 0.14f, all, {"eng", "jpn", "kor", "chi_sim", "chi_tra"}},
      {"Katakana", 0.0f, all, {"eng", "jpn", "kor", "chi_sim", "chi_tra"}},
      {"Han", unsure, all, {"eng", "chi_sim", "kor", "jpn", "chi_tra"}},
      {"Latin", 0.0f, all, {"eng", "kor", "jpn", "chi_sim", "chi_tra"}},
      {"", 0.0f, all, {"eng", "kor", "jpn", "chi_sim", "chi_tra"}},
      {"Cyrillic", 80.0f, {"eng", "kor"}, {"eng", "kor"}},
      {"Korean", sure, {"eng"}, {"eng"}},
      {"Japanese", unsure, {"jpn"}, {"jpn"}},
      {"Latin", sure, {}, {"eng"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engines(detection_order(c.script, c.confidence, c.installed)), c.expected)
        << c.script << " " << c.confidence;
  }
  EXPECT_EQ(detection_order("Korean", sure, all).front().tag, "ko");
  EXPECT_EQ(data_script("eng"), DataScript::Latin);
  EXPECT_EQ(data_script("chi_tra"), DataScript::Cjk);
  EXPECT_EQ(data_script("fra"), DataScript::Other);
}

TEST(GlyphsInk, TextOfEitherPolarityCountsNoiseDoesNot) {
  const auto dir = test::scratch_dir("ink");
  const std::string word = std::string(" -font ") + test::kSansFont + " -pointsize 40 -annotate +20+65 'Hello'";
  struct Case {
    const char* name;
    std::string args;
    const char* format;
    bool text;
  };
  const Case cases[] = {
      {"dark on light", "-size 400x100 xc:white -fill black" + word, "png", true},
      {"light on dark", "-size 400x100 xc:'#202020' -fill white" + word, "png", true},
      {"dark on an amber panel", "-size 400x100 xc:'#ffb300' -fill black" + word, "png", true},
      {"noise", "-size 400x300 xc:white -seed 3 -attenuate 1.5 +noise Gaussian", "jpeg", false},
      {"blank", "-size 400x300 xc:white", "png", false},
  };
  for (const Case& c : cases) {
    const auto bytes = test::convert_image(c.args, c.format, dir / "x");
    PixPtr pix(pixReadMem(bytes.data(), bytes.size()));
    ASSERT_TRUE(pix) << c.name;
    const std::vector<Box> blobs = ink_blobs(pix.get());
    if (!c.text) {
      EXPECT_TRUE(blobs.empty()) << c.name << ": " << blobs.size();
      continue;
    }
    // At least one blob per letter, and every blob on the word ("Hello"
    // spans x 20..130 and y 35..66 of the 400 x 100 image).
    EXPECT_GE(blobs.size(), 5u) << c.name;
    for (const Box& blob : blobs) {
      const double x = (blob.min_x + blob.max_x) / 2;
      const double y = 1 - (blob.min_y + blob.max_y) / 2;
      EXPECT_TRUE(x > 0.04 && x < 0.34 && y > 0.3 && y < 0.7) << c.name << " at " << x << ", " << y;
    }
  }
}

}  // namespace
}  // namespace tessel::glyphs
