#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "extract/common/read_budget.hpp"
#include "extract/xlsx/sheet.hpp"
#include "extract/xlsx/xlsx.hpp"
#include "support/manifest.hpp"
#include "support/paths.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"

using namespace tessel;
using namespace tessel::test;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

struct Rel {
  std::string id;
  std::string type;  // last segment, e.g. "worksheet"
  std::string target;
};

std::string rels_part(const std::vector<Rel>& rels) {
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const Rel& rel : rels) {
    out += "<Relationship Id=\"" + rel.id + "\" Type=\"" + std::string(kRelNs) + rel.type + "\" Target=\"" +
           rel.target + "\"/>";
  }
  return out + "</Relationships>";
}

std::string worksheet(std::string_view rows, std::string_view after = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"" + std::string(kMainNs) +
         "\" xmlns:r=\"" + std::string(kRelNs).substr(0, kRelNs.size() - 1) +
         "\"><dimension ref=\"A1:XFD1048576\"/><sheetData>" + std::string(rows) + "</sheetData>" +
         std::string(after) + "</worksheet>";
}

std::string inline_cell(std::string_view ref, std::string_view text) {
  return "<c r=\"" + std::string(ref) + "\" t=\"inlineStr\"><is><t>" + std::string(text) + "</t></is></c>";
}
std::string row(std::string_view cells) { return "<row>" + std::string(cells) + "</row>"; }

// A workbook package; sheets are (name, part XML) and live under
// xl/worksheets/ in reverse order of their names, so that the part names
// never give the sheet order away.
struct Book {
  std::vector<std::pair<std::string, std::string>> sheets;
  std::string workbook_extra;  // inside <workbook>, before <sheets>
  std::optional<std::string> shared_strings;
  std::optional<std::string> styles;
  std::vector<std::pair<std::string, std::string>> more_parts;
  bool workbook_rels = true;

  std::vector<std::pair<std::string, std::string>> parts() const {
    std::vector<std::pair<std::string, std::string>> out;
    out.emplace_back("_rels/.rels", rels_part({{"rId1", "officeDocument", "xl/workbook.xml"}}));
    std::string workbook = "<workbook xmlns=\"" + std::string(kMainNs) + "\" xmlns:r=\"" +
                           std::string(kRelNs).substr(0, kRelNs.size() - 1) + "\">" + workbook_extra + "<sheets>";
    std::vector<Rel> rels;
    for (size_t i = 0; i < sheets.size(); ++i) {
      const std::string id = "rId" + std::to_string(i + 10);
      const std::string part = "worksheets/sheet" + std::to_string(sheets.size() - i) + ".xml";
      workbook += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id +
                  "\"/>";
      rels.push_back({id, "worksheet", part});
      out.emplace_back("xl/" + part, sheets[i].second);
    }
    out.emplace_back("xl/workbook.xml", workbook + "</sheets></workbook>");
    if (shared_strings) {
      rels.push_back({"rIdS", "sharedStrings", "strings.xml"});
      out.emplace_back("xl/strings.xml", *shared_strings);
    }
    if (styles) out.emplace_back("xl/styles.xml", *styles);
    if (workbook_rels) out.emplace_back("xl/_rels/workbook.xml.rels", rels_part(rels));
    for (const auto& part : more_parts) out.push_back(part);
    return out;
  }
};

// The extracted text, or "error: {message}".
std::string extract_within(const std::vector<std::pair<std::string, std::string>>& parts, const TextBudget& budget,
                           bool cancelled = false) {
  ZipWriter writer;
  for (const auto& [name, content] : parts) writer.add(name, content);
  auto archive = open_zip(writer.finish());
  if (!archive) return "open failed: " + archive.error().message();
  const CancelFlag cancel(cancelled);
  auto text = extract_xlsx(archive.value(), budget, cancel);
  if (!text) return text.error().is_cancelled() ? "cancelled" : "error: " + text.error().message();
  return text.value();
}
std::string extract(const std::vector<std::pair<std::string, std::string>>& parts,
                    std::optional<uint64_t> max_chars = std::nullopt, bool cancelled = false) {
  return extract_within(parts, TextBudget{max_chars, std::nullopt}, cancelled);
}
std::string extract(const Book& book, std::optional<uint64_t> max_chars = std::nullopt) {
  return extract(book.parts(), max_chars);
}

