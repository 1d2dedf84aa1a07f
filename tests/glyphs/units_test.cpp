// Language lists and tags, character ranges, the output document, and image
// decoding with its limits.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "document.hpp"
#include "image.hpp"
#include "languages.hpp"
#include "recognizer.hpp"
#include "support.hpp"

namespace tessel::glyphs {
namespace {

using test::convert_image;
using test::png_header_only;
using test::scratch_dir;

// Only the first argument is read, as the "ignored" row shows. Blanks stay part of an item, so "
// en-US" comes out with its leading space, a form the tag test below expects engine_language to
// refuse.
TEST(GlyphsLanguageList, SplitsAtCommasDropsEmptyItemsAndTrimsNothing) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{""}, {}},
      {{"ko-KR,,en-US"}, {"ko-KR", "en-US"}},
      {{",en-US,"}, {"en-US"}},
      {{" en-US, ja-JP"}, {" en-US", " ja-JP"}},
      {{"ja-JP", "ignored"}, {"ja-JP"}},
      {{",,,"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_language_list(c.args), c.expected) << ::testing::PrintToString(c.args);
}

// Letter case and the choice of hyphen or underscore make no difference. For Chinese, a script or
// a region selects the data: zh-Hant and zh-TW give chi_tra, and a bare zh falls back to chi_sim.
// An unknown language or a malformed tag gives nullopt, not a default.
TEST(GlyphsLanguageTag, MapsToEngineDataNames) {
  struct Case {
    const char* tag;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"en-US", "eng"},        {"en", "eng"},         {"EN_gb", "eng"},        {"ko-KR", "kor"},
      {"ja-JP", "jpn"},        {"zh-Hans", "chi_sim"}, {"zh-Hant", "chi_tra"}, {"zh-Hant-TW", "chi_tra"},
      {"zh-TW", "chi_tra"},    {"zh-CN", "chi_sim"},  {"zh", "chi_sim"},       {"yue-Hant", "chi_tra"},
      {"yue-Hans", "chi_sim"}, {"pt-BR", "por"},      {"sr-Latn", "srp_latn"}, {"de-DE", "deu"},
      {"xx-YY", std::nullopt}, {"", std::nullopt},    {"e", std::nullopt},     {" en-US", std::nullopt},
      {"en1", std::nullopt},   {"-en", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(engine_language(c.tag), c.expected) << c.tag;
}

TEST(GlyphsGraphemeRanges, OneRangePerUserPerceivedCharacter) {
  // e + combining acute, a thumbs-up with a skin tone, a Hangul syllable
  // written as three jamo, a flag, CR LF.
  const std::string text = "e\xCC\x81 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"
                           "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5\r\n";
  // Half-open byte offsets, not character counts: the thumbs-up and its skin tone take four bytes
  // each, giving 4 to 12, the three jamo three bytes each, 12 to 21, and the two halves of the
  // flag four each, 21 to 29.
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {
      {0, 3}, {3, 4}, {4, 12}, {12, 21}, {21, 29}, {29, 31}};
  EXPECT_EQ(grapheme_ranges(text), expected);
  EXPECT_TRUE(grapheme_ranges("").empty());
}

// The result is the union of the boxes whose ranges overlap the request: over bytes 0 to 2 the
// left edge comes from "a" and the other three from "b".
TEST(GlyphsBoxForRange, CoversEveryOverlappingEngineRange) {
  TextLine line;
  line.text = "ab c";
  line.ranges = {{0, 1, {0.1, 0.2, 0.2, 0.4}}, {1, 2, {0.25, 0.1, 0.3, 0.5}}, {3, 4, {0.4, 0.2, 0.5, 0.4}}};
  const auto both = box_for_range(line, 0, 2);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->min_x, 0.1);
  EXPECT_EQ(both->min_y, 0.1);
  EXPECT_EQ(both->max_x, 0.3);
  EXPECT_EQ(both->max_y, 0.5);
  // No engine range covers byte 2, so there is no box at all, rather than an empty one.
  EXPECT_FALSE(box_for_range(line, 2, 3));  // the space
  EXPECT_EQ(box_for_range(line, 3, 4)->min_x, 0.4);
}

TEST(GlyphsDocument, CompactJsonWithCharactersAndEmptyBoxes) {
  TextLine line;
  line.text = "a\xC3\xA9 b";  // "aé b"
  line.confidence = 0.3f;
  line.box = {0.1, 0.2, 0.9, 0.4};
  // Offsets count bytes, so the two-byte é spans 1 to 3 and "b" sits at 4. Byte 3, the space, has
  // no range and must come out as a box of four zeros.
  line.ranges = {{0, 1, {0.1, 0.2, 0.2, 0.4}}, {1, 3, {0.2, 0.2, 0.3, 0.4}}, {4, 5, {0.5, 0.2, 0.9, 0.4}}};
  TextLine empty;  // engines may report lines without text: left out
  // Compact, no trailing newline, "c" the single-precision value widened
  // (not the decimal 0.3), no box for the space.
  EXPECT_EQ(render_document({line, empty}, 0.75),
            R"({"lines":[{"b":[0.1,0.2,0.9,0.4],"c":0.30000001192092896,"chars":[)"
            R"({"b":[0.1,0.2,0.2,0.4],"t":"a"},{"b":[0.2,0.2,0.3,0.4],"t":"é"},)"
            R"({"b":[0,0,0,0],"t":" "},{"b":[0.5,0.2,0.9,0.4],"t":"b"}],"t":"aé b"}],"paper":0.75})");
  EXPECT_EQ(render_document({}, 1.0), R"({"lines":[],"paper":1.0})");
}

// The byte 0xFF cannot occur in UTF-8 and must come out as U+FFFD (EF BF BD). Left as it is, it
// would make parse throw and fail the test.
TEST(GlyphsDocument, InvalidEngineTextStillGivesValidJson) {
  TextLine line;
  line.text = "ok\xFF";
  const auto doc = nlohmann::json::parse(render_document({line}, 1.0));
  EXPECT_EQ(doc["lines"][0]["t"], "ok\xEF\xBF\xBD");
}

TEST(GlyphsDecode, ReadsTheCommonFormats) {
  const auto dir = scratch_dir("formats");
  for (const char* format : {"png", "jpeg", "gif", "bmp", "tiff", "webp", "jp2", "pnm"}) {
    // The format prefix that convert_image puts before the path picks the encoder; the file
    // extension merely matches it.
    const auto bytes = convert_image("-size 64x48 gradient:white-black -depth 8", format, dir / (std::string("x.") + format));
    auto image = decode_image(bytes);
    ASSERT_TRUE(image) << format;
    EXPECT_EQ(image.value().width(), 64) << format;
    EXPECT_EQ(image.value().height(), 48) << format;
  }
}

// Builds a GIF whose frames declare any size but each hold the same one pixel of data, so huge
// dimensions cost only a few bytes. The logical screen stays 10 x 10, so a check of the screen
// size alone would miss large frames.
std::vector<std::uint8_t> gif_with_frames(int frames, std::uint16_t width, std::uint16_t height) {
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 10, 0, 10, 0, 0x80, 0, 0};
  gif.insert(gif.end(), 6, 0);  // global colour table of two entries
  gif.insert(gif.end(), {0x21, 0xf9, 4, 0, 0, 0, 0, 0});  // graphic control extension
  for (int i = 0; i < frames; ++i) {
    gif.insert(gif.end(), {0x2c, 0, 0, 0, 0});
    // Sizes are little-endian: 3000 (0x0BB8) is written as B8 0B.
    gif.insert(gif.end(), {static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(width >> 8),
                           static_cast<std::uint8_t>(height), static_cast<std::uint8_t>(height >> 8), 0});
    // The first 2 is the minimum code size, so codes start at three bits; the second counts the
    // data bytes. Read from the lowest bit up, 44 01 holds the codes 4, 0 and 5.
    gif.insert(gif.end(), {2, 2, 0x44, 0x01, 0});  // LZW: clear, one pixel, end
  }
  gif.push_back(0x3b);
  return gif;
}

