#pragma once
// Moving a shared formula from its master cell to a dependent cell, as a
// spreadsheet moves a copied formula: relative references follow the move,
// "$" parts stay, and references pushed off the sheet become "#REF!". This
// works on the formula text alone; only what looks like a cell reference, a
// range or a whole-column or whole-row span is rewritten.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::xlsx {

inline constexpr uint64_t kMaxColumn = 16383;   // XFD, zero-based
inline constexpr int64_t kMaxRow = 1048575;     // row 1048576, zero-based

// A reference as written inside a formula ("$B$3", "c10").
struct CellRef {
  uint64_t column = 0;  // zero-based
  int64_t row = 0;      // zero-based: a written row 0 gives -1
  bool column_absolute = false;
  bool row_absolute = false;
  size_t length = 0;  // bytes read
};

// A cell's own address ("B3"), zero-based.
struct CellAddress {
  uint64_t row = 0;
  uint64_t column = 0;
};

// Column letters read as a bijective base-26 number (A = 1, Z = 26,
// AA = 27), either case; absent when empty, not all letters, or too large.
std::optional<uint64_t> column_number(std::string_view letters);
// The upper-case letters of a column number (1 gives "A"); 0 gives "".
std::string column_letters(uint64_t number);

// The whole text as an address: optional "$", letters, optional "$", a row
// number without leading zero. Absent for anything else or on overflow.
std::optional<CellAddress> parse_a1_address(std::string_view text);

// A reference read from the start of `text`: one to three letters and one
// to seven digits, each optionally led by "$".
std::optional<CellRef> parse_single_ref(std::string_view text);

// The reference moved by the deltas (absolute parts stay), in upper case;
// absent when it leaves the sheet.
std::optional<std::string> format_shifted_ref(const CellRef& ref, int64_t row_delta, int64_t column_delta);

// One side of a whole-column span ("A" of "A:C") or of a whole-row span
// ("3" of "3:5"), moved; absent when it leaves the sheet.
std::optional<std::string> try_offset_col_span(int64_t column_delta, bool absolute, std::string_view letters);
std::optional<std::string> try_offset_row_span(int64_t row_delta, bool absolute, std::string_view digits);

// The formula with every recognised reference moved; string literals,
// structured references and names are copied unchanged.
std::string offset_formula_refs(std::string_view formula, int64_t row_delta, int64_t column_delta);
// The same, appended to `out`, of which it writes at most `max_bytes` (cut
// on a character boundary): a master used by many cells is moved for each of
// them, so each copy is held to the room its row has left.
void append_offset_formula_refs(std::string& out, std::string_view formula, int64_t row_delta, int64_t column_delta,
                                size_t max_bytes = SIZE_MAX);

}  // namespace tessel::xlsx
