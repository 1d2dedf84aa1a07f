// Shared-formula reference shifting: one forward pass over the formula that
// copies it and rewrites only the references it recognises.

#include "extract/xlsx/formula.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "ascii.hpp"
#include "extract/xlsx/tree.hpp"
#include "utf8.hpp"

namespace tessel::xlsx {

// Reads the letters as base 26 with digits 1 to 26 and no zero: "A" is 1, "Z" is 26, "AB" is 1 *
// 26 + 2 = 28. Either case is accepted; an empty text, another character or a 64-bit overflow
// gives nothing.
std::optional<uint64_t> column_number(std::string_view letters) {
  if (letters.empty()) return std::nullopt;
  uint64_t number = 0;
  for (const char c : letters) {
    if (!is_ascii_alpha(c)) return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(ascii_upper(c) - 'A' + 1);
    if (__builtin_mul_overflow(number, 26, &number) || __builtin_add_overflow(number, digit, &number)) {
      return std::nullopt;
    }
  }
  return number;
}

namespace {

// The inverse of column_number, last letter first. Since there is no zero digit, 1 is taken off
// before each division: 28 gives 27 % 26 = 1, "B", then 27 / 26 = 1 gives "A", so "AB". Zero
// writes nothing. The largest 64-bit number needs 14 letters, which the buffer holds.
void append_column_letters(std::string& out, uint64_t number) {
  char reversed[16];
  size_t n = 0;
  while (number > 0) {
    reversed[n++] = static_cast<char>('A' + (number - 1) % 26);
    number = (number - 1) / 26;
  }
  while (n > 0) out += reversed[--n];
}

}  // namespace

std::string column_letters(uint64_t number) {
  std::string out;
  append_column_letters(out, number);
  return out;
}

namespace {

size_t count_while(std::string_view text, size_t pos, bool (*pred)(char)) {
  size_t end = pos;
  while (end < text.size() && pred(text[end])) ++end;
  return end - pos;
}

bool letter(char c) { return is_ascii_alpha(c); }
bool digit(char c) { return is_ascii_digit(c); }

// A signed sum kept inside [0, limit]; absent when it falls outside.
std::optional<uint64_t> shift_within(uint64_t value, int64_t delta, uint64_t low, uint64_t high) {
  // Checked first because the cast below would turn a larger value negative.
  if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  int64_t moved = 0;
  if (__builtin_add_overflow(static_cast<int64_t>(value), delta, &moved)) return std::nullopt;
  if (moved < 0 || static_cast<uint64_t>(moved) < low || static_cast<uint64_t>(moved) > high) return std::nullopt;
  return static_cast<uint64_t>(moved);
}

}  // namespace

// Unlike parse_single_ref, the whole text must be the address, and the sheet's limits are not
// applied. "$B$12" gives row 11 and column 1, both counted from 0. Refusing a leading zero also
// refuses row 0, so the subtraction below cannot wrap.
std::optional<CellAddress> parse_a1_address(std::string_view text) {
  size_t pos = text.starts_with('$') ? 1 : 0;
  const size_t letters = count_while(text, pos, letter);
  const std::optional<uint64_t> column = column_number(text.substr(pos, letters));
  if (!column) return std::nullopt;
  pos += letters;
  if (pos < text.size() && text[pos] == '$') ++pos;
  const std::string_view digits = text.substr(pos);
  if (digits.empty() || digits.front() == '0' || count_while(digits, 0, digit) != digits.size()) return std::nullopt;
  const std::optional<uint64_t> row = parse_unsigned_decimal(digits);
  if (!row) return std::nullopt;
  return CellAddress{*row - 1, *column - 1};
}

// Reads a reference at the start of the text and reports its length, leaving the caller to judge
// what follows. "$C4+1" gives column 2 held absolute, row 3 and length 3.
std::optional<CellRef> parse_single_ref(std::string_view text) {
  CellRef ref;
  size_t pos = 0;
  if (text.starts_with('$')) {
    ref.column_absolute = true;
    ++pos;
  }
  const size_t letters = count_while(text, pos, letter);
  if (letters == 0 || letters > 3) return std::nullopt;
  // With one to three letters column_number cannot fail, so the result is used unchecked.
  ref.column = *column_number(text.substr(pos, letters)) - 1;
  pos += letters;
  if (pos < text.size() && text[pos] == '$') {
    ref.row_absolute = true;
    ++pos;
  }
  const size_t digits = count_while(text, pos, digit);
  if (digits == 0 || digits > 7) return std::nullopt;
  ref.row = static_cast<int64_t>(*parse_unsigned_decimal(text.substr(pos, digits))) - 1;
  ref.length = pos + digits;
  return ref;
}

namespace {

// Appends the moved reference; false (with `out` partly written) when it
// leaves the sheet.
bool append_shifted_ref(std::string& out, const CellRef& ref, int64_t row_delta, int64_t column_delta) {
  uint64_t column = ref.column;
  if (!ref.column_absolute) {
    const std::optional<uint64_t> moved = shift_within(ref.column, column_delta, 0, kMaxColumn);
    if (!moved) return false;
    column = *moved;
  }
  int64_t row = ref.row;
  if (!ref.row_absolute && __builtin_add_overflow(ref.row, row_delta, &row)) return false;
  // Checked for absolute parts too: they do not move, but three letters or seven digits may
  // already name a place off the sheet.
  if (column > kMaxColumn || row < 0 || row > kMaxRow) return false;

  if (ref.column_absolute) out += '$';
  append_column_letters(out, column + 1);
  if (ref.row_absolute) out += '$';
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), row + 1).ptr;
  out.append(digits, end);
  return true;
}

}  // namespace

