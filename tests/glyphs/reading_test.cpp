// The search over readings: which attempts run, in which order, and which
// reading is kept; the measures it judges by; the ink it compares with.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>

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

// What one attempt gives back, ready made.
struct Outcome {
  double confidence = 0;
  double coverage = 0;
  bool lines = true;
};

using Key = std::tuple<std::size_t, int, Layout, bool>;

Key key_of(const Attempt& attempt) {
  return {attempt.languages, attempt.quarter_turns, attempt.layout, attempt.contrast};
}

// A page with ink whose readings are scripted per attempt; anything not
// scripted reads nothing. It records the attempts in the order they come.
class ScriptedReader final : public PageReader {
 public:
  std::size_t sets = 1;
  int turns = 0;
  bool colour = false;
  bool line = false;
  std::map<Key, Outcome> script;
  std::vector<Key> asked;

  std::size_t language_sets() const override { return sets; }
  Result<Reading, GlyphsError> read(const Attempt& attempt) override {
    asked.push_back(key_of(attempt));
    Reading reading;
    reading.attempt = attempt;
    reading.ink = true;
    reading.coverage = 0;
    const auto found = script.find(key_of(attempt));
    if (found == script.end() || !found->second.lines) return reading;
    reading.lines = {line_of({0.1, 0.1, 0.9, 0.2}, static_cast<float>(found->second.confidence))};
    reading.confidence = found->second.confidence;
    reading.coverage = found->second.coverage;
    return reading;
  }
  int upright_turns() override { return turns; }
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
  struct Case {
    const char* script;
    std::vector<std::string> installed;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"Latin", all, {"eng", "kor", "jpn", "chi_sim", "chi_tra"}},
      {"Korean", all, {"kor", "eng", "jpn", "chi_sim", "chi_tra"}},
      {"Japanese", all, {"jpn", "eng", "kor", "chi_sim", "chi_tra"}},
      {"Han", all, {"chi_sim", "eng", "kor", "jpn", "chi_tra"}},
      {"", all, {"eng", "kor", "jpn", "chi_sim", "chi_tra"}},
      {"Cyrillic", {"eng", "kor"}, {"eng", "kor"}},
      {"Korean", {"eng"}, {"eng"}},
      {"Latin", {}, {"eng"}},
  };
  for (const Case& c : cases) EXPECT_EQ(engines(detection_order(c.script, c.installed)), c.expected) << c.script;
  EXPECT_EQ(detection_order("Korean", all).front().tag, "ko");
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
