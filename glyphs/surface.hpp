#pragma once
// The drawing surface the paper share is measured on: the image drawn over
// opaque white, 4 bytes per pixel (red, green, blue, unused), rows of exactly
// 4 * width bytes, first row first. Portable: nothing here knows the engine.

#include <cstdint>
#include <vector>

namespace tessel::glyphs {

struct Surface {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;  // empty when the surface could not be made
};

// Pixels examined by paper_share: all of them below this count, otherwise a
// fixed stride of total / kPaperSamples.
inline constexpr std::uint64_t kPaperSamples = 200000;
// A pixel is paper when each of red, green and blue is at least this.
inline constexpr std::uint8_t kPaperLevel = 200;

// Share (0 to 1) of sampled pixels that are near-white; 1 for an empty image
// or a surface without pixel memory.
double paper_share(const Surface& surface);

// The stride paper_share samples with for an image of `total` pixels.
std::uint64_t paper_step(std::uint64_t total);

}  // namespace tessel::glyphs
