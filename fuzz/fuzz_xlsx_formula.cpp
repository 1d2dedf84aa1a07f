// Shared-formula shifting over any formula text and deltas: it never fails,
// gives the formula back unchanged when nothing moves, and keeps valid UTF-8
// valid.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "extract/xlsx/formula.hpp"
#include "utf8.hpp"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Small moves most of the time, now and then one at the limits.
  const auto delta = [](uint8_t b) -> int64_t {
    if (b == 0x7F) return INT64_MAX;
    if (b == 0x80) return INT64_MIN;
    return static_cast<int8_t>(b);
  };
  const int64_t rows = delta(data[0]);
  const int64_t columns = delta(data[1]);
  const std::string_view formula(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string moved = xlsx::offset_formula_refs(formula, rows, columns);
  if (rows == 0 && columns == 0 && moved != formula) __builtin_trap();
  if (is_valid_utf8(formula) && !is_valid_utf8(moved)) __builtin_trap();
  return 0;
}