// Every part's size: the bytes a reader of the package may read.
size_t inflated_size(const Parts& parts) {
  size_t total = 0;
  for (const auto& part : parts) total += part.second.size();
  return total;
}

TEST(Xlsx, SheetsInWorkbookOrderWithRowsAndCells) {
  Book book;
  book.shared_strings =
      "<sst xmlns=\"" + std::string(kMainNs) + "\"><si><t>first</t></si><si><r><t>ri</t></r><r><t>ch</t></r></si></sst>";
  book.sheets.emplace_back("Zeta_x0041_", worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
                                                    "<row r=\"5\"><c r=\"B5\" t=\"s\"><v>1</v></c>"
                                                    "<c r=\"C5\"><v>2.5</v></c></row><row r=\"9\"/>"
                                                    "<row r=\"10\"><c r=\"A10\" t=\"b\"><v>1</v></c></row>"));
  book.sheets.emplace_back("Alpha", worksheet(row(inline_cell("A1", "x"))));
  EXPECT_EQ(extract(book), "# ZetaA\nfirst\n | rich | 2.5\n\nTRUE\n\n# Alpha\nx");
}

TEST(Xlsx, CellSlots) {
  struct Case {
    std::string cells;
    std::string_view line;
  };
  const Case cases[] = {
      {inline_cell("B1", "x") + inline_cell("D1", "y"), " | x |  | y"},
      {inline_cell("M1", "v"), "(12 empty) | v"},
      {inline_cell("I1", "v"), " |  |  |  |  |  |  |  | v"},
      {inline_cell("A1", "a") + inline_cell("A1", "b"), "b | a"},
      {"<c r=\"A1\" t=\"s\"><v>9</v></c>" + inline_cell("A1", "b"), "b"},  // an empty text is replaced
      // An empty cell still moves the next cell without a reference on.
      {"<c r=\"B1\" s=\"1\"/><c t=\"inlineStr\"><is><t>x</t></is></c>" + inline_cell("B1", "b") + "<c r=\"D1\"/>",
       " | b | x"},
      {inline_cell("C1", "c") + "<c t=\"inlineStr\"><is><t>next</t></is></c>", " |  | c | next"},
      {inline_cell("B1", "b") + inline_cell("A1", "a"), "a | b"},
      {inline_cell("XFD1", "far") + "<c><v>1</v></c>", "(16383 empty) | far | 1"},
      {inline_cell("XFE1", "off") + inline_cell("AAAAAAAAAAAAAAAAAAAAAAAAAAAA1", "huge"), "off | huge"},
      {inline_cell("A99999999999999999999999", "big") + inline_cell("C1", "c") + "<c r=\"E1\"/>", "big |  | c"},
  };
  for (const Case& c : cases) {
    Book book;
    book.sheets.emplace_back("S", worksheet(row(c.cells)));
    EXPECT_EQ(extract(book), "# S\n" + std::string(c.line)) << c.cells;
  }
}

TEST(Xlsx, JoinRowCells) {
  EXPECT_EQ(xlsx::join_row_cells(std::vector<std::string>{"A", "", "", "", "B"}), "A |  |  |  | B");
  EXPECT_EQ(xlsx::join_row_cells(std::vector<std::string>{"A", "", "", "", "", "", "", "", "", "", "B"}),
            "A | (9 empty) | B");
  EXPECT_EQ(xlsx::join_row_cells(std::vector<std::string>{" ", "", "x", "", ""}), "  |  | x");
  EXPECT_EQ(xlsx::join_row_cells(std::vector<std::string>{"", ""}), "");
}

TEST(Xlsx, SharedFormulasDatesAndStyles) {
  Book book;
  book.workbook_extra = "<workbookPr date1904=\" TRUE \"/>";
  book.styles = "<styleSheet xmlns=\"" + std::string(kMainNs) + "\"><cellXfs><xf/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  // The master of group 0 comes after a dependent that needs it.
  book.sheets.emplace_back(
      "F", worksheet("<row><c r=\"C1\"><f t=\"shared\" si=\"0\"/></c><c r=\"D1\" s=\"1\"><v>0</v></c></row>"
                     "<row><c r=\"C2\"><f t=\"shared\" ref=\"C1:C3\" si=\"0\">A2+B2</f></c></row>"
                     "<row><c r=\"C3\"><f t=\"shared\" si=\"0\"/><v>7</v></c></row>"));
  EXPECT_EQ(extract(book), "# F\n |  | =A1+B1 | 1904-01-01\n |  | =A2+B2\n |  | 7");
  // The budget stops after the first row; its formula still comes from the
  // master further down.
  EXPECT_EQ(extract(book, 10), "# F\n |  | =A1+B1 | 1904-01-01");
}

