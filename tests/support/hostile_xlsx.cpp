// Workbooks whose cells or sheet entries name one piece of text again and
// again: written out in full, each would be hundreds of times its file.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/hostile.hpp"
#include "support/repeated.hpp"
#include "support/zip_writer.hpp"

namespace tessel::test {
namespace {

constexpr std::string_view kRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
constexpr std::string_view kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string workbook_part(std::string_view sheets) {
  return "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
         std::string(sheets) + "</sheets></workbook>";
}

// The workbook's relationships: rId1 names the one worksheet, and the
// shared strings part is found by its type.
std::string workbook_rels() {
  return std::string(kRelationships) + "<Relationship Id=\"rId1\" Type=\"" + std::string(kRelType) +
         "worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + std::string(kRelType) +
         "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
}

std::string worksheet_part(std::string_view rows) {
  return "<worksheet><sheetData>" + std::string(rows) + "</sheetData></worksheet>";
}

HostileShape workbook_shape(std::string name, std::string_view sheets, const std::string& worksheet,
                            const std::string& shared_strings) {
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"xl/workbook.xml", workbook_part(sheets)},
      {"xl/_rels/workbook.xml.rels", workbook_rels()},
      {"xl/worksheets/sheet1.xml", worksheet},
      {"xl/sharedStrings.xml", shared_strings},
  };
  ZipWriter writer;
  size_t inflated = 0;
  for (const auto& [part, content] : parts) {
    writer.add(part, content);
    inflated += content.size();
  }
  return zip_shape(std::move(name), "xlsx", writer.finish(), inflated);
}

constexpr std::string_view kOneSheet = "<sheet name=\"S\" r:id=\"rId1\"/>";

// Rows of three cells, every cell naming shared string 0.
std::string cells_naming_string_zero(size_t cells) {
  std::string rows;
  for (size_t i = 0; i < cells; i += 3) {
    rows += "<row>";
    for (size_t j = i; j < i + 3 && j < cells; ++j) rows += "<c t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  return worksheet_part(rows);
}

std::string one_shared_string(std::string_view text) {
  return "<sst><si><t>" + std::string(text) + "</t></si></sst>";
}

// One long shared string in every cell.
HostileShape shared_string_everywhere(int scale) {
  const std::string text = repeated_to("", "fIdrLGOpeoNb", 4096 * static_cast<size_t>(scale));
  return workbook_shape("xlsx: one long shared string in every cell", kOneSheet,
                        cells_naming_string_zero(3000 * static_cast<size_t>(scale)), one_shared_string(text));
}

// The same with a string of spaces: no cell holds data, so every sheet is
// read to its end to learn whether the text needs the no-data note.
HostileShape blank_shared_string_everywhere(int scale) {
  const std::string text(4096 * static_cast<size_t>(scale), ' ');
  return workbook_shape("xlsx: one long blank shared string in every cell", kOneSheet,
                        cells_naming_string_zero(3000 * static_cast<size_t>(scale)), one_shared_string(text));
}

// A shared-formula master of many references, and dependents four to a row
// that each show it moved to their own cell.
HostileShape shared_formula_everywhere(int scale) {
  const std::string formula = repeated_to("B1", "+C$1*$D2", 4096 * static_cast<size_t>(scale));
  std::string rows = "<row><c r=\"A1\"><f t=\"shared\" si=\"0\">" + formula + "</f></c></row>";
  const size_t dependents = 2000 * static_cast<size_t>(scale);
  const char columns[] = {'E', 'F', 'G', 'H'};
  for (size_t i = 0; i < dependents; i += 4) {
    const std::string row_number = std::to_string(i / 4 + 2);
    rows += "<row>";
    for (const char column : columns) {
      rows += "<c r=\"" + std::string(1, column) + row_number + "\"><f t=\"shared\" si=\"0\"/></c>";
    }
    rows += "</row>";
  }
  return workbook_shape("xlsx: one shared formula moved into every cell", kOneSheet, worksheet_part(rows),
                        one_shared_string(""));
}

// Many sheet entries naming the one worksheet part.
HostileShape one_worksheet_listed_again_and_again(int scale) {
  std::string rows;
  for (int i = 0; rows.size() < 8192 * static_cast<size_t>(scale); ++i) {
    rows += "<row><c t=\"inlineStr\"><is><t>row " + std::to_string(i) + " of the sheet named again</t></is></c></row>";
  }
  std::string sheets;
  for (int i = 0; i < 2000 * scale; ++i) sheets += "<sheet name=\"S" + std::to_string(i) + "\" r:id=\"rId1\"/>";
  return workbook_shape("xlsx: one worksheet part named by every sheet entry", sheets, worksheet_part(rows),
                        one_shared_string(""));
}

}  // namespace

std::vector<HostileShape> hostile_xlsx(int scale) {
  std::vector<HostileShape> shapes;
  shapes.push_back(shared_string_everywhere(scale));
  shapes.push_back(blank_shared_string_everywhere(scale));
  shapes.push_back(shared_formula_everywhere(scale));
  shapes.push_back(one_worksheet_listed_again_and_again(scale));
  return shapes;
}

}  // namespace tessel::test
