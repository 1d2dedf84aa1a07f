/*
 * Keeps a running count of the text written and holds it against a limit that rises as the input
 * meter advances, with sums that saturate and differences that stop at zero.
 */
#include "extract/common/read_budget.hpp"

#include "saturating.hpp"

namespace tessel {

void ReadBudget::count_text(uint64_t bytes, uint64_t units) {
  text_bytes_ = saturating_add(text_bytes_, bytes);
  text_units_ = saturating_add(text_units_, units);
}

void ReadBudget::uncount_text(uint64_t bytes, uint64_t units) {
  text_bytes_ = bytes > text_bytes_ ? 0 : text_bytes_ - bytes;
  text_units_ = units > text_units_ ? 0 : text_units_ - units;
}

uint64_t ReadBudget::byte_limit() const {
  // Worked out anew on each call: 1000 input bytes allow 8000 + 1048576 = 1056576 text bytes.
  return saturating_add(saturating_mul(input_.bytes(), kTextBytesPerInputByte), kTextAllowanceBytes);
}

uint64_t ReadBudget::bytes_left() const {
  const uint64_t limit = byte_limit();
  return text_bytes_ >= limit ? 0 : limit - text_bytes_;
}

bool ReadBudget::exhausted() const {
  return past_stop() || text_bytes_ >= byte_limit();
}

}  // namespace tessel
