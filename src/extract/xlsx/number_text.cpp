// Numbers as text: reading a stored decimal, and the shortest spelling of a
// stored number that reads back to the same double.

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include <fast_float/fast_float.h>

#include "ascii.hpp"
#include "extract/xlsx/cells.hpp"
#include "extract/xlsx/tree.hpp"

namespace tessel::xlsx {
namespace {

constexpr size_t kDistinctDigits = 15;

bool has_nonzero_digit(std::string_view text) {
  for (const char c : text) {
    if (c == 'e' || c == 'E') return false;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

// A stored number split into its parts: an optional sign, digits with an
// optional point (at least one digit), and an optional exponent marker with
// an optional sign and at least one digit. Nothing else (white space, "inf",
// hexadecimal) is taken.
struct DecimalText {
  std::string_view sign;        // "", "-" or "+"
  size_t significant = 0;       // digits from the first non-zero one to the last
  bool has_exponent = false;
  char exponent_marker = 'E';
  std::string_view exponent_sign;  // "", "-" or "+"
  size_t exponent_width = 0;       // digits written in the exponent
};

std::optional<DecimalText> split_decimal(std::string_view text) {
  DecimalText out;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.sign = text.substr(i++, 1);
  size_t mantissa_digits = 0;
  size_t from_first_nonzero = 0;
  size_t trailing_zeros = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (is_ascii_digit(c)) {
      ++mantissa_digits;
      if (c != '0' || from_first_nonzero > 0) ++from_first_nonzero;
      trailing_zeros = c == '0' ? trailing_zeros + 1 : 0;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (mantissa_digits == 0) return std::nullopt;
  out.significant = from_first_nonzero > trailing_zeros ? from_first_nonzero - trailing_zeros : 0;
  if (i == text.size()) return out;
  if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
  out.has_exponent = true;
  out.exponent_marker = text[i++];
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.exponent_sign = text.substr(i++, 1);
  const size_t exponent_start = i;
  while (i < text.size() && is_ascii_digit(text[i])) ++i;
  out.exponent_width = i - exponent_start;
  if (out.exponent_width == 0 || i != text.size()) return std::nullopt;
  return out;
}

// The shortest significant digits that read back to `value` (positive,
// finite, not zero) and the power of ten of the first: value = d.ddd × 10^e.
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};

ShortestDigits shortest_digits(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  ShortestDigits out;
  const std::string_view text(buffer, ec == std::errc() ? static_cast<size_t>(end - buffer) : 0);
  const size_t marker = text.find('e');
  for (const char c : text.substr(0, marker)) {
    if (is_ascii_digit(c)) out.digits.push_back(c);
  }
  if (marker != std::string_view::npos) {
    std::string_view exponent = text.substr(marker + 1);
    const bool negative = exponent.starts_with('-');
    if (negative || exponent.starts_with('+')) exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.exponent);
    if (negative) out.exponent = -out.exponent;
  }
  return out;
}

// d.ddd followed by the stored exponent marker and sign style, the exponent
// padded with zeros to as many digits as the stored one had.
std::string write_scientific(const DecimalText& stored, const ShortestDigits& shortest) {
  std::string out(stored.sign);
  out += shortest.digits[0];
  if (shortest.digits.size() > 1) out.append(".").append(shortest.digits, 1);
  out += stored.exponent_marker;
  if (shortest.exponent < 0) {
    out += '-';
  } else if (stored.exponent_sign == "+") {
    out += '+';
  }
  const std::string magnitude = std::to_string(shortest.exponent < 0 ? -static_cast<int64_t>(shortest.exponent)
                                                                      : static_cast<int64_t>(shortest.exponent));
  if (magnitude.size() < stored.exponent_width) out.append(stored.exponent_width - magnitude.size(), '0');
  return out + magnitude;
}

// The digits with the point where the exponent puts it, without an exponent.
std::string write_fixed(const DecimalText& stored, const ShortestDigits& shortest) {
  std::string out(stored.sign);
  const std::string& digits = shortest.digits;
  const int64_t before_point = static_cast<int64_t>(shortest.exponent) + 1;
  if (before_point <= 0) {
    out.append("0.").append(static_cast<size_t>(-before_point), '0').append(digits);
  } else if (static_cast<size_t>(before_point) >= digits.size()) {
    out.append(digits).append(static_cast<size_t>(before_point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(before_point)).append(".").append(digits, static_cast<size_t>(before_point));
  }
  return out;
}

}  // namespace

std::optional<double> parse_decimal_double(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* const first = text.data();
  const char* const last = first + text.size();
  const auto [end, ec] = fast_float::from_chars(first, last, value);
  if (ec != std::errc() || end != last) return std::nullopt;
  // Out of range, as the standard reading tells it: digits that overflow to
  // infinity, or non-zero digits that underflow to zero.
  const std::string_view unsigned_text = text.starts_with('-') ? text.substr(1) : text;
  const bool digits = !unsigned_text.empty() && (is_ascii_digit(unsigned_text[0]) || unsigned_text[0] == '.');
  if (digits && std::isinf(value)) return std::nullopt;
  if (value == 0 && has_nonzero_digit(text)) return std::nullopt;
  return value;
}

std::optional<std::string> shortest_number_text(std::string_view stored) {
  // Too short to hold more significant digits than are distinct (below).
  if (stored.size() <= kDistinctDigits) return std::nullopt;
  const std::optional<DecimalText> split = split_decimal(stored);
  // Distinct decimals of at most 15 significant digits are distinct doubles
  // (subnormal ones aside, which keep their spelling),
  // so such a spelling is already the shortest (nearly every stored number).
  if (!split || split->significant <= kDistinctDigits) return std::nullopt;
  const std::optional<double> value = parse_decimal_double(stored);
  // Zero, negative zero included, stays as written.
  if (!value || !std::isfinite(*value) || *value == 0) return std::nullopt;
  const ShortestDigits shortest = shortest_digits(std::fabs(*value));
  if (shortest.digits.empty() || shortest.digits.size() >= split->significant) return std::nullopt;
  return split->has_exponent ? write_scientific(*split, shortest) : write_fixed(*split, shortest);
}

}  // namespace tessel::xlsx
