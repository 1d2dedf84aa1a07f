// The workbook walk over packages whose worksheet part is the fuzzer's bytes
// (the same bytes also serve as the shared strings and the styles), with and
// without a budget. Also checks what the walk relies on: the rows found by the
// layout scan and parsed a few at a time are the very rows a parse of the
// whole sheet gives.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/xlsx/sheet.hpp"
#include "extract/xlsx/tree.hpp"
#include "extract/xlsx/xlsx.hpp"
#include "support/xml_dump.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"
#include "zip_gate.hpp"

using namespace tessel;

namespace {

constexpr std::string_view kWorkbook =
    "<workbook xmlns:r=\"r\"><workbookPr date1904=\"0\"/><sheets><sheet name=\"S_x0041_\" r:id=\"rId1\"/>"
    "<sheet name=\"T\" r:id=\"rId1\"/></sheets></workbook>";
constexpr std::string_view kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/></Relationships>";
constexpr std::string_view kSheetRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
    "Target=\"../drawings/drawing1.xml\"/></Relationships>";

std::vector<std::string> rows_of_whole_sheet(std::string_view xml) {
  std::vector<std::string> rows;
  const auto doc = parse_xml_tree(xml, /*strict=*/false);
  const XmlElement* sheet = doc ? xlsx::first_top_level(doc.value(), "worksheet") : nullptr;
  const XmlElement* data = sheet ? sheet->first_child_local("sheetData") : nullptr;
  if (!data) return rows;
  xlsx::for_each_child_named(*data, "row", [&](const XmlElement& row) { test::dump_element(row, rows.emplace_back()); });
  return rows;
}

std::vector<std::string> rows_by_layout(std::string_view xml, size_t batch) {
  std::vector<std::string> rows;
  const xlsx::SheetLayout layout = xlsx::scan_sheet_layout(xml);
  for (size_t first = 0; first < layout.rows.size(); first += batch) {
    const size_t last = std::min(layout.rows.size(), first + batch);
    const auto begin = layout.rows[first].begin;
    const auto doc = parse_xml_tree(xml.substr(begin, layout.rows[last - 1].end - begin), /*strict=*/false);
    for (const XmlElement& row : doc.value().elements()) {
      if (row.local_name() == "row") test::dump_element(row, rows.emplace_back());
    }
  }
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view part(reinterpret_cast<const char*>(data), size);
  if (rows_of_whole_sheet(part) != rows_by_layout(part, size > 0 ? data[0] % 4 + 1 : 1)) __builtin_trap();

  test::ZipWriter writer;
  writer.add_stored("xl/workbook.xml", kWorkbook);
  writer.add_stored("xl/_rels/workbook.xml.rels", kWorkbookRels);
  writer.add_stored("xl/worksheets/sheet1.xml", part);
  writer.add_stored("xl/worksheets/_rels/sheet1.xml.rels", kSheetRels);
  writer.add_stored("xl/drawings/drawing1.xml", part);
  writer.add_stored("xl/sharedStrings.xml", part);
  writer.add_stored("xl/styles.xml", part);
  const std::string archive_bytes = writer.finish();
  const std::optional<uint64_t> budgets[] = {std::nullopt, size > 0 ? std::optional<uint64_t>(data[0] % 64 + 1) : 1};
  for (const auto& budget : budgets) {
    const CancelFlag cancel(false);
    auto archive = open_and_verify(test::file_with_bytes(archive_bytes), ZipLimits{}, cancel);
    if (!archive) return 0;
    auto text = extract_xlsx(archive.value(), budget, cancel);
    if (text && !is_valid_utf8(text.value())) __builtin_trap();
  }
  return 0;
}