TEST(Xlsx, SkippedSheetsAndInvalidWorkbooks) {
  Book book;
  book.sheets.emplace_back("Empty", "");
  book.sheets.emplace_back("Kept", worksheet(row(inline_cell("A1", "k"))));
  book.more_parts.emplace_back("xl/workbook2.xml", "");
  auto parts = book.parts();
  // An unknown relationship id and a part that is missing.
  for (auto& [name, content] : parts) {
    if (name == "xl/workbook.xml") {
      content.insert(content.find("</sheets>"), "<sheet name=\"Ghost\" r:id=\"rId99\"/><sheet name=\"NoId\"/>");
    }
  }
  EXPECT_EQ(extract(parts), "# Kept\nk");

  Book none;
  none.sheets.emplace_back("A", "");
  EXPECT_EQ(extract(none),
            "error: Invalid xlsx: no sheet relationship in xl/_rels/workbook.xml.rels resolves to a readable worksheet "
            "part (1 declared)");
  none.workbook_rels = false;
  none.sheets.emplace_back("B", worksheet(""));
  EXPECT_EQ(extract(none),
            "error: Invalid xlsx: xl/_rels/workbook.xml.rels is missing, so none of the 2 declared sheets can be "
            "resolved");
  none.sheets.resize(1);
  EXPECT_EQ(extract(none),
            "error: Invalid xlsx: xl/_rels/workbook.xml.rels is missing, so none of the 1 declared sheet can be "
            "resolved");

  EXPECT_EQ(extract(Parts{{"docProps/app.xml", "<Properties/>"}}), "error: Invalid xlsx: missing xl/workbook.xml");
  EXPECT_EQ(extract(Parts{{"docProps/app.xml", "<Properties/>"}}, 0), "");
  EXPECT_EQ(extract(Parts{{"xl/workbook.xml", "<workbook><sheets><"}}), "");  // damaged before its first sheet
  EXPECT_EQ(extract(Parts{{"xl/workbook.xml", "<workbook/>"}}), "");
}

TEST(Xlsx, WorkbookFoundThroughPackageRelationships) {
  const std::string sheet = worksheet(row(inline_cell("A1", "here")));
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"_rels/.rels", rels_part({{"rId0", "extended-properties", "docProps/app.xml"},
                                 {"rId1", "officeDocument", "/book/main.xml"}})},
      {"book/main.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"a\"/></sheets></workbook>"},
      {"book/_rels/main.xml.rels", rels_part({{"a", "worksheet", "../data/s.xml"}})},
      {"data/s.xml", sheet},
      {"xl/workbook.xml", "<workbook><sheets><sheet name=\"Wrong\" r:id=\"a\"/></sheets></workbook>"},
  };
  EXPECT_EQ(extract(parts), "# S\nhere");

  // Without package relationships the usual place is read.
  const std::vector<std::pair<std::string, std::string>> plain = {
      {"xl/workbook.xml", "<x:workbook xmlns:x=\"m\"><x:sheets><x:sheet name=\"P\" r:id=\"a\"/></x:sheets></x:workbook>"},
      {"xl/_rels/workbook.xml.rels", rels_part({{"a", "worksheet", "worksheets/sheet1.xml"}})},
      {"xl/worksheets/sheet1.xml",
       "<x:worksheet xmlns:x=\"m\"><x:sheetData><x:row><x:c t=\"inlineStr\"><x:is><x:t>p</x:t></x:is></x:c></x:row>"
       "</x:sheetData></x:worksheet>"},
  };
  EXPECT_EQ(extract(plain), "# P\np");
}

std::string drawing_part(int pictures) {
  std::string out = "<xdr:wsDr xmlns:xdr=\"d\"><xdr:twoCellAnchor>";
  for (int i = 0; i < pictures; ++i) out += "<xdr:pic><xdr:nvPicPr/></xdr:pic>";
  return out + "</xdr:twoCellAnchor></xdr:wsDr>";
}

