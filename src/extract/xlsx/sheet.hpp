#pragma once
// The pieces of the workbook walk that work on one worksheet: the cut of a
// partly read sheet, its rows read from parser events, the row line, and the
// pictures of a sheet's drawing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/common/xml_util.hpp"
#include "extract/xlsx/cells.hpp"
#include "platform/zip_gate.hpp"

namespace tessel::xlsx {

// How many bytes of a worksheet a budget of `remaining_units` can use:
// remaining × 8 + 262144, saturating.
uint64_t sheet_read_limit(uint64_t remaining_units);

// The bytes of a worksheet worth parsing for a budget of `remaining_units`:
// a sheet read only partly (`truncated`), or longer than the budget can use,
// is cut after its last complete row and closed again, so that a huge sheet
// never becomes a huge tree.
std::string clip_sheet_xml(std::string text, uint64_t remaining_units, bool truncated);

// What a worksheet's cells are read with.
struct SheetInputs {
  const std::vector<std::string>& shared_strings;
  const StyleMap& styles;
  bool date1904 = false;
};

// The rows of one worksheet: the "row" children of the first "sheetData"
// child of its first top-level "worksheet" element.
struct SheetRows {
  std::string lines;   // each row's line, each led by "\n" (when collected here)
  uint64_t units = 0;  // each line's UTF-16 units plus 1, saturating; counted only against a stop
  bool has_data = false;  // some cell text is not blank
  // The start tag of the worksheet's first "drawing" child; empty when none.
  std::string drawing_tag;
};

// Takes a sheet's row lines as they are read, so that the text is bounded
// while it grows and a huge sheet stops part of the way through.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Bytes of text that may still be written; the cells of a row are cut to
  // it while the row is built.
  virtual uint64_t room() const = 0;
  // One finished row line (without its line end); `sheet_has_data`: some
  // cell of this sheet read so far is not blank.
  virtual void add_row(std::string_view line, bool sheet_has_data) = 0;
  // No further row is wanted.
  virtual bool stopped() const = 0;
  // Forgets the rows added for this sheet: they are read again.
  virtual void drop_rows() = 0;
};

// Reads the rows straight from the parser's events, as a lenient parse of the
// whole text would give them (damage ends the rows; what was read stands),
// but without building the tree, and hands each row line to `sink` as it is
// read. Rows stop after the one that brings `units` to `stop_units` or more,
// or once the sink has stopped. Shared formulas are resolved against the
// last master of each group in the whole sheet.
SheetRows read_sheet_rows(std::string_view xml, const SheetInputs& inputs, std::optional<uint64_t> stop_units,
                          RowSink& sink);
// The same, with the lines collected in `lines`.
SheetRows read_sheet_rows(std::string_view xml, const SheetInputs& inputs, std::optional<uint64_t> stop_units);

// The column slots of one row. Only the slots that hold texts are stored
// (ordered by column), so a cell far to the right costs nothing for the
// absent slots before it. Slots and their texts keep their storage from row
// to row.
class RowSlots {
 public:
  void clear() {
    used_ = 0;
    count_ = 0;
  }
  // A buffer to write the next cell's text into before placing it.
  std::string& scratch() { return scratch_; }
  // Places `text` (taking its contents) at `column`, or, absent, in the slot
  // right after the last one.
  void place(std::optional<uint64_t> column, std::string& text);
  void place(std::optional<uint64_t> column, std::string&& text) { place(column, text); }
  // Absent slots give one empty cell each; a slot's texts come last placed
  // first.
  void write_line(std::string& out) const;

 private:
  struct Slot {
    uint64_t column = 0;
    std::string first;
    std::vector<std::string> more;
  };
  size_t lower(uint64_t column) const;
  Slot& add_slot(size_t at, uint64_t column);

  std::vector<Slot> slots_;  // the first used_ are this row's
  size_t used_ = 0;
  uint64_t count_ = 0;
  std::string scratch_;
};

// The column of a cell's "r" attribute: its leading letters, when they name
// a column of the sheet.
std::optional<uint64_t> cell_column(const CellParts& cell);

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
