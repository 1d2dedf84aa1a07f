/*
 * Checks how spreadsheet cells become text: number-format codes are sorted into date and time
 * formats, serial numbers are rendered through them, and whole cell elements are turned into the
 * text shown for them. The first tests cover the small steps and later ones send XML through
 * several steps together, so a change in how a code is classified can also surface in the cell
 * tests. One style sheet constant serves both the style-map test and the cell-text test, and the s
 * attributes of the sample cells are indexes into it. Most tests are tables of input and expected
 * result, with the input printed on a mismatch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/xlsx/cells.hpp"
#include "extract/xlsx/tree.hpp"

using namespace tessel;
using namespace tessel::xlsx;

namespace {

// Going by the codes that map to them, the four flags stand for date, time, seconds and elapsed,
// in that order. ElapsedMinutes carries information for hour counts: [h] gives No and [h]:mm gives
// Yes, while [mm]:ss, [s] and formats that are not elapsed use NotApplicable.
constexpr DateTimeFormat kDate{true, false, false, false, ElapsedMinutes::NotApplicable, ElapsedUnit::None};
constexpr DateTimeFormat kTime{false, true, false, false, ElapsedMinutes::NotApplicable, ElapsedUnit::None};
constexpr DateTimeFormat kTimeSeconds{false, true, true, false, ElapsedMinutes::NotApplicable, ElapsedUnit::None};
constexpr DateTimeFormat kDateTime{true, true, false, false, ElapsedMinutes::NotApplicable, ElapsedUnit::None};
constexpr DateTimeFormat kElapsedHms{false, true, true, true, ElapsedMinutes::Yes, ElapsedUnit::Hours};

// The letter m is read by its neighbours: alone or beside d or y it is a month, after h or before
// s it is minutes, so "m" is a date and "mm:ss" a time. In "h:mm mmm" both readings occur and both
// flags are set. An absent result means the code formats a plain number, and the empty code counts
// as one.
TEST(XlsxCells, ClassifiesFormatCodes) {
  struct Case {
    std::string_view code;
    std::optional<DateTimeFormat> expected;
  };
  // A date in a later section does not count, so "0.00;[Red]yyyy" is no date format. Bracketed
  // colours and locales are passed over, while [h], [mm] and [s] switch to elapsed time. "General"
  // alone gives nothing, but the yyyy in "General yyyy" still makes a date.
  const Case cases[] = {
      {"yyyy-mm-dd", kDate},
      {"d/m/yy", kDate},
      {"mmm-yy", kDate},
      {"m", kDate},
      {"[$-409]mmmm d, yyyy", kDate},
      {"h:mm", kTime},
      {"mm:ss", kTimeSeconds},
      {"h:mm AM/PM", kTime},
      {"h:mm a/p", kTime},
      {"hh \"h\" mm", kTime},
      {"h - mm", kTime},
      {"yyyy-mm-dd hh:mm", kDateTime},
      {"m/d/yyyy h:mm:ss", DateTimeFormat{true, true, true, false, ElapsedMinutes::NotApplicable, ElapsedUnit::None}},
      {"[h]:mm:ss", kElapsedHms},
      {"[h]", DateTimeFormat{false, true, false, true, ElapsedMinutes::No, ElapsedUnit::Hours}},
      {"[mm]:ss", DateTimeFormat{false, true, true, true, ElapsedMinutes::NotApplicable, ElapsedUnit::Minutes}},
      {"[s]", DateTimeFormat{false, true, true, true, ElapsedMinutes::NotApplicable, ElapsedUnit::Seconds}},
      {"[Red][h]:mm", DateTimeFormat{false, true, false, true, ElapsedMinutes::Yes, ElapsedUnit::Hours}},
      {"h:mm mmm", DateTimeFormat{true, true, false, false, ElapsedMinutes::NotApplicable, ElapsedUnit::None}},
      {"General", std::nullopt},
      {"0.00%", std::nullopt},
      {"#,##0", std::nullopt},
      {"[Red]0.00", std::nullopt},
      {"0.00;[Red]yyyy", std::nullopt},
      {"\"yyyy\"0", std::nullopt},       // quoted text is no date
      {"\\d0.0", std::nullopt},          // nor is an escaped letter
      {"_d* #,##0", std::nullopt},       // nor padding and fill characters
      {"[hh", kTime},                     // no closing bracket: plain text
      {"", std::nullopt},
      {"General yyyy", kDate},
  };
  for (const Case& c : cases) {
    const std::optional<DateTimeFormat> got = classify_format_code(c.code);
    // Presence is asserted first, so that both optionals can be dereferenced below once got holds
    // a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.code;
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.code;
    }
  }
}

// In the 1900 system serial 1 is 1900-01-01 and serial 60 is a 29 February that the real calendar
// lacks, so 61 must give 1 March. The 1904 system starts at serial 0 and lies 1462 days later: its
// last day, 2957003, plus 1462 is 2958465, the last day of the 1900 system.
TEST(XlsxCells, RendersSerials) {
  struct Case {
    double serial;
    DateTimeFormat format;
    bool date1904;
    // Absent when the serial has no rendering: negative, past the year 9999, too large to count,
    // or day 0 of the 1900 system under a date format.
    std::optional<std::string_view> expected;
  };
  // The dereferences count on these three codes being recognised, which the classification table
  // above also checks.
  const DateTimeFormat elapsed_minutes = *classify_format_code("[mm]:ss");
  const DateTimeFormat elapsed_seconds = *classify_format_code("[s]");
  const DateTimeFormat elapsed_hours = *classify_format_code("[h]");
  // Rounding is to the nearest second before the parts are split: 10.632 days is 255 hours, 10
  // minutes and 4.8 seconds, shown as 255:10:05. A carry can reach the next day, as 45292.9999999
  // does, or wrap a plain time to 00:00:00. Larger units are cut, not rounded: 1.0625 days is 25.5
  // hours and [h] shows 25. A time format drops whole days, so 1.25 is 06:00, while elapsed
  // formats keep them, so 1.5 is 36:00:00.
  const Case cases[] = {
      {45292, kDate, false, "2024-01-01"},
      {60, kDate, false, "1900-02-29"},
      {59, kDate, false, "1900-02-28"},
      {61, kDate, false, "1900-03-01"},
      {1, kDate, false, "1900-01-01"},
      {0, kDate, false, std::nullopt},
      {2958465, kDate, false, "9999-12-31"},
      {2958466, kDate, false, std::nullopt},
      {0, kDate, true, "1904-01-01"},
      {42735, kDate, true, "2021-01-01"},
      {2957003, kDate, true, "9999-12-31"},
      {2957004, kDate, true, std::nullopt},
      {45292.75, kDateTime, false, "2024-01-01 18:00"},
      {45292.9999999, kDateTime, false, "2024-01-02 00:00"},
      {2958465.9999999, kDateTime, false, std::nullopt},  // rounds into a day with no date
      {1.25, kTime, false, "06:00"},
      {59.9995 / 86400, kTimeSeconds, false, "00:01:00"},
      {59.4999 / 86400, kTimeSeconds, false, "00:00:59"},
      {0.9999999, kTimeSeconds, false, "00:00:00"},
      {1.5, *builtin_format(46), false, "36:00:00"},
      {0.5, elapsed_minutes, false, "720:00"},
      {0.001, elapsed_seconds, false, "86"},
      {1.0625, elapsed_hours, false, "25"},
      {10.632, kElapsedHms, false, "255:10:05"},
      {1e300, elapsed_seconds, false, std::nullopt},
      {-1, kDate, false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_serial(c.serial, c.format, c.date1904), c.expected) << c.serial;
  }
}

// A failed parse has no value to take, so the samples must be well formed. Tests hold the returned
// document in a local while they read its elements.
XmlDocument parse(std::string_view xml) { return std::move(parse_xml_tree(xml, false).value()); }

// Positions in cellXfs are the style numbers the tests use: 0 is General, 1 is built-in 22 (date
// and time), 2 is id 14 redefined as 0.00, 3 is the custom [mm]:ss, 4 has no format id, and 5 is
// built-in 20 with spaces around the number. The numFmt whose id is "x" must not upset the entries
// beside it.
constexpr std::string_view kStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"3\"><numFmt numFmtId=\"14\" formatCode=\"0.00\"/>"
    "<numFmt numFmtId=\"164\" formatCode=\"[mm]:ss\"/><numFmt numFmtId=\"x\" formatCode=\"yyyy\"/></numFmts>"
    "<cellXfs count=\"6\"><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
    "<xf/><xf numFmtId=\" 20 \"/></cellXfs></styleSheet>";

// A null result from find means "no date format", whether the style is a plain number, lacks an id
// or lies past the end of the list, as 6 does.
TEST(XlsxCells, BuildsTheStyleMapFromCustomAndBuiltInFormats) {
  const StyleMap map = build_style_map(kStyles);
  EXPECT_EQ(map.find(0), nullptr);
  ASSERT_NE(map.find(1), nullptr);
  EXPECT_EQ(*map.find(1), kDateTime);
  EXPECT_EQ(map.find(2), nullptr);  // a custom format overrides built-in 14
  ASSERT_NE(map.find(3), nullptr);
  EXPECT_EQ(map.find(3)->elapsed_unit, ElapsedUnit::Minutes);
  EXPECT_EQ(map.find(4), nullptr);
  ASSERT_NE(map.find(5), nullptr);
  EXPECT_EQ(*map.find(5), kTime);
  EXPECT_EQ(map.find(6), nullptr);
  // Styles read before the XML breaks off are kept, and with no numFmts at all id 14 falls back to
  // its built-in date.
  EXPECT_TRUE(build_style_map("<styleSheet><cellXfs><xf numFmtId=\"14\"/><broken").find(0));
  EXPECT_TRUE(build_style_map("not xml").empty());
}

TEST(XlsxCells, CellText) {
  const std::vector<std::string> strings = {"zero", "one", "two"};
  const StyleMap styles = build_style_map(kStyles);
  // The key is the si attribute and the second member is the cell the master formula was written
  // for. A dependent cell moves the formula by its distance from there: from C1 to E5 is four rows
  // and two columns, so A1+B1 becomes C5+D5.
  const SharedFormulaMap formulas = {{"0", SharedFormula{"A1+B1", "C1"}}, {"1", SharedFormula{"A1*2", std::nullopt}}};
  struct Case {
    std::string_view cell;
    std::string_view expected;
  };
  // A cached value wins over the formula, and a blank one lets the formula through with "=" in
  // front. A shared-string index that is negative, past the end or too long for an integer gives
  // empty text. A date style whose value cannot be rendered leaves the number as stored, as with
  // -1 under style 1. Booleans accept 1 or true in either case, and the other spellings here give
  // FALSE.
  const Case cases[] = {
      {"<c t=\"b\"><v>1</v></c>", "TRUE"},
      {"<c t=\"b\"><v> true </v></c>", "TRUE"},
      {"<c t=\"b\"><v>TRUE</v></c>", "TRUE"},
      {"<c t=\"b\"><v>0</v></c>", "FALSE"},
      {"<c t=\"b\"><v>yes</v></c>", "FALSE"},
      {"<c t=\"s\"><v>3</v></c>", ""},
      {"<c t=\"s\"><v>-1</v></c>", ""},
      {"<c t=\"s\"><v>+2</v></c>", "two"},
      {"<c t=\" s \"><v> 1 </v></c>", "one"},
      {"<c t=\"s\"><v>99999999999999999999999</v></c>", ""},
      {"<c><v> 3.14159 </v></c>", " 3.14159 "},
      {"<c s=\"0\"><v>45292</v></c>", "45292"},
      {"<c s=\"99\"><v>45292</v></c>", "45292"},
      {"<c s=\"1\"><v>45292.75</v></c>", "2024-01-01 18:00"},
      {"<c s=\"1\" t=\"n\"><v> 4.529275E4 </v></c>", "2024-01-01 18:00"},
      {"<c s=\"1\"><v>-1</v></c>", "-1"},
      {"<c s=\"1\"><v>-0</v></c>", "-0"},  // zero, but serial 0 has no date
      {"<c s=\"1\"><v>nan</v></c>", "nan"},
      {"<c s=\"2\"><v>45292</v></c>", "45292"},
      // Numbers spelled with more digits than needed, whatever the style;
      // other types keep their text.
      {"<c r=\"H2\" s=\"2\"><v>1.2010000000000001</v></c>", "1.201"},
      {"<c><f>A1/40</f><v>2.5000000000000001E-2</v></c>", "2.5E-2"},
      {"<c t=\"str\"><v>1.2010000000000001</v></c>", "1.2010000000000001"},
      {"<c t=\"e\"><v>1.2010000000000001</v></c>", "1.2010000000000001"},
      {"<c s=\"3\"><v>0.5</v></c>", "720:00"},
      {"<c s=\"5\"><v>1.25</v></c>", "06:00"},
      {"<c t=\"e\"><v>#DIV/0!</v></c>", "#DIV/0!"},
      {"<c t=\"d\"><v>2024-01-01T00:00:00</v></c>", "2024-01-01T00:00:00"},
      {"<c t=\"str\"><v>a_x000D_b</v></c>", "a\rb"},
      {"<c t=\"str\"><f>A1</f><v>cached</v></c>", "cached"},
      {"<c><f>SUM(A1:A3)</f><v></v></c>", "=SUM(A1:A3)"},
      {"<c r=\"C2\"><f t=\"shared\" si=\"0\"/></c>", "=A2+B2"},
      {"<c r=\"E5\"><f t=\"shared\" si=\" 0 \"/><v> </v></c>", "=C5+D5"},
      {"<c r=\"C2\"><f t=\"shared\" si=\"1\"/></c>", "=A1*2"},  // master without an anchor: unmoved
      {"<c r=\"C2\"><f t=\"shared\" si=\"7\"/></c>", ""},
      {"<c r=\"bad\"><f t=\"shared\" si=\"0\"/></c>", "=A1+B1"},
      {"<c t=\"inlineStr\"><is><r><t>Hello</t></r><r><rPr/><t xml:space=\"preserve\"> World</t></r></is></c>",
       "Hello World"},
      {"<c t=\"inlineStr\"><is><t><![CDATA[Normal]]>Text</t></is></c>", "NormalText"},
      {"<c t=\"inlineStr\"></c>", ""},
      {"<c t=\"s\"/>", ""},
  };
  for (const Case& c : cases) {
    const XmlDocument doc = parse(c.cell);
    // One root element is required before index 0 is read.
    ASSERT_EQ(doc.elements().size(), 1u) << c.cell;
    EXPECT_EQ(extract_cell_text(doc.elements()[0], CellContext{strings, styles, false, formulas}), c.expected)
        << c.cell;
  }
}

// The shortest text that reads back to the stored double, in the stored
// notation; texts that are already shortest, or not plain decimals, stay.
TEST(XlsxCells, NumbersInTheirShortestForm) {
  struct Case {
    std::string_view stored;
    std::optional<std::string_view> shortest;  // absent: shown as stored
  };
  // 1.2010000000000001 and 1.201 read as the same double, so the shorter spelling is shown.
  // Shortening may shift the exponent: 9.9999999999999995E-3 becomes 1E-2. A long integer keeps
  // its length, its surplus digits turning to zeros.
  const Case cases[] = {
      // Excel's 17 significant digits.
      {"1.2010000000000001", "1.201"},
      {"6.2555199999999989", "6.255519999999999"},
      {"-1.2010000000000001", "-1.201"},
      {"+1.2010000000000001", "+1.201"},
      {"0.10000000000000001", "0.1"},
      {"0.30000000000000004", std::nullopt},  // all 17 digits needed
      {"1234.5678900000001", "1234.56789"},
      {"0.00012010000000000001", "0.0001201"},
      {"1.0000000000000000", std::nullopt},  // trailing zeros are no extra digits
      // Exponents keep their marker, an explicit "+" and their width.
      {"2.5000000000000001E-2", "2.5E-2"},
      {"9.9999999999999995E-3", "1E-2"},
      {"1.2010000000000001e-05", "1.201e-05"},
      {"2.0000000000000001E+20", "2E+20"},
      {"1.2010000000000001E-4", "1.201E-4"},
      {"12345678901234567890E-5", "1.2345678901234567E14"},
      {"1.5E-2", std::nullopt},
      // Integers: long ones are written with the digits the double holds.
      {"45292", std::nullopt},
      {"100", std::nullopt},
      {"123456789012345678901", "123456789012345680000"},
      {"9007199254740993", std::nullopt},  // 9007199254740992 is no shorter
      // Zero, negative zero, out of range and anything that is not a plain
      // decimal stay as stored.
      {"-0", std::nullopt},
      {"-0.000", std::nullopt},
      {"0E+00", std::nullopt},
      {"1e-400", std::nullopt},
      {"1e400", std::nullopt},
      {" 1.2010000000000001", std::nullopt},
      {"1.2010000000000001 ", std::nullopt},
      {"inf", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> got = shortest_number_text(c.stored);
    // The expected view is turned into an optional string so that both sides have one type and
    // absence compares as absence.
    EXPECT_EQ(got, c.shortest ? std::optional<std::string>(*c.shortest) : std::nullopt) << c.stored;
    if (got) {
      // Whatever the spelling, the stored and the shortened text must give the same double.
      EXPECT_EQ(parse_decimal_double(*got), parse_decimal_double(c.stored)) << c.stored;
    }
  }
}

// Reading a stored decimal: the usual forms, an optional "+", and nothing
// out of range.
TEST(XlsxCells, ParsesStoredDecimals) {
  struct Case {
    std::string_view text;
    std::optional<double> value;
  };
  // A subnormal such as 1e-310 is a value, but 1e-400 would collapse to zero and is refused,
  // whereas 0e-400 really is zero. One leading "+" is taken, so "+-1" fails, and surrounding
  // spaces are refused rather than trimmed.
  const Case cases[] = {
      {"1.5", 1.5},   {"+2", 2.0},      {"-0", -0.0},     {".5", 0.5},  {"5.", 5.0},
      {"1E3", 1e3},   {"1e-310", 1e-310}, {"inf", HUGE_VAL}, {"+-1", std::nullopt},
      {"1e400", std::nullopt}, {"-1e400", std::nullopt}, {"1e-400", std::nullopt}, {"0e-400", 0.0},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal_double(c.text), c.value) << c.text;
}

// A text made again for each cell (a shared string, a moved shared
// formula) is copied only as far as the room given, never splitting a
// character.
TEST(XlsxCells, CellTextIsCutToItsRoom) {
  // The string is seven bytes: ab, a three-byte euro sign, cd. The literal is split before "cd"
  // because those letters would otherwise be read as part of the hex escape.
  const std::vector<std::string> strings = {"ab\xE2\x82\xAC" "cd"};
  const StyleMap styles;
  const SharedFormulaMap formulas = {{"0", SharedFormula{"A1&\"\xC3\xA9\"&B1", "C1"}},
                                     {"1", SharedFormula{"\xC3\xA9+A1", std::nullopt}}};
  struct Case {
    std::string_view cell;
    // Counted in bytes, with the "=" of a formula included.
    size_t room;
    std::string_view expected;
  };
  // With room 3 the euro sign does not fit and "ab" remains; room 5 takes it whole. For the
  // formula moved to D2, five bytes are =B2&" and the two-byte letter after them needs room 7, so
  // room 6 gives the same text as 5.
  const Case cases[] = {
      {"<c t=\"s\"><v>0</v></c>", 0, ""},
      {"<c t=\"s\"><v>0</v></c>", 3, "ab"},
      {"<c t=\"s\"><v>0</v></c>", 5, "ab\xE2\x82\xAC"},
      {"<c t=\"s\"><v>0</v></c>", 100, "ab\xE2\x82\xAC" "cd"},
      {"<c t=\"inlineStr\"><is><t>ab\xE2\x82\xAC</t></is></c>", 4, "ab"},
      {"<c><f>SUM(A1)</f></c>", 4, "=SUM"},
      {"<c><f>SUM(A1)</f></c>", 0, ""},
      {"<c r=\"D2\"><f t=\"shared\" si=\"0\"/></c>", 5, "=B2&\""},
      {"<c r=\"D2\"><f t=\"shared\" si=\"0\"/></c>", 6, "=B2&\""},
      {"<c r=\"D2\"><f t=\"shared\" si=\"0\"/></c>", 7, "=B2&\"\xC3\xA9"},
      {"<c r=\"D2\"><f t=\"shared\" si=\"0\"/></c>", 100, "=B2&\"\xC3\xA9\"&C2"},
      {"<c r=\"D2\"><f t=\"shared\" si=\"1\"/></c>", 2, "="},  // unmoved master
      {"<c r=\"D2\"><f t=\"shared\" si=\"1\"/></c>", 3, "=\xC3\xA9"},
  };
  const CellContext context{strings, styles, false, formulas};
  for (const Case& c : cases) {
    const XmlDocument doc = parse(c.cell);
    // Earlier content shows that the call replaces the text instead of adding to it, even when the
    // room is 0.
    std::string text = "old";
    write_cell_text(text, cell_parts(doc.elements()[0]), context, c.room);
    EXPECT_EQ(text, c.expected) << c.cell << " in " << c.room;
  }
}

TEST(XlsxCells, SharedStringsAndEscapes) {
  // Elements are matched whatever their namespace prefix. Text from plain and run elements is
  // joined in document order, the phonetic run (rPh) is left out, and spaces around the decoded
  // _x0041_ stay.
  const XmlDocument doc = parse(
      "<x:si xmlns:x=\"s\"><x:t>\xE8\xAA\xB2</x:t><x:r><x:t>a</x:t><x:t>b</x:t></x:r>"
      "<x:rPh><x:t>\xE3\x81\x8B</x:t></x:rPh><x:phoneticPr/><x:t> _x0041_ </x:t></x:si>");
  EXPECT_EQ(shared_string_text(doc.elements()[0]), "\xE8\xAA\xB2" "ab A ");

  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // An escape is _x, four hex digits and an underscore. _x005F_ stands for the underscore itself,
  // and its result is not scanned again, so _x005F_x0041_ ends as _x0041_. A lone surrogate such
  // as D800 is no character and stays as written.
  const Case cases[] = {
      {"_x0041__x0042_", "AB"},
      {"_x005F_x0041_", "_x0041_"},
      {"_x12G4_", "_x12G4_"},
      {"_X0041_", "_X0041_"},
      {"_xD800_", "_xD800_"},
      {"_x00e9_", "\xC3\xA9"},
      {"abc_x004", "abc_x004"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_xlsx_escapes(c.text), c.expected) << c.text;
}

}  // namespace