// Sheets holding only a drawing of so many pictures, then (when asked) a
// sheet with data, then a sheet with nothing.
Book picture_book(const std::vector<int>& pictures, bool data_sheet) {
  Book book;
  const size_t sheet_count = pictures.size() + (data_sheet ? 2 : 1);
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string n = std::to_string(sheet_count - i);  // the part Book gives this sheet
    book.sheets.emplace_back("P" + std::to_string(i), worksheet("", "<drawing r:id=\"rIdD\"/>"));
    book.more_parts.emplace_back("xl/worksheets/_rels/sheet" + n + ".xml.rels",
                                 rels_part({{"rIdX", "drawing", "../drawings/none.xml"},
                                            {"rIdD", "drawing", "../drawings/drawing" + n + ".xml"}}));
    book.more_parts.emplace_back("xl/drawings/drawing" + n + ".xml", drawing_part(pictures[i]));
  }
  if (data_sheet) book.sheets.emplace_back("Data", worksheet(row(inline_cell("A1", "d"))));
  book.sheets.emplace_back("Bare", worksheet(""));
  return book;
}

TEST(Xlsx, PictureOnlySheets) {
  EXPECT_EQ(extract(picture_book({2, 1, 0}, false)),
            "[No extractable text: none of the 4 sheets holds cell data; the content is in embedded images, which this "
            "extraction does not read.]\n\n"
            "# P0\n[image-only sheet: 2 images, no cell data]\n\n"
            "# P1\n[image-only sheet: 1 image, no cell data]\n\n"
            "# P2\n[image-only sheet: a drawing but no cell data]\n\n"
            "# Bare");
  EXPECT_EQ(extract(picture_book({3}, true)),
            "# P0\n[image-only sheet: 3 images, no cell data]\n\n# Data\nd\n\n# Bare");
}

// A drawing part holding `shapes` inside one anchor.
std::string drawing_with(std::string_view shapes) {
  return "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><xdr:twoCellAnchor>" +
         std::string(shapes) + "<xdr:clientData/></xdr:twoCellAnchor></xdr:wsDr>";
}
// A shape with a text body of these paragraphs (each already "<a:p>...").
std::string text_shape(std::string_view paragraphs, std::string_view cnvpr_attrs = "") {
  return "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"2\" name=\"TextBox 1\"" + std::string(cnvpr_attrs) +
         "/><xdr:cNvSpPr txBox=\"1\"/></xdr:nvSpPr><xdr:txBody><a:bodyPr/>" + std::string(paragraphs) +
         "</xdr:txBody></xdr:sp>";
}
std::string text_para(std::string_view text) { return "<a:p><a:r><a:t>" + std::string(text) + "</a:t></a:r></a:p>"; }

// Sheets (name, rows) each with a drawing of its own.
Book drawing_book(const std::vector<std::tuple<std::string, std::string, std::string>>& sheets) {
  Book book;
  for (size_t i = 0; i < sheets.size(); ++i) {
    const auto& [name, rows, drawing] = sheets[i];
    const std::string n = std::to_string(sheets.size() - i);  // the part Book gives this sheet
    book.sheets.emplace_back(name, worksheet(rows, "<drawing r:id=\"rIdD\"/>"));
    book.more_parts.emplace_back("xl/worksheets/_rels/sheet" + n + ".xml.rels",
                                 rels_part({{"rIdD", "drawing", "../drawings/drawing" + n + ".xml"}}));
    book.more_parts.emplace_back("xl/drawings/drawing" + n + ".xml", drawing);
  }
  return book;
}

// Text in a sheet's drawing shapes follows the sheet's rows, one line per
// paragraph; a sheet with such text holds text, so it gets no picture note
// and the workbook no banner.
TEST(Xlsx, DrawingTextFollowsTheRows) {
  const std::string shapes =
      text_shape(text_para("first") + "<a:p><a:r><a:t>line</a:t></a:r><a:br/><a:r><a:t>break\tand</a:t></a:r>"
                 "<a:r><a:t> runs</a:t></a:r></a:p><a:p><a:r><a:t>  </a:t></a:r></a:p>") +
      "<xdr:pic><xdr:nvPicPr/></xdr:pic>" +
      text_shape(text_para("hidden"), " hidden=\"1\"") +
      "<xdr:grpSp><xdr:grpSpPr/>" + text_shape(text_para("grouped")) + "</xdr:grpSp>"
      "<mc:AlternateContent><mc:Choice Requires=\"a14\">" + text_shape(text_para("chosen")) +
      "</mc:Choice><mc:Fallback>" + text_shape(text_para("fallback")) + "</mc:Fallback></mc:AlternateContent>"
      "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"9\" name=\"No text\"/></xdr:nvSpPr></xdr:sp>";
  const Book book = drawing_book({
      {"Cells", row(inline_cell("A1", "cell")), drawing_with(shapes)},
      {"Box", "", drawing_with(text_shape(text_para("only text")) + "<xdr:pic/><xdr:pic/>")},
      {"Pictures", "", drawing_with("<xdr:pic/>")},
  });
  EXPECT_EQ(extract(book),
            "# Cells\ncell\nfirst\nline\nbreak\tand runs\ngrouped\nchosen\n\n"
            "# Box\nonly text\n\n"
            "# Pictures\n[image-only sheet: 1 image, no cell data]");

  // Drawing text alone is enough to leave the banner out.
  const Book boxes = drawing_book({{"Box", "", drawing_with(text_shape(text_para("boxed")))},
                                   {"Pictures", "", drawing_with("<xdr:pic/>")}});
  EXPECT_EQ(extract(boxes), "# Box\nboxed\n\n# Pictures\n[image-only sheet: 1 image, no cell data]");
}