TEST(GlyphsDecode, RefusesDamageAndOversizeBeforeDecodingPixels) {
  const auto dir = scratch_dir("refuse");
  const auto png = convert_image("-size 64x48 gradient:white-black", "png", dir / "x.png");
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The sizes probe different limits. 2^30 squared is 2^60, which would wrap to 0 in 32-bit
  // arithmetic; 40000 x 1 has a small area but too long a side; and frames of 9 megapixels are
  // each small enough alone, so only their sum of 180 is too much.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"text", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
      {"truncated png", {png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)}},
      {"png signature only", {png.begin(), png.begin() + 8}},
      {"png of 20000 x 20000", png_header_only(20000, 20000)},
      {"png bomb", png_header_only(1u << 30, 1u << 30)},
      {"png too wide", png_header_only(40000, 1)},
      {"png of 0 x 10", png_header_only(0, 10)},
      {"gif frame of 30000 x 30000", gif_with_frames(1, 30000, 30000)},
      {"gif frames of 180 megapixels", gif_with_frames(20, 3000, 3000)},
  };
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto image = decode_image(c.bytes);
    ASSERT_FALSE(image) << c.name;
    EXPECT_EQ(image.error().kind, GlyphsError::Kind::Decode) << c.name;
    // The time bound catches a decoder that works through the declared pixels before it refuses
    // them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
  }
  // The same builder with a 1 x 1 frame decodes, so the GIF cases above are refused for their size
  // and not their structure.
  EXPECT_TRUE(decode_image(gif_with_frames(1, 1, 1))) << "a sound GIF of the same shape";
}