// The partly written text of a failed move is dropped here, so callers see a whole reference or
// nothing.
std::optional<std::string> format_shifted_ref(const CellRef& ref, int64_t row_delta, int64_t column_delta) {
  std::string out;
  if (!append_shifted_ref(out, ref, row_delta, column_delta)) return std::nullopt;
  return out;
}

// Works on column numbers from 1, not the positions from 0 of CellRef, hence the bounds 1 to
// kMaxColumn + 1. "C" moved by 2 is 3 + 2 = 5, "E". An absolute side is only put in upper case,
// without a range check.
std::optional<std::string> try_offset_col_span(int64_t column_delta, bool absolute, std::string_view letters) {
  if (absolute) {
    std::string out = "$";
    for (const char c : letters) out += ascii_upper(c);
    return out;
  }
  const std::optional<uint64_t> number = column_number(letters);
  if (!number) return std::nullopt;
  const std::optional<uint64_t> moved = shift_within(*number, column_delta, 1, kMaxColumn + 1);
  if (!moved) return std::nullopt;
  return column_letters(*moved);
}

// The row counterpart, with the same signature so that try_span can take either. "3" moved by -3
// is 0, below the first row, and gives nothing.
std::optional<std::string> try_offset_row_span(int64_t row_delta, bool absolute, std::string_view digits) {
  if (absolute) return "$" + std::string(digits);
  const std::optional<uint64_t> value = parse_unsigned_decimal(digits);
  if (!value) return std::nullopt;
  const std::optional<uint64_t> moved = shift_within(*value, row_delta, 1, static_cast<uint64_t>(kMaxRow) + 1);
  if (!moved) return std::nullopt;
  return std::to_string(*moved);
}

namespace {

bool sheet_name_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '_'; }

// Bytes that glue a position to the token before it.
bool continues_token(char c) { return is_ascii_alnum(c) || c == '!' || c == '$' || c == '.' || c == ':' || c == '_'; }

// After a reference, these make it part of a longer name ("LOG10(", "A1B").
bool ends_reference(std::string_view text, size_t pos) {
  if (pos >= text.size()) return true;
  const char c = text[pos];
  return !(c == '(' || is_ascii_alnum(c));
}

// After a span, these mean it was something else.
bool ends_span(std::string_view text, size_t pos) {
  if (pos >= text.size()) return true;
  const char c = text[pos];
  return !(is_ascii_alnum(c) || c == '!' || c == '$' || c == '(' || c == ':');
}

// For every byte of a formula, where a quoted sheet name whose body starts
// there closes (a single quote that is not doubled), or npos. Computed once
// from the end, so reading quoted names at many token starts stays linear.
std::vector<size_t> quoted_name_closes(std::string_view f) {
  // The extra slots stay npos, so looking one or two places ahead, or asking about a body after a
  // final quote, stays in range.
  std::vector<size_t> close(f.size() + 2, std::string_view::npos);
  for (size_t j = f.size(); j-- > 0;) {
    if (f[j] != '\'') {
      close[j] = close[j + 1];
    } else if (j + 1 < f.size() && f[j + 1] == '\'') {
      // A doubled quote belongs to the name, so the answer is that of the text after the pair. In
      // 'a''b'! the body starts at 1, the pair at 2 and 3 is skipped, and the close is 5.
      close[j] = close[j + 2];
    } else {
      close[j] = j;
    }
  }
  return close;
}