// Drawing lines are charged to the budget as rows are, and a drawing that
// two sheets name is written for each of them.
TEST(Xlsx, DrawingTextCountsIntoTheBudget) {
  std::string paragraphs;
  for (int i = 0; i < 20; ++i) paragraphs += text_para("para" + std::to_string(i) + "-abcd");
  Book book = drawing_book({{"S", row(inline_cell("A1", "r")), drawing_with(text_shape(paragraphs))},
                            {"Later", row(inline_cell("A1", "never")), drawing_with("")}});
  // "# S" 3 units, "r" 2, then 11 units a paragraph line: the line that
  // brings the count to 50 or more is the last, and the next sheet is not
  // read.
  const std::string text = extract(book, 50);
  EXPECT_EQ(text, "# S\nr\npara0-abcd\npara1-abcd\npara2-abcd\npara3-abcd\npara4-abcd");

  // Two sheets whose relationships name one drawing part.
  for (auto& [name, content] : book.more_parts) {
    if (name == "xl/worksheets/_rels/sheet1.xml.rels") content = rels_part({{"rIdD", "drawing", "../drawings/drawing2.xml"}});
  }
  const std::string both = extract(book);
  EXPECT_NE(both.find("para19-abcd\n\n# Later\nnever\npara0-abcd"), std::string::npos) << both;
}

// Elements are matched by their local names, so a workbook whose
// SpreadsheetML parts bind the namespace to a prefix ("x:") instead of
// making it the default one, and whose drawing uses other prefixes, reads
// like the usual form.
TEST(Xlsx, PrefixedPartsReadLikeTheDefaultNamespace) {
  Book book = drawing_book({{"S", "<row><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>45292</v></c>"
                                  "<c r=\"C1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c></row>",
                             drawing_with(text_shape(text_para("boxed")))}});
  book.shared_strings = "<sst xmlns=\"" + std::string(kMainNs) + "\"><si><t>shared</t></si></sst>";
  book.styles = "<styleSheet xmlns=\"" + std::string(kMainNs) + "\"><cellXfs><xf/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  const std::string usual = extract(book);
  EXPECT_EQ(usual, "# S\nshared | 2024-01-01 | inline\nboxed");

  // Every unprefixed element of the SpreadsheetML parts gets "x:"; the
  // drawing's prefixes become "d:" and "m:".
  const auto prefixed = [](std::string_view xml) {
    std::string out;
    for (size_t i = 0; i < xml.size(); ++i) {
      out += xml[i];
      if (xml[i] != '<') continue;
      size_t name = i + 1;
      if (name < xml.size() && xml[name] == '/') out += xml[name++];
      const size_t end = xml.find_first_of(" />", name);
      if (name < xml.size() && std::isalpha(static_cast<unsigned char>(xml[name])) &&
          xml.substr(name, end - name).find(':') == std::string_view::npos) {
        out += "x:";
      }
      i = name - 1;
    }
    const std::string declaration = "xmlns=\"" + std::string(kMainNs) + "\"";
    for (size_t at = out.find(declaration); at != std::string::npos; at = out.find(declaration, at)) {
      out.replace(at, declaration.size(), "xmlns:x=\"" + std::string(kMainNs) + "\"");
    }
    return out;
  };
  const auto respelled = [](std::string xml) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"xdr:", "d:"}, {"a:", "m:"}}) {
      for (size_t at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size())) {
        xml.replace(at, from.size(), to);
      }
    }
    return xml;
  };
  Parts parts;
  for (auto [name, content] : book.parts()) {
    if (name.find("_rels/") != std::string::npos) {
      parts.emplace_back(name, content);
    } else if (name.find("drawings/") != std::string::npos) {
      parts.emplace_back(name, respelled(content));
    } else {
      parts.emplace_back(name, prefixed(content));
    }
  }
  ASSERT_NE(parts[1].second.find("<x:worksheet xmlns:x="), std::string::npos) << parts[1].second;
  EXPECT_EQ(extract(parts), usual);
}

