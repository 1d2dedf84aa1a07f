#pragma once
// Small readers over parsed workbook parts: trimmed values and the decimal
// forms the parts use. The generic element queries are in
// extract/common/xml_util.hpp.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ascii.hpp"
#include "extract/common/xml_util.hpp"
#include "utf8.hpp"

namespace tessel::xlsx {

// White space trimmed at both ends. Values are nearly always ASCII at their
// ends, so the Unicode walk runs only when a non-ASCII byte stands there.
inline std::string_view trim(std::string_view text) {
  text = trim_ascii_space(text);
  if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80)) {
    return text;
  }
  return trim_unicode_whitespace(text);
}

// An optional "+", then digits only; absent for anything else or on overflow.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);
// An optional "+" or "-", then digits only; absent otherwise or on overflow.
std::optional<int64_t> parse_signed_decimal(std::string_view text);
// A decimal floating-point number (sign, fraction, exponent), the whole text.
std::optional<double> parse_decimal_double(std::string_view text);

}  // namespace tessel::xlsx
