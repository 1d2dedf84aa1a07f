// The paper share: sampling stride, threshold, and the surfaces it refuses.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "surface.hpp"

namespace tessel::glyphs {
namespace {

// A surface whose pixel at each linear index is white when `white(index)`
// holds and black otherwise; the unused fourth byte is set to garbage.
Surface pattern(int width, int height, const std::function<bool(std::uint64_t)>& white) {
  Surface surface{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::uint64_t index = 0; index < static_cast<std::uint64_t>(width) * height; ++index) {
    const std::uint8_t level = white(index) ? 255 : 0;
    std::uint8_t* pixel = surface.bytes.data() + index * 4;
    pixel[0] = pixel[1] = pixel[2] = level;
    pixel[3] = 0x5a;
  }
  return surface;
}

TEST(GlyphsPaperShare, MillionPixelsAreSampledEveryFifthPixel) {
  EXPECT_EQ(paper_step(1000 * 1000), 5u);
  // Only the sampled indices are white: a share of exactly 1.
  EXPECT_EQ(paper_share(pattern(1000, 1000, [](std::uint64_t i) { return i % 5 == 0; })), 1.0);
  // Every sampled index is black: 0, though four fifths of the image is white.
  EXPECT_EQ(paper_share(pattern(1000, 1000, [](std::uint64_t i) { return i % 5 != 0; })), 0.0);
  // 200000 samples: the first 100000 of them white.
  EXPECT_EQ(paper_share(pattern(1000, 1000, [](std::uint64_t i) { return i < 500000; })), 0.5);
}

TEST(GlyphsPaperShare, ThreeHundredThousandPixelsAreAllExamined) {
  EXPECT_EQ(paper_step(300000), 1u);
  EXPECT_EQ(paper_share(pattern(600, 500, [](std::uint64_t i) { return i % 2 == 0; })), 0.5);
  EXPECT_EQ(paper_share(pattern(600, 500, [](std::uint64_t i) { return i == 299999; })), 1.0 / 300000.0);
}

TEST(GlyphsPaperShare, StrideAroundTheSampleCount) {
  EXPECT_EQ(paper_step(199999), 1u);
  EXPECT_EQ(paper_step(200000), 1u);
  EXPECT_EQ(paper_step(399999), 1u);
  EXPECT_EQ(paper_step(400000), 2u);
  EXPECT_EQ(paper_step(2480ull * 3508), 43u);
}

TEST(GlyphsPaperShare, EveryChannelMustReachTwoHundred) {
  struct Case {
    std::uint8_t r, g, b;
    double expected;
  };
  const Case cases[] = {
      {255, 255, 199, 0.0}, {200, 200, 200, 1.0}, {199, 255, 255, 0.0},
      {255, 199, 255, 0.0}, {255, 255, 255, 1.0}, {0, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    Surface surface{1, 1, {c.r, c.g, c.b, 0}};
    EXPECT_EQ(paper_share(surface), c.expected) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(GlyphsPaperShare, SurfacesWithoutPixelsCountAsPaper) {
  EXPECT_EQ(paper_share(Surface{0, 10, {}}), 1.0);
  EXPECT_EQ(paper_share(Surface{10, 0, {}}), 1.0);
  EXPECT_EQ(paper_share(Surface{-1, 5, {}}), 1.0);
  // A surface that could not be made has no bytes.
  EXPECT_EQ(paper_share(Surface{4, 4, {}}), 1.0);
}

}  // namespace
}  // namespace tessel::glyphs