TEST(Xlsx, BudgetStopsRowsAndSheets) {
  std::string rows;
  for (int i = 0; i < 50; ++i) rows += row(inline_cell("A1", "row" + std::to_string(i) + "-abcd"));
  Book book;
  book.sheets.emplace_back("S", worksheet(rows));
  book.sheets.emplace_back("Later", worksheet(row(inline_cell("A1", "never"))));
  // "# S" is 3 units; each row line 9 or 10 units plus its line end: the row
  // that brings the count to 100 is the last.
  const std::string text = extract(book, 100);
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "row9-abcd");
  EXPECT_EQ(text.find("never"), std::string::npos);

  const std::string unbudgeted = extract(book);
  EXPECT_NE(unbudgeted.find("row49-abcd\n\n# Later\nnever"), std::string::npos);
  EXPECT_EQ(extract(book, 3), "# S\nrow0-abcd");
}

TEST(Xlsx, HugeSheetUnderABudgetIsReadOnlyInPart) {
  // Past the prefix the sheet is broken; a budgeted read never gets there.
  std::string rows;
  const std::string filler(1000, 'f');
  for (int i = 0; i < 400; ++i) rows += row(inline_cell("A1", "r" + std::to_string(i)) + inline_cell("B1", filler));
  Book book;
  book.sheets.emplace_back("Big", worksheet(rows + "<row><c><v>broken</v><</row>"));
  const std::string text = extract(book, 2000);
  EXPECT_TRUE(text.starts_with("# Big\nr0 | fff")) << text.substr(0, 40);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(Xlsx, ClipSheetXml) {
  const std::string plain = "<worksheet><sheetData><row><c/></row><row><c>";
  EXPECT_EQ(xlsx::clip_sheet_xml(plain, 0, true), "<worksheet><sheetData><row><c/></row></sheetData></worksheet>");
  const std::string prefixed = "<x:worksheet><x:sheetData><x:row/><x:row><x:c/></x:row><x:row>";
  EXPECT_EQ(xlsx::clip_sheet_xml(prefixed, 0, true),
            "<x:worksheet><x:sheetData><x:row/><x:row><x:c/></x:row></x:sheetData></x:worksheet>");
  EXPECT_EQ(xlsx::clip_sheet_xml("<worksheet><sheetData><row><c>", 0, true), "<worksheet><sheetData/></worksheet>");
  // A row end before the sheet data is no row of it.
  EXPECT_EQ(xlsx::clip_sheet_xml("<worksheet><x></row><sheetData><row>", 0, true),
            "<worksheet><sheetData/></worksheet>");
  EXPECT_EQ(xlsx::clip_sheet_xml("<worksheet><sheetData/></worksheet>", 0, false), "<worksheet><sheetData/></worksheet>");

  // Longer than the budget can use: cut at the last row end inside the
  // limit, even when the whole text was read.
  std::string long_sheet = "<worksheet><sheetData>";
  while (long_sheet.size() < 300000) long_sheet += "<row><c><v>1</v></c></row>";
  long_sheet += "</sheetData></worksheet>";
  const std::string clipped = xlsx::clip_sheet_xml(long_sheet, 0, false);
  EXPECT_LE(clipped.size(), 262144u + 40);
  EXPECT_TRUE(clipped.ends_with("</row></sheetData></worksheet>"));
  EXPECT_EQ(xlsx::clip_sheet_xml(long_sheet, 10000, false), long_sheet);
}

TEST(Xlsx, CancelledBeforeASheet) {
  Book book;
  book.sheets.emplace_back("S", worksheet(row(inline_cell("A1", "x"))));
  EXPECT_EQ(extract(book.parts(), std::nullopt, /*cancelled=*/true), "cancelled");
}

TEST(Xlsx, AWorksheetNamedAgainIsShownOnce) {
  Book book;
  book.sheets.emplace_back("A", worksheet(row(inline_cell("A1", "a"))));
  book.sheets.emplace_back("B", worksheet(row(inline_cell("A1", "b"))));
  Parts parts = book.parts();
  // A third entry with A's relationship id, a fourth with another id for A's part.
  for (auto& [name, content] : parts) {
    if (name == "xl/workbook.xml") {
      content.insert(content.find("</sheets>"), "<sheet name=\"Again\" r:id=\"rId10\"/><sheet name=\"Alias\" r:id=\"x\"/>");
    }
    if (name == "xl/_rels/workbook.xml.rels") {
      content.insert(content.find("</Relationships>"), "<Relationship Id=\"x\" Type=\"" + std::string(kRelNs) +
                                                           "worksheet\" Target=\"worksheets/sheet2.xml\"/>");
    }
  }
  EXPECT_EQ(extract(parts), "# A\na\n\n# B\nb");
}

// Once the text holds more than the answer keeps, reading stops, and the
// answer cut there is the one the whole text gives. Whether any sheet holds
// data decides the note in front of a picture-only workbook, so until a cell
// with data is seen the sheets are still read.
TEST(Xlsx, StopsPastTheAnswersCutWithTheSameAnswer) {
  std::string rows;
  for (int i = 0; i < 40; ++i) {
    rows += row(inline_cell("A1", "row" + std::to_string(i)) + inline_cell("C1", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
  }
  Book long_sheets;
  long_sheets.sheets.emplace_back("First", worksheet(rows));
  long_sheets.sheets.emplace_back("Second", worksheet(rows));
  // The master comes after the rows that need it: the sheet is read again.
  Book late_master;
  late_master.sheets.emplace_back(
      "F", worksheet("<row><c r=\"C1\"><f t=\"shared\" si=\"0\"/></c></row>" + rows +
                     "<row><c r=\"C2\"><f t=\"shared\" ref=\"C1:C3\" si=\"0\">A2+B2</f></c></row>"));
  late_master.sheets.emplace_back("Next", worksheet(rows));
  const Book books[] = {long_sheets, late_master, picture_book({2, 1}, false), picture_book({1, 0}, true)};
  for (const Book& book : books) {
    const Parts parts = book.parts();
    for (const std::optional<uint64_t> max_chars : {std::optional<uint64_t>(), std::optional<uint64_t>(40)}) {
      const std::string whole = extract_within(parts, TextBudget{max_chars, std::nullopt});
      for (const uint64_t cut : {0, 1, 7, 30, 100, 400, 5000}) {
        SCOPED_TRACE(whole.substr(0, 20) + ", max_chars " + std::to_string(max_chars.value_or(0)) + ", cut " +
                     std::to_string(cut));
        const std::string text = extract_within(parts, TextBudget{max_chars, cut});
        EXPECT_EQ(truncate_utf16_units(text, cut), truncate_utf16_units(whole, cut));
        EXPECT_LE(text.size(), whole.size());
      }
    }
  }
  // It stops early, and the second sheet is never read.
  EXPECT_EQ(extract_within(long_sheets.parts(), TextBudget{std::nullopt, 12}),
            "# First\nrow0 |  | \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_TRUE(extract_within(picture_book({2, 1}, false).parts(), TextBudget{std::nullopt, 1}).ends_with("\n\n# P0"));
}

// One shared string or one shared formula in every cell is written only up
// to the fixed multiple of the bytes read; a row that passes it is cut.
TEST(Xlsx, RepeatedTextStopsAtTheInputBound) {
  std::string long_text;
  while (long_text.size() < 65536) long_text += "\xC3\xA9";
  std::string one_row;
  std::string many_rows;
  std::string master = "<row><c r=\"A1\"><f t=\"shared\" si=\"0\">B1";
  while (master.size() < 65536) master += "+\xC3\xA9\" \"B1";
  master += "</f></c></row>";
  std::string dependents = master;
  for (int i = 0; i < 400; ++i) {
    one_row += "<c t=\"s\"><v>0</v></c>";
    many_rows += row("<c t=\"s\"><v>0</v></c>");
    dependents += row("<c r=\"A" + std::to_string(i + 2) + "\"><f t=\"shared\" si=\"0\"/></c>");
  }
  for (const std::string& sheet_rows : {row(one_row), many_rows, dependents}) {
    Book book;
    book.shared_strings = "<sst><si><t>" + long_text + "</t></si></sst>";
    book.sheets.emplace_back("S", worksheet(sheet_rows));
    const Parts parts = book.parts();
    const size_t bound = kTextBytesPerInputByte * inflated_size(parts) + kTextAllowanceBytes;
    const std::string text = extract(parts);
    EXPECT_LE(text.size(), bound);
    EXPECT_GT(text.size(), bound - 2 * 65536);  // the bound stopped it, nothing before
    EXPECT_TRUE(text.starts_with("# S\n\xC3\xA9") || text.starts_with("# S\n=B1")) << text.substr(0, 10);
    EXPECT_TRUE(is_valid_utf8(text));
  }
}

// The text of a corpus workbook, or "error: {message}".
std::string extract_corpus(const std::string& name, std::optional<uint64_t> max_chars = std::nullopt) {
  auto opened = File::open_read(corpus_path(name));
  if (!opened) return "error: cannot open " + name;
  auto archive = open_and_verify(std::move(opened.value()), ZipLimits{}, CancelFlag(false));
  if (!archive) return "error: " + archive.error().message();
  auto text = extract_xlsx(archive.value(), TextBudget{max_chars, std::nullopt}, CancelFlag(false));
  if (!text) return "error: " + text.error().message();
  return text.value();
}

TEST(Xlsx, CorpusWorkbooksGiveTheirPhrases) {
  std::map<std::string, ManifestEntry> listed;
  for (ManifestEntry& entry : corpus_manifest("xlsx/")) listed.emplace(entry.path, std::move(entry));
  ASSERT_FALSE(listed.empty());
  size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(corpus_path("xlsx"))) {
    const std::string name = "xlsx/" + item.path().filename().string();
    ++files;
    const std::string text = extract_corpus(name);
    ASSERT_FALSE(text.starts_with("error: ")) << name << ": " << text;
    auto found = listed.find(name);
    if (found == listed.end()) continue;
    for (const std::string& phrase : found->second.verified_phrases) {
      EXPECT_NE(text.find(phrase), std::string::npos) << name << " lacks «" << phrase << "»";
    }
    for (const std::string& phrase : found->second.absent_phrases) {
      EXPECT_EQ(text.find(phrase), std::string::npos) << name << " holds «" << phrase << "»";
    }
  }
  EXPECT_GE(files, listed.size());
}

// What corpus sheets show: one line end where the cell holds one, numbers
// as their shortest spelling, the text of a drawing's text box.
TEST(Xlsx, CorpusWorkbooksShowWhatTheSheetShows) {
  struct Phrase {
    std::string_view path;
    std::string_view phrase;
    bool present;
  };
  const Phrase phrases[] = {
      {"xlsx/has_x000D_.xlsx", "# Sheet1\nABC\r\nDEF", true},
      {"xlsx/has_x000D_.xlsx", "\r\r", false},
      {"xlsx/richtext-namespaced.xlsx", "inline string\nLine 2\nLine 3 |", true},
      {"xlsx/richtext-namespaced.xlsx", "\r", false},
      {"xlsx/testEXCEL.xlsx", "Service Release 1.\n", true},
      {"xlsx/issue_174.xlsx", "| 1.5 | 1 | 1.201 | Nothing SPL", true},
      {"xlsx/issue_174.xlsx", "1.2010000000000001", false},
      {"xlsx/pivots.xlsx", "yellow | 6.255519999999999 | 8.333333333333334", true},
      {"xlsx/testEXCEL-formats.xlsx", "Percentage (0.025) | 2.5E-2 | 2.5E-2\n", true},
      {"xlsx/testEXCEL-formats.xlsx", "Custom Number: | 19.99\n", true},
      {"xlsx/table-multiple.xlsx", "3 | 0.55\n", true},
      {"xlsx/PerformanceArabic.xlsx", "Average Amount | 4456.37037037037\n", true},
      {"xlsx/testEXCEL_textbox.xlsx", "# Sheet1\nthis is some autoshape text\n\n# Sheet2", true},
      {"xlsx/testEXCEL_textbox.xlsx", "[No extractable text", false},
      {"xlsx/testEXCEL_textbox.xlsx", "[image-only sheet", false},
  };
  for (const Phrase& p : phrases) {
    const std::string text = extract_corpus(std::string(p.path));
    EXPECT_EQ(text.find(p.phrase) != std::string::npos, p.present) << p.path << ": «" << p.phrase << "»\n" << text;
  }
}

}  // namespace
