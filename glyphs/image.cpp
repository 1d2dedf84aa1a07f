/*
 * Bounds each side before multiplying, so negative sizes never reach the unsigned casts and the
 * product cannot overflow.
 */
#include "image.hpp"

namespace tessel::glyphs {

bool size_allowed(std::int64_t width, std::int64_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kMaxPixels;
}

}  // namespace tessel::glyphs
