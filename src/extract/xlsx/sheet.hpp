#pragma once
// The pieces of the workbook walk that work on one worksheet: the cut of a
// partly read sheet, the row line, and the pictures of a sheet's drawing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/common/xml_util.hpp"
#include "zip_gate.hpp"

namespace tessel::xlsx {

// How many bytes of a worksheet a budget of `remaining_units` can use:
// remaining × 8 + 262144, saturating.
uint64_t sheet_read_limit(uint64_t remaining_units);

// The bytes of a worksheet worth parsing for a budget of `remaining_units`:
// a sheet read only partly (`truncated`), or longer than the budget can use,
// is cut after its last complete row and closed again, so that a huge sheet
// never becomes a huge tree.
std::string clip_sheet_xml(std::string text, uint64_t remaining_units, bool truncated);

// Where the parts of a worksheet that the walk reads stand in its text: the
// "row" children of the first "sheetData" child of the first top-level
// "worksheet" element, and the start tag of that worksheet's first "drawing"
// child. Each row can then be parsed alone (a few at a time) into the very
// element a parse of the whole text would give, so a big sheet never becomes
// one big tree. Damaged XML ends the layout where a lenient parse would stop:
// a row still open there runs to the end of the text.
struct SheetLayout {
  struct Span {
    uint32_t begin = 0;
    uint32_t end = 0;
    std::string_view of(std::string_view text) const { return text.substr(begin, end - begin); }
  };
  bool has_worksheet = false;
  std::vector<Span> rows;
  // Rows holding an "f" start tag with an "si" attribute: the only rows
  // that can hold the master of a shared formula.
  std::vector<size_t> master_rows;
  std::optional<Span> drawing;
};

// The layout of a worksheet's text. Rows past 4 GiB are not recorded (an
// entry that large is refused by the archive limits long before).
SheetLayout scan_sheet_layout(std::string_view xml);

// Writes the cells of a row as its line at the end of `out`: cells joined by
// " | ", a run of more than eight empty cells written as one "({n} empty)"
// item, trailing empty cells dropped.
class RowLine {
 public:
  explicit RowLine(std::string& out) : out_(out) {}
  void add(std::string_view text);
  void add_empty(uint64_t count) { pending_empty_ += count; }

 private:
  void emit(std::string_view item);

  std::string& out_;
  uint64_t pending_empty_ = 0;
  bool first_ = true;
};

std::string join_row_cells(std::span<const std::string> cells);

// Elements with this local name among `elements` and all their descendants.
uint64_t count_elements_named(std::span<const XmlElement> elements, std::string_view local);

// The pictures in the drawing that a worksheet's "drawing" element names,
// found through the worksheet's relationships; 0 when nothing answers.
ZipResult<uint64_t> count_drawing_pictures(const ZipArchive& archive, std::string_view worksheet,
                                           std::span<const XmlAttribute> drawing_attrs);

}  // namespace tessel::xlsx
