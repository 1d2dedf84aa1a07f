// The text route on arbitrary file bytes: CSV and plain-text decoding give
// valid UTF-8 or the UTF-32 refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "extract/text/text.hpp"
#include "utf8.hpp"

namespace {

bool valid_by_steps(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    const tessel::Utf8Step step = tessel::decode_utf8_step(bytes, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

// Long inputs take the validator's split path; it must agree with the decoder.
void check_validator(const std::string& bytes) {
  if (bytes.empty()) return;
  std::string longer;
  while (longer.size() < 5000) longer += bytes;
  if (tessel::is_valid_utf8(bytes) != valid_by_steps(bytes)) __builtin_trap();
  if (tessel::is_valid_utf8(longer) != valid_by_steps(longer)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  check_validator(bytes);
  const bool utf32 = size >= 4 && (bytes.starts_with(std::string("\xFF\xFE\0\0", 4)) ||
                                   bytes.starts_with(std::string("\0\0\xFE\xFF", 4)));
  const auto csv = tessel::decode_csv_bytes(bytes);
  const auto plain = tessel::decode_text_bytes(bytes);
  if (csv.has_value() == utf32 || plain.has_value() == utf32) __builtin_trap();
  if (csv && !tessel::is_valid_utf8(*csv)) __builtin_trap();
  if (plain && !tessel::is_valid_utf8(*plain)) __builtin_trap();
  if (csv) tessel::score_decoded(*csv);
  return 0;
}
