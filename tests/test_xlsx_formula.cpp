/*
 * Checks the moving of references inside formula text, as happens when a shared formula is applied
 * to another cell, and the parsing of addresses that it rests on. The first test moves whole
 * formulas, the second repeats the move with a limit on the output length, and the last calls the
 * parsing and formatting helpers one at a time. Rows and columns are zero-based in parsed values
 * and one-based in text, so most edge cases sit at row 1, column A and the far ends of the sheet.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "extract/xlsx/formula.hpp"

using namespace tessel::xlsx;

namespace {

// Parts marked with $ stay and the others move, with letters written in upper case once a move
// takes place. A target outside rows 1 to 1048576 or columns A to XFD becomes #REF!, which
// replaces a whole range but leaves the sheet name before it. Whole-column spans react to column
// moves and whole-row spans to row moves. Quoted text, bracketed table parts and names such as
// LOG10 or ABCD1 are copied unchanged, and the INT64 rows demand that huge moves do not overflow.
TEST(XlsxFormula, ShiftsReferencesLikeACopiedFormula) {
  struct Case {
    std::string_view formula;
    int64_t rows;
    int64_t columns;
    std::string_view expected;
  };
  const Case cases[] = {
      {"a1+b1", 0, 0, "a1+b1"},  // no move: byte for byte
      {"A1+B1", 1, 0, "A2+B2"},
      {"$A$1+A$1+$A1", 1, 1, "$A$1+B$1+$A2"},
      {"a1", 1, 0, "A2"},
      {"SUM(A1:A3)", 1, 0, "SUM(A2:A4)"},
      {"Sheet2!A1", 1, 0, "Sheet2!A2"},
      {"'It''s here'!B3*2", 2, 1, "'It''s here'!C5*2"},
      {"'Q1 data'!A1:B2", 1, 0, "'Q1 data'!A2:B3"},
      {"A1", -1, 0, "#REF!"},
      {"Sheet2!A1", -1, 0, "Sheet2!#REF!"},
      {"A1:B1", -1, 0, "#REF!"},
      {"SUM(A1:B1)+C2", -1, 0, "SUM(#REF!)+C1"},
      {"XFD1", 0, 1, "#REF!"},
      {"XFC1", 0, 1, "XFD1"},
      {"A1048576", 1, 0, "#REF!"},
      {"A1048575", 1, 0, "A1048576"},
      {"A0", 1, 0, "A1"},  // a written row 0 counts as row -1
      {"$A$0", 1, 0, "#REF!"},
      {"LOG10(A1)", 1, 0, "LOG10(A2)"},
      {"ABCD1+A1", 1, 0, "ABCD1+A2"},
      {"A1B+A1", 1, 0, "A1B+A2"},
      {"A12345678", 1, 0, "A12345678"},  // eight digits: no reference
      {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
      {"\"say \"\"A1\"\"\"&B1", 1, 0, "\"say \"\"A1\"\"\"&B2"},
      {"\"unclosed A1", 1, 0, "\"unclosed A1"},
      {"Table1[Column1]+A1", 1, 0, "Table1[Column1]+A2"},
      {"Table1[[#This Row],[A1]]*B1", 1, 0, "Table1[[#This Row],[A1]]*B2"},
      {"SUM(A:C)", 0, 1, "SUM(B:D)"},
      {"SUM(A:C)", 1, 0, "SUM(A:C)"},
      {"SUM(3:5)", 2, 0, "SUM(5:7)"},
      {"SUM(3:5)", 0, 2, "SUM(3:5)"},
      {"SUM($A:$C)+SUM($3:$5)", 3, 3, "SUM($A:$C)+SUM($3:$5)"},
      {"SUM(a:c)", 0, 1, "SUM(B:D)"},
      {"SUM(XFD:XFD)", 0, 1, "SUM(#REF!)"},
      {"Sheet2!A:A", 0, 2, "Sheet2!C:C"},
      {"SUM(1:1)", -1, 0, "SUM(#REF!)"},
      {"A1*\xC3\xA9+B1", 1, 0, "A2*\xC3\xA9+B2"},
      {"A1", INT64_MAX, 0, "#REF!"},
      {"A1", INT64_MIN, INT64_MIN, "#REF!"},
      {"'''''''''", 1, 1, "'''''''''"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(offset_formula_refs(c.formula, c.rows, c.columns), c.expected)
        << c.formula << " moved " << c.rows << "," << c.columns;
  }
}

// Written into a room, the moved formula is the start of the whole one, cut
// on a character boundary.
TEST(XlsxFormula, MovedFormulaKeepsToItsRoom) {
  // Multi-byte characters sit both in a string and in a sheet name, so some rooms end inside one.
  const std::string_view formula = "SUM(A1:B2)&\"\xC3\xA9 A1\"&'Q\xE2\x82\xAC'!C3+A1";
  for (const auto& [rows, columns] : {std::pair<int64_t, int64_t>{1, 1}, {0, 0}, {-1, 0}}) {
    const std::string whole = offset_formula_refs(formula, rows, columns);
    // Runs one past the full length, to cover a room larger than the text.
    for (size_t room = 0; room <= whole.size() + 1; ++room) {
      // The "=" already present does not count against the room, which limits the appended bytes.
      std::string out = "=";
      append_offset_formula_refs(out, formula, rows, columns, room);
      // Steps back while the first byte left out is a UTF-8 continuation byte. Moved by 1,1, the
      // two-byte letter fills bytes 12 and 13, so room 13 keeps 12.
      size_t keep = std::min(room, whole.size());
      while (keep > 0 && keep < whole.size() && (static_cast<unsigned char>(whole[keep]) & 0xC0) == 0x80) --keep;
      EXPECT_EQ(out, "=" + whole.substr(0, keep)) << rows << "," << columns << " in " << room;
    }
  }
}

TEST(XlsxFormula, ReadsAddressesAndReferences) {
  struct Address {
    std::string_view text;
    std::optional<CellAddress> expected;
  };
  // The whole text must be an address, so a trailing space or a leading zero in the row is
  // refused. AA10 is row 9, column 26.
  const Address addresses[] = {
      {"A1", CellAddress{0, 0}},
      {"$b$3", CellAddress{2, 1}},
      {"AA10", CellAddress{9, 26}},
      {"XFD1048576", CellAddress{1048575, 16383}},
      {"A01", std::nullopt},
      {"A", std::nullopt},
      {"1", std::nullopt},
      {"A1 ", std::nullopt},
      {"A99999999999999999999", std::nullopt},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1", std::nullopt},
  };
  for (const Address& a : addresses) {
    const std::optional<CellAddress> got = parse_a1_address(a.text);
    ASSERT_EQ(got.has_value(), a.expected.has_value()) << a.text;
    if (got) {
      EXPECT_EQ(got->row, a.expected->row) << a.text;
      EXPECT_EQ(got->column, a.expected->column) << a.text;
    }
  }

  // Unlike the address parser, this one reads a reference at the start of the text and reports its
  // length: five bytes here, with ":D4" left over.
  const std::optional<CellRef> ref = parse_single_ref("$c$10:D4");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->column, 2u);
  EXPECT_EQ(ref->row, 9);
  EXPECT_TRUE(ref->column_absolute && ref->row_absolute);
  EXPECT_EQ(ref->length, 5u);
  EXPECT_FALSE(parse_single_ref("ABCD1"));
  EXPECT_FALSE(parse_single_ref("A12345678"));
  EXPECT_FALSE(parse_single_ref("A"));
  EXPECT_FALSE(parse_single_ref("A$"));
  EXPECT_EQ(format_shifted_ref(*parse_single_ref("B2"), -1, -1), "A1");
  EXPECT_FALSE(format_shifted_ref(*parse_single_ref("B2"), -2, 0));
  // The second argument marks the part as absolute: it ignores the offset and gets a "$", as "05"
  // stays "$05".
  EXPECT_EQ(try_offset_col_span(1, false, "Z"), "AA");
  EXPECT_EQ(try_offset_col_span(5, true, "z"), "$Z");
  EXPECT_FALSE(try_offset_col_span(-1, false, "A"));
  EXPECT_EQ(try_offset_row_span(-1, false, "2"), "1");
  EXPECT_EQ(try_offset_row_span(7, true, "05"), "$05");
  EXPECT_FALSE(try_offset_row_span(1, false, "1048576"));
}

}  // namespace