// A cursor over the formula: each step copies or rewrites what stands at i_ and moves i_ past it,
// so the loop ends. The formula is only viewed and the output is appended to in place, so both
// must outlive the object and must not share storage.
class FormulaShifter {
 public:
  // The limit counts only the bytes added here, so it is set from the present size of the output,
  // and held at SIZE_MAX where the sum would overflow.
  FormulaShifter(std::string_view formula, int64_t row_delta, int64_t column_delta, std::string& out,
                 size_t max_bytes)
      : f_(formula),
        dr_(row_delta),
        dc_(column_delta),
        out_(out),
        end_(max_bytes > SIZE_MAX - out.size() ? SIZE_MAX : out.size() + max_bytes) {}

  // Each step writes a few bytes or one copied run (held to the end), so the
  // text never grows far past its end before the final cut.
  void run() {
    out_.reserve(std::min(out_.size() + f_.size() + 16, end_));
    while (i_ < f_.size() && out_.size() < end_) step();
    if (out_.size() > end_) out_.resize(utf8_prefix_cut(out_, end_));
  }

 private:
  // The order of the tests matters. String literals go first so that "A1" inside quotes is not
  // moved, then brackets after a name, as in Table1[Q1]. A bracket with no name before it is
  // copied as a character, so in [1]Sheet1!A1 the reference after the workbook part is still
  // found.
  void step() {
    const char c = f_[i_];
    if (c == '"') return copy_string_literal();
    if (c == '[' && i_ > 0 && sheet_name_char(f_[i_ - 1])) return copy_bracket_group();
    // A reference can start only at a token's beginning; without this test the "B2" inside "AB2"
    // would be moved on its own.
    if (i_ > 0 && continues_token(f_[i_ - 1])) return copy_char();
    const size_t prefix = sheet_prefix_length();
    if (try_reference(prefix) || try_column_span(prefix) || try_row_span(prefix)) return;
    copy_char();
  }

  void copy_char() {
    const size_t n = decode_utf8_step(f_, i_).length;
    out_.append(f_.substr(i_, n));
    i_ += n;
  }

  void copy_until(size_t end) {
    const size_t room = out_.size() < end_ ? end_ - out_.size() : 0;
    if (end - i_ <= room) {
      out_.append(f_.substr(i_, end - i_));
      i_ = end;
      return;
    }
    // What does not fit ends the text.
    const std::string_view run = f_.substr(i_, end - i_);
    out_.append(run.substr(0, utf8_prefix_cut(run, room)));
    // Moving to the end of the formula stops run, so nothing shorter is added after the cut.
    i_ = f_.size();
  }

  // A doubled quote stays inside the literal, and a literal that is not closed runs to the end of
  // the formula.
  void copy_string_literal() {
    size_t j = i_ + 1;
    while (j < f_.size()) {
      if (f_[j] != '"') {
        ++j;
      } else if (j + 1 < f_.size() && f_[j + 1] == '"') {
        j += 2;
      } else {
        ++j;
        break;
      }
    }
    copy_until(std::min(j, f_.size()));
  }

  // Counts depth because groups nest, as in Table1[[#Headers],[Qty]]. The caller starts it on "[",
  // so depth is at least 1 at the first "]".
  void copy_bracket_group() {
    size_t depth = 0;
    size_t j = i_;
    for (; j < f_.size(); ++j) {
      if (f_[j] == '[') ++depth;
      if (f_[j] == ']' && --depth == 0) {
        ++j;
        break;
      }
    }
    copy_until(j);
  }

  // Length of a sheet prefix ("Sheet2!", "'My ''x'' sheet'!") at i, or 0.
  size_t sheet_prefix_length() {
    const size_t run = count_while(f_, i_, sheet_name_char);
    if (run > 0) return i_ + run < f_.size() && f_[i_ + run] == '!' ? run + 1 : 0;
    if (f_[i_] != '\'') return 0;
    // Built at the first quote met, so formulas without quoted names do not pay for it. The table
    // has at least two slots, so empty means not built.
    if (quoted_closes_.empty()) quoted_closes_ = quoted_name_closes(f_);
    const size_t close = quoted_closes_[i_ + 1];
    if (close == std::string_view::npos || close + 1 >= f_.size() || f_[close + 1] != '!') return 0;
    // For 'a''b'!C3 at 0 the close is 5 and the length 7, which takes in both outer quotes and the
    // "!".
    return close + 2 - i_;
  }