// A side limit and an area limit both apply, and both are inclusive: 5000 x 8000 is exactly
// 40,000,000 pixels and passes, while one more row of 5000 does not.
TEST(GlyphsDecode, LimitsAtTheEdge) {
  EXPECT_TRUE(size_allowed(1, 1));
  EXPECT_TRUE(size_allowed(kMaxSide, 1));
  EXPECT_FALSE(size_allowed(kMaxSide + 1, 1));
  EXPECT_TRUE(size_allowed(5000, 8000));
  EXPECT_FALSE(size_allowed(5000, 8001));
  EXPECT_FALSE(size_allowed(0, 1));
}

TEST(GlyphsDecode, EveryPixelLayoutDrawsTheSameSurface) {
  const auto dir = scratch_dir("layouts");
  // Black, white and mid-grey pixels; bilevel images hold black, white, black.
  const std::string three = "-size 3x1 xc:black -fill white -draw 'point 1,0' -fill '#808080' -draw 'point 2,0' ";
  // Four bytes a pixel: three equal colour bytes, then a fourth that stays 0. The mid-grey #808080
  // is 128.
  const std::vector<std::uint8_t> grey = {0, 0, 0, 0, 255, 255, 255, 0, 128, 128, 128, 0};
  const std::vector<std::uint8_t> bilevel = {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::string args;
    const char* format;
    // A reference, so the grey and bilevel vectors above must outlive the table.
    const std::vector<std::uint8_t>& expected;
  };
  const Case cases[] = {
      {"grey", three + "-define png:bit-depth=8 -define png:color-type=0", "png", grey},
      {"grey tiff", three + "-type Grayscale -depth 8", "tiff", grey},
      {"16-bit grey", three + "-type Grayscale -depth 16", "png", grey},
      {"palette", three, "png8", grey},
      {"rgb", three, "png24", grey},
      {"rgba", three, "png32", grey},
      {"bilevel", "-size 3x1 xc:black -fill white -draw 'point 1,0' -monochrome", "png", bilevel},
      {"bilevel tiff", "-size 3x1 xc:black -fill white -draw 'point 1,0' -monochrome -compress Group4", "tiff", bilevel},
  };
  for (const Case& c : cases) {
    auto image = decode_image(convert_image(c.args, c.format, dir / "x"));
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(draw_over_white(image.value()).bytes, c.expected) << c.name;
  }
}

TEST(GlyphsDecode, TransparencyIsDrawnOverWhite) {
  const auto dir = scratch_dir("alpha");
  // Left half fully transparent black, right half opaque black.
  const auto bytes = convert_image("-size 4x1 xc:black -alpha set -region 2x1+0+0 -channel A -evaluate set 0 +channel",
                                   "png32", dir / "a.png");
  auto image = decode_image(bytes);
  ASSERT_TRUE(image);
  const Surface surface = draw_over_white(image.value());
  // The first two pixels must turn white although their stored colour is black, which makes the
  // paper share 2 of 4 pixels, 0.5.
  const std::vector<std::uint8_t> expected = {255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(surface.bytes, expected);
  EXPECT_EQ(paper_share(surface), 0.5);
}

}  // namespace
}  // namespace tessel::glyphs
