#pragma once
// Counts that stop at the largest value instead of wrapping, for totals fed
// by outside data (sizes, lengths, uses of a repeated piece).

#include <cstdint>
#include <limits>

namespace tessel {

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

constexpr uint64_t saturating_mul(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max() : a * b;
}

}  // namespace tessel