  // The sheet prefix is kept even when the span is lost, giving "Sheet2!#REF!".
  void write(size_t prefix, const std::optional<std::string>& text, size_t end) {
    out_.append(f_.substr(i_, prefix));
    out_ += text ? *text : "#REF!";
    i_ = end;
  }

  // Handles a cell or a cell range. Moved one row down and one column right, "B2:$C4" becomes
  // "C3:$C5". When no second reference follows the colon, only the first is moved.
  bool try_reference(size_t prefix) {
    const size_t start = i_ + prefix;
    const std::optional<CellRef> first = parse_single_ref(f_.substr(start));
    if (!first) return false;
    size_t end = start + first->length;
    std::optional<CellRef> second;
    if (end < f_.size() && f_[end] == ':') {
      second = parse_single_ref(f_.substr(end + 1));
      if (second) end += 1 + second->length;
    }
    if (!ends_reference(f_, end)) {
      // For "LOG10(" this copies the "L", and step then copies the other letters because each is
      // glued to the one before. True keeps the span attempts from running on the same text.
      copy_char();
      return true;
    }
    out_.append(f_.substr(i_, prefix));
    // Both ends are written straight to the output, so if either leaves the sheet the text is
    // taken back to here and one "#REF!" stands for the whole range.
    const size_t mark = out_.size();
    bool inside = append_shifted_ref(out_, *first, dr_, dc_);
    if (inside && second) {
      out_ += ':';
      inside = append_shifted_ref(out_, *second, dr_, dc_);
    }
    if (!inside) {
      out_.resize(mark);
      out_ += "#REF!";
    }
    i_ = end;
    return true;
  }

  struct SpanSide {
    bool absolute = false;
    std::string_view body;
  };

  // "$"? then 1..max bytes matching pred; a longer run is no side.
  std::optional<SpanSide> span_side(size_t& pos, bool (*pred)(char), size_t max) const {
    SpanSide side;
    if (pos < f_.size() && f_[pos] == '$') {
      side.absolute = true;
      ++pos;
    }
    const size_t n = count_while(f_, pos, pred);
    if (n == 0 || n > max) return std::nullopt;
    side.body = f_.substr(pos, n);
    pos += n;
    return side;
  }

  using SideShift = std::optional<std::string> (*)(int64_t, bool, std::string_view);

  // Shared by column and row spans, which differ in the byte test, the longest side and the shift.
  // i_ is moved only by write, so a false return leaves the next attempt at the same place.
  bool try_span(size_t prefix, bool (*pred)(char), size_t max, int64_t delta, SideShift shift) {
    size_t pos = i_ + prefix;
    const std::optional<SpanSide> left = span_side(pos, pred, max);
    if (!left || pos >= f_.size() || f_[pos] != ':') return false;
    ++pos;
    const std::optional<SpanSide> right = span_side(pos, pred, max);
    if (!right || !ends_span(f_, pos)) return false;
    const std::optional<std::string> a = shift(delta, left->absolute, left->body);
    const std::optional<std::string> b = shift(delta, right->absolute, right->body);
    // One lost side loses the span: "A:C" moved by -1 column puts "A" at 0, so the result is
    // "#REF!".
    write(prefix, a && b ? std::optional<std::string>(*a + ":" + *b) : std::nullopt, pos);
    return true;
  }

  // Without a column move the span is left to plain copying, which keeps it as written.
  bool try_column_span(size_t prefix) { return dc_ != 0 && try_span(prefix, letter, 3, dc_, try_offset_col_span); }
  bool try_row_span(size_t prefix) { return dr_ != 0 && try_span(prefix, digit, 7, dr_, try_offset_row_span); }

  std::string_view f_;
  int64_t dr_;
  int64_t dc_;
  size_t i_ = 0;
  std::string& out_;
  size_t end_;  // the text is cut to end here
  std::vector<size_t> quoted_closes_;
};

}  // namespace

void append_offset_formula_refs(std::string& out, std::string_view formula, int64_t row_delta, int64_t column_delta,
                                size_t max_bytes) {
  // A cell that does not move gets the formula unchanged. The full pass would rewrite even unmoved
  // references, putting "a1" in upper case.
  if (row_delta == 0 && column_delta == 0) {
    out.append(formula.substr(0, utf8_prefix_cut(formula, max_bytes)));
    return;
  }
  FormulaShifter(formula, row_delta, column_delta, out, max_bytes).run();
}

std::string offset_formula_refs(std::string_view formula, int64_t row_delta, int64_t column_delta) {
  std::string out;
  append_offset_formula_refs(out, formula, row_delta, column_delta);
  return out;
}

}  // namespace tessel::xlsx
