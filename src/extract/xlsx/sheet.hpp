#pragma once
// The pieces of the workbook walk that work on one worksheet: the cut of a
// partly read sheet, the row line, and the pictures of a sheet's drawing.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "extract/xml_util.hpp"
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

// Collects the cells of a row into its line: cells joined by " | ", a run of
// more than eight empty cells written as one "({n} empty)" item, trailing
// empty cells dropped.
class RowLine {
 public:
  void add(std::string_view text);
  void add_empty(uint64_t count) { pending_empty_ += count; }
  std::string take() && { return std::move(line_); }

 private:
  void emit(std::string_view item);

  std::string line_;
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

// "{dir}/_rels/{file}.rels" for a part "{dir}/{file}".
std::string rels_path_of(std::string_view part);

}  // namespace tessel::xlsx
