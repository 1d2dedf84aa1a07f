#pragma once
// What one worksheet cell contributes to the text: strings looked up and
// their escapes decoded, booleans as TRUE and FALSE, a formula without a
// cached value as the formula, and numbers under a date, time or elapsed-time
// format as ISO-style dates and clock times. Every other value is the text
// the file stores, except that a number spelled with more digits than its
// value needs is written in its shortest form.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/common/xml_util.hpp"
#include "platform/xml_pull.hpp"

namespace tessel::xlsx {

enum class ElapsedUnit : uint8_t { None, Hours, Minutes, Seconds };
// Whether minutes follow the hours of an elapsed format led by hours;
// NotApplicable everywhere else (and rendered like Yes).
enum class ElapsedMinutes : uint8_t { No, Yes, NotApplicable };

// The classification of one number format.
struct DateTimeFormat {
  bool has_date = false;
  bool has_time = false;
  bool has_seconds = false;
  bool elapsed = false;  // a bracketed [h], [m] or [s] unit, and no date
  ElapsedMinutes elapsed_minutes = ElapsedMinutes::NotApplicable;
  ElapsedUnit elapsed_unit = ElapsedUnit::None;

  bool operator==(const DateTimeFormat&) const = default;
};

// Absent when the code is not a date or time format. Only the first section
// (up to ";") counts.
std::optional<DateTimeFormat> classify_format_code(std::string_view code);

// The built-in format ids that need no definition in the styles part.
std::optional<DateTimeFormat> builtin_format(int64_t id);

// Cell-format index (position among the "xf" children of "cellXfs") to its
// date or time format; indices of other formats hold nothing.
class StyleMap {
 public:
  const DateTimeFormat* find(uint64_t index) const {
    return index < formats_.size() && formats_[index] ? &*formats_[index] : nullptr;
  }
  bool empty() const { return formats_.empty(); }

 private:
  friend StyleMap build_style_map(std::string_view styles_xml);
  std::vector<std::optional<DateTimeFormat>> formats_;
};

// From the text of the styles part; damaged XML keeps what was read.
StyleMap build_style_map(std::string_view styles_xml);

// The master of a shared-formula group: its formula and the cell it sits in.
struct SharedFormula {
  std::string formula;
  std::optional<std::string> anchor;
};
using SharedFormulaMap = std::unordered_map<std::string, SharedFormula>;

// What a cell lookup needs besides the cell.
struct CellContext {
  const std::vector<std::string>& shared_strings;
  const StyleMap& styles;
  bool date1904 = false;
  const SharedFormulaMap& shared_formulas;
};

// The pieces of a "c" element that decide its text: its "t", "s" and "r"
// attributes, the text content of its first "v" child, of its first "f"
// child (with that child's "si" attribute), and the string of its first "is"
// child. Streaming readers fill it from events, extract_cell_text from a tree.
// The attributes are views into the tag (or the reader's decoded copies),
// which outlive the cell's reading: a cell's few attribute bytes are never
// copied.
struct CellParts {
  std::string_view type;
  std::string_view style;
  std::string_view ref;
  bool has_ref = false;
  std::string value;
  bool has_formula = false;
  std::string formula;
  bool has_formula_group = false;
  std::string formula_group;  // the "si" attribute of the formula
  std::string inline_string;
  bool has_inline_string = false;

  void clear();
};

CellParts cell_parts(const XmlElement& cell);
std::string cell_text(const CellParts& cell, const CellContext& context);
// The same text written into `out` (its storage reused), cut to at most
// `max_bytes` on a character boundary; a shared string or a shared formula
// is copied only as far as it fits.
void write_cell_text(std::string& out, const CellParts& cell, const CellContext& context,
                     size_t max_bytes = SIZE_MAX);

// The text of one "c" element.
std::string extract_cell_text(const XmlElement& cell, const CellContext& context);

// The group id whose master decides this cell's text (a dependent cell of a
// shared formula without a cached value), or nothing.
std::optional<std::string_view> shared_formula_dependency(const CellParts& cell);
// Records the cell as its group's master when it is one (a formula with a
// group id and a text); gives the group id it recorded.
std::optional<std::string_view> record_shared_formula_master(const CellParts& cell, SharedFormulaMap& masters);

// The text of an "si" or "is" element: its "t" children and the "t"
// children of its rich-text runs, escapes decoded; phonetic runs left out.
std::string shared_string_text(const XmlElement& item);

// Reads the text of an "si" or "is" element from the parser's events, as
// shared_string_text reads it from a tree. Levels count from the item's
// children (1).
class StringItemReader {
 public:
  void start();
  void open(std::string_view local, size_t level);
  void close(size_t level);
  void text(const XmlEvent& ev);
  std::string& item_text() { return out_; }

 private:
  enum class Part : uint8_t { None, Text, Run, Other };
  Part part_ = Part::None;
  bool collecting_ = false;
  size_t collect_level_ = 0;
  std::string text_;
  std::string out_;
};

// The shared strings of a workbook: shared_string_text of each "si" child of
// the first top-level "sst" element, read from the parser's events (a shared
// strings part can be hundreds of MB; its tree would be several times that).
std::vector<std::string> read_shared_strings(std::string_view xml);

// A stored number spelled with more significant digits than its double needs
// ("1.2010000000000001", "2.5000000000000001E-2"), written with the fewest
// digits that read back to the same double, in the stored notation: fixed
// stays fixed ("1.201"), an exponent stays an exponent ("2.5E-2", the marker,
// an explicit "+" and the exponent's width kept). Nothing for every other
// text: already shortest, zero (negative zero included), out of range, or
// not a plain decimal (white space around it, "inf").
std::optional<std::string> shortest_number_text(std::string_view stored);

// "_xHHHH_" escapes replaced by their characters (surrogates stay written).
std::string decode_xlsx_escapes(std::string_view text);

// A serial number rendered with a date or time format; absent when the
// serial has no date that the format needs, or is out of range.
std::optional<std::string> render_serial(double serial, const DateTimeFormat& format, bool date1904);
// The same, appended to `out`; false (and `out` unchanged) when there is none.
bool append_rendered_serial(std::string& out, double serial, const DateTimeFormat& format, bool date1904);

}  // namespace tessel::xlsx
