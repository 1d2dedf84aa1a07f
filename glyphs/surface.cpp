/*
 * Estimates how much of an image is near-white from pixels read at a fixed stride, which keeps the
 * reads under twice kPaperSamples.
 */
#include "surface.hpp"

#include <algorithm>

namespace tessel::glyphs {

std::uint64_t paper_step(std::uint64_t total) {
  // A stride of 0 would stall the sampling loop; 500000 pixels give 2, so 250000 are read.
  return total < kPaperSamples ? 1 : total / kPaperSamples;
}

double paper_share(const Surface& surface) {
  if (surface.width < 1 || surface.height < 1) return 1.0;
  const std::uint64_t total = static_cast<std::uint64_t>(surface.width) * static_cast<std::uint64_t>(surface.height);
  // Keeps the reads below in bounds.
  if (surface.bytes.size() != total * 4) return 1.0;
  const std::uint64_t step = paper_step(total);
  std::uint64_t visited = 0;
  std::uint64_t paper = 0;
  for (std::uint64_t index = 0; index < total; index += step) {
    const std::uint8_t* pixel = surface.bytes.data() + index * 4;
    ++visited;
    // The lowest channel decides: 255, 255, 190 is not paper.
    if (std::min({pixel[0], pixel[1], pixel[2]}) >= kPaperLevel) ++paper;
  }
  return static_cast<double>(paper) / static_cast<double>(visited);
}

}  // namespace tessel::glyphs
