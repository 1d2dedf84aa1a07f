// The workbook walk over packages whose worksheet parts are the fuzzer's
// bytes (the same bytes also serve as the shared strings, the styles and the
// drawing), with and without a budget. The text keeps to the bound on text
// per input byte, and stopping past the answer's cut gives the answer the
// whole text gives. Also checks what the walk relies on: the rows read
// straight from the parser's events are the rows a lenient tree of the whole
// sheet gives, cell for cell, and so are the shared strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/common/read_budget.hpp"
#include "extract/xlsx/cells.hpp"
#include "extract/xlsx/sheet.hpp"
#include "extract/xlsx/tree.hpp"
#include "extract/xlsx/xlsx.hpp"
#include "support/hostile.hpp"
#include "support/xml_dump.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"
#include "platform/zip_gate.hpp"

using namespace tessel;

namespace {

constexpr std::string_view kWorkbook =
    "<workbook xmlns:r=\"r\"><workbookPr date1904=\"0\"/><sheets><sheet name=\"S_x0041_\" r:id=\"rId1\"/>"
    "<sheet name=\"T\" r:id=\"rId2\"/><sheet name=\"Again\" r:id=\"rId1\"/></sheets></workbook>";
constexpr std::string_view kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet2.xml\"/></Relationships>";
constexpr std::string_view kSheetRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing\" "
    "Target=\"../drawings/drawing1.xml\"/></Relationships>";

// The rows as the walk's definition gives them: one lenient tree of the
// whole sheet, the shared-formula masters of all its rows first, then the
// cells of each row.
xlsx::SheetRows rows_from_tree(std::string_view xml, const xlsx::SheetInputs& inputs,
                               std::optional<uint64_t> stop_units) {
  xlsx::SheetRows rows;
  const auto doc = parse_xml_tree(xml, /*strict=*/false);
  const XmlElement* sheet = first_root_local(doc.value(), "worksheet");
  if (!sheet) return rows;
  if (const XmlElement* drawing = sheet->first_child_local("drawing")) test::dump_element(*drawing, rows.drawing_tag);
  const XmlElement* data = sheet->first_child_local("sheetData");
  if (!data) return rows;
  xlsx::SharedFormulaMap masters;
  for_each_child_named(*data, "row", [&](const XmlElement& row) {
    for_each_child_named(row, "c", [&](const XmlElement& cell) {
      xlsx::record_shared_formula_master(xlsx::cell_parts(cell), masters);
    });
  });
  const xlsx::CellContext context{inputs.shared_strings, inputs.styles, inputs.date1904, masters};
  bool stopped = false;
  for_each_child_named(*data, "row", [&](const XmlElement& row) {
    if (stopped) return;
    xlsx::RowSlots slots;
    for_each_child_named(row, "c", [&](const XmlElement& cell) {
      std::string text = xlsx::extract_cell_text(cell, context);
      if (!xlsx::trim(text).empty()) rows.has_data = true;
      slots.place(xlsx::cell_column(xlsx::cell_parts(cell)), std::move(text));
    });
    rows.lines += '\n';
    const size_t start = rows.lines.size();
    slots.write_line(rows.lines);
    rows.units += utf16_length(std::string_view(rows.lines).substr(start)) + 1;
    if (stop_units && rows.units >= *stop_units) stopped = true;
  });
  return rows;
}

// The drawing start tag as the tree reads it.
std::string drawing_of(const std::string& tag) {
  std::string out;
  const auto doc = parse_xml_tree(tag, /*strict=*/false);
  if (const XmlElement* drawing = doc ? first_root_local(doc.value(), "drawing") : nullptr) {
    // Only the attributes are read from it: compare the element alone.
    std::string full;
    test::dump_element(*drawing, full);
    out = full.substr(0, full.find('('));
  }
  return out;
}

void check_rows_match_tree(std::string_view xml, std::optional<uint64_t> stop_units) {
  const std::vector<std::string> strings = {"zero", "one"};
  const xlsx::StyleMap styles = xlsx::build_style_map(
      "<styleSheet><cellXfs><xf/><xf numFmtId=\"14\"/><xf numFmtId=\"46\"/></cellXfs></styleSheet>");
  const xlsx::SheetInputs inputs{strings, styles, false};
  const xlsx::SheetRows streamed = xlsx::read_sheet_rows(xml, inputs, stop_units);
  const xlsx::SheetRows tree = rows_from_tree(xml, inputs, stop_units);
  // Units are counted only against a stop.
  const bool units_differ = stop_units && streamed.units != tree.units;
  if (streamed.lines != tree.lines || units_differ || streamed.has_data != tree.has_data) {
    __builtin_trap();
  }
  const std::string tree_drawing = tree.drawing_tag.substr(0, tree.drawing_tag.find('('));
  if (drawing_of(streamed.drawing_tag) != tree_drawing) __builtin_trap();
}

// The shared strings read from events are those of a tree of the part.
void check_shared_strings_match_tree(std::string_view xml) {
  std::vector<std::string> tree;
  const auto doc = parse_xml_tree(xml, /*strict=*/false);
  if (const XmlElement* sst = first_root_local(doc.value(), "sst")) {
    for_each_child_named(*sst, "si", [&](const XmlElement& si) { tree.push_back(xlsx::shared_string_text(si)); });
  }
  if (xlsx::read_shared_strings(xml) != tree) __builtin_trap();
}

// The text of the workbook, checked for what every text must be; absent when
// the archive or the workbook is refused.
std::optional<std::string> extract(const std::string& archive_bytes, const TextBudget& budget) {
  const CancelFlag cancel(false);
  auto archive = test::open_zip(archive_bytes);
  if (!archive) return std::nullopt;
  auto text = extract_xlsx(archive.value(), budget, cancel);
  if (!text) return std::nullopt;
  if (!is_valid_utf8(text.value())) __builtin_trap();
  if (!test::text_within_input_bound(text.value().size(), test::inflated_bytes(archive.value()))) __builtin_trap();
  return std::move(text).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view part(reinterpret_cast<const char*>(data), size);
  check_shared_strings_match_tree(part);
  check_rows_match_tree(part, std::nullopt);
  check_rows_match_tree(part, size > 0 ? data[0] % 32 : 0);

  test::ZipWriter writer;
  writer.add_stored("xl/workbook.xml", kWorkbook);
  writer.add_stored("xl/_rels/workbook.xml.rels", kWorkbookRels);
  writer.add_stored("xl/worksheets/sheet1.xml", part);
  writer.add_stored("xl/worksheets/_rels/sheet1.xml.rels", kSheetRels);
  writer.add_stored("xl/worksheets/sheet2.xml", part);
  writer.add_stored("xl/worksheets/_rels/sheet2.xml.rels", kSheetRels);
  writer.add_stored("xl/drawings/drawing1.xml", part);
  writer.add_stored("xl/sharedStrings.xml", part);
  writer.add_stored("xl/styles.xml", part);
  const std::string archive_bytes = writer.finish();
  const std::optional<uint64_t> max_chars[] = {std::nullopt, size > 0 ? std::optional<uint64_t>(data[0] % 64 + 1) : 1};
  const uint64_t cut = size > 1 ? data[1] % 128 : 0;
  for (const auto& budget : max_chars) {
    const std::optional<std::string> whole = extract(archive_bytes, TextBudget{budget, std::nullopt});
    const std::optional<std::string> stopped = extract(archive_bytes, TextBudget{budget, cut});
    if (!whole || !stopped) continue;
    // Far below the bound (its fixed allowance alone), stopping past the cut
    // changes nothing the answer keeps.
    if (whole->size() + 4096 < kTextAllowanceBytes &&
        truncate_utf16_units(*whole, cut) != truncate_utf16_units(*stopped, cut)) {
      __builtin_trap();
    }
  }
  return 0;
}
