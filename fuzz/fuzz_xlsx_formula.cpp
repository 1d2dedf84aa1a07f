// Shared-formula shifting over any formula text and deltas: it never fails,
// gives the formula back unchanged when nothing moves, keeps valid UTF-8
// valid, and held to a room writes the start of what it writes without one.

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
  // Written into less room, the moved formula is its own start.
  for (const size_t room : {size_t{0}, size_t{1}, moved.size() / 3, moved.size() / 2, moved.size() - 1}) {
    std::string out = "=";
    xlsx::append_offset_formula_refs(out, formula, rows, columns, room);
    if (out.size() - 1 > room || std::string_view(moved).substr(0, out.size() - 1) != std::string_view(out).substr(1)) {
      __builtin_trap();
    }
    if (is_valid_utf8(formula) && !is_valid_utf8(out)) __builtin_trap();
  }
  return 0;
}
