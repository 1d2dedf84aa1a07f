// One worksheet's helpers: the clip of a partly read sheet, row lines and the
// pictures of a drawing-only sheet.

#include "extract/xlsx/sheet.hpp"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "ascii.hpp"
#include "utf8.hpp"
#include "extract/xlsx/drawing.hpp"
#include "extract/xlsx/formula.hpp"
#include "extract/xlsx/tree.hpp"
#include "platform/xml_pull.hpp"
#include "saturating.hpp"

namespace tessel::xlsx {
namespace {

constexpr uint64_t kSheetSlack = 262144;

struct RowClose {
  size_t start = std::string::npos;  // of "</"
  size_t end = 0;                    // just after ">"
  std::string prefix;                // "x:" of "</x:row>"
};

RowClose last_row_close(std::string_view text) {
  RowClose found;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find("</", pos);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('>', open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, close - open - 2);
    if (name == "row" || name.ends_with(":row")) {
      found.start = open;
      found.end = close + 1;
      found.prefix = std::string(name.substr(0, name.size() - 3));
    }
    pos = close + 1;
  }
  return found;
}

size_t sheet_data_start(std::string_view text) {
  const size_t plain = text.find("<sheetData");
  if (plain != std::string_view::npos) return plain;
  const size_t prefixed = text.find(":sheetData");
  if (prefixed == std::string_view::npos) return std::string_view::npos;
  return text.rfind('<', prefixed);
}

}  // namespace

uint64_t sheet_read_limit(uint64_t remaining_units) {
  return saturating_add(saturating_mul(remaining_units, 8), kSheetSlack);
}

std::string clip_sheet_xml(std::string text, uint64_t remaining_units, bool truncated) {
  const uint64_t limit = sheet_read_limit(remaining_units);
  if (!truncated && text.size() <= limit) return text;

  size_t cut = static_cast<size_t>(std::min<uint64_t>(limit, text.size()));
  if (cut < text.size()) cut = utf8_cut_back(text, cut);
  const std::string_view searched = std::string_view(text).substr(0, cut);

  const RowClose row = last_row_close(searched);
  const size_t data = sheet_data_start(searched);
  if (row.start != std::string::npos && data != std::string_view::npos && row.start >= data) {
    text.resize(row.end);
    text += "</" + row.prefix + "sheetData></" + row.prefix + "worksheet>";
    return text;
  }
  if (truncated) return "<worksheet><sheetData/></worksheet>";
  return text;
}

namespace {

// Just after the '>' that ends the tag starting at or after `from`.
size_t tag_end(std::string_view xml, size_t from) {
  const size_t close = xml.find('>', from);
  return close == std::string_view::npos ? xml.size() : close + 1;
}

// Whether an attribute value reads as it is written: plain UTF-8, without
// a reference or a line end. A cell's values are nearly always a few ASCII
// bytes ("A1", "s", "3"), which one look at each byte settles.
bool attr_is_plain(std::string_view raw) {
  const bool plain_ascii = std::all_of(raw.begin(), raw.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '&' && c != '\r';
  });
  return plain_ascii || (xml_value_is_plain(raw) && is_valid_utf8(raw));
}

// An attribute value as the tree keeps it.
void assign_attr(std::string& out, std::string_view raw) {
  if (attr_is_plain(raw)) {
    out.assign(raw);
    return;
  }
  out = decode_attr_value(raw);
}

// The same as a view: the raw value itself, or its decoded copy in `storage`.
std::string_view attr_view(std::string& storage, std::string_view raw) {
  if (attr_is_plain(raw)) return raw;
  storage = decode_attr_value(raw);
  return storage;
}

// A value's text as append_event_text gives it. Values are nearly always
// printable ASCII ("3", "12.5"), which needs no repair and is taken whole.
void append_cell_text(std::string& out, const XmlEvent& ev) {
  const bool printable_ascii = ev.kind == XmlEventKind::Text && std::all_of(ev.value.begin(), ev.value.end(), [](char c) {
    return c >= 0x20 && c < 0x7F;
  });
  if (printable_ascii) {
    out.append(ev.value);
    return;
  }
  append_event_text(out, ev);
}

// Which first child of a cell is open.
enum class Open : uint8_t { None, Value, Formula, InlineString, Other };

// One pass over a worksheet's events. Element levels count from the
// worksheet (0): sheetData and drawing 1, rows 2, cells 3, a cell's children
// 4, an inline string's children 5, a run's children 6.
//
// Shared formulas: the first pass records each group's master as it comes
// and the groups that dependent cells looked up. Only when a group gets a
// master after a dependent looked it up (a master after its dependents, or
// a group given a second master) does a second pass run with the masters of
// the whole sheet.
class RowScan {
 public:
  enum class Masters { Collect, Fixed };

  RowScan(std::string_view xml, const SheetInputs& inputs, std::optional<uint64_t> stop_units, RowSink& sink,
          SharedFormulaMap masters, Masters mode)
      : xml_(xml),
        stop_units_(stop_units),
        sink_(sink),
        masters_(std::move(masters)),
        mode_(mode),
        context_{inputs.shared_strings, inputs.styles, inputs.date1904, masters_} {}

  void run() {
    if (sink_.stopped()) stop_writing();
    // Damage or the end of the text closes what is open, as a lenient parse does.
    scan_xml_elements(xml_, *this);
  }

  bool conflict() const { return conflict_; }
  SharedFormulaMap take_masters() && { return std::move(masters_); }
  SheetRows take_rows() && { return std::move(rows_); }

  void on_text(const XmlEvent& ev) {
    if (collect_) {
      append_cell_text(*collect_, ev);
    } else if (cell_child_ == Open::InlineString) {
      inline_.text(ev);
    }
  }
  bool done() const { return done_; }

 private:
  friend class XmlOpenClose<RowScan>;

  void collect(std::string& target, size_t level) {
    collect_ = &target;
    collect_level_ = level;
  }

  void open(const XmlEvent& ev, size_t level) {
    const std::string_view local = ev.local_name();
    if (!in_worksheet_) {
      if (level == 0 && local == "worksheet") in_worksheet_ = true;
      return;
    }
    switch (level) {
      case 1:
        if (local == "sheetData" && !seen_sheet_data_) {
          seen_sheet_data_ = true;
          in_sheet_data_ = true;
        } else if (local == "drawing" && rows_.drawing_tag.empty()) {
          const size_t after = static_cast<size_t>(ev.attr_region.data() - xml_.data()) + ev.attr_region.size();
          rows_.drawing_tag = std::string(xml_.substr(ev.offset, tag_end(xml_, after) - ev.offset));
        }
        return;
      case 2:
        if (in_sheet_data_ && local == "row") {
          in_row_ = true;
          slots_.clear();
          row_bytes_ = 0;
          row_full_ = false;
        }
        return;
      case 3:
        if (in_row_ && local == "c") open_cell(ev);
        return;
      case 4:
        if (in_cell_) open_cell_child(ev, local);
        return;
      default:
        if (cell_child_ == Open::InlineString) inline_.open(local, level - 4);
        return;
    }
  }

  void open_cell(const XmlEvent& ev) {
    in_cell_ = true;
    cell_.clear();
    seen_value_ = seen_formula_ = seen_inline_ = false;
    // Past the budget only masters matter: their attributes are read when
    // the cell turns out to hold a formula.
    cell_attrs_ = ev.attr_region;
    if (emitting_) read_cell_attrs();
  }

  void read_cell_attrs() {
    // Only the first of each key is read, so a repeat needs no check of its own.
    XmlAttrReader attrs(cell_attrs_, /*check_duplicates=*/false);
    XmlRawAttr a;
    bool type = false;
    bool style = false;
    while (attrs.next(a)) {
      if (a.status != XmlAttrStatus::Ok) continue;
      if (a.key == "t" && !type) {
        type = true;
        cell_.type = attr_view(decoded_type_, a.value);
      } else if (a.key == "s" && !style) {
        style = true;
        cell_.style = attr_view(decoded_style_, a.value);
      } else if (a.key == "r" && !cell_.has_ref) {
        cell_.has_ref = true;
        cell_.ref = attr_view(decoded_ref_, a.value);
      }
    }
  }

  void open_cell_child(const XmlEvent& ev, std::string_view local) {
    cell_child_ = Open::Other;
    if (!writing() && local != "f") return;
    if (local == "v" && !seen_value_) {
      seen_value_ = true;
      cell_child_ = Open::Value;
      collect(cell_.value, 4);
    } else if (local == "f" && !seen_formula_) {
      seen_formula_ = true;
      cell_child_ = Open::Formula;
      cell_.has_formula = true;
      if (const std::optional<std::string_view> si = ev.raw_attr("si")) {
        cell_.has_formula_group = true;
        assign_attr(cell_.formula_group, *si);
      }
      collect(cell_.formula, 4);
    } else if (local == "is" && !seen_inline_) {
      seen_inline_ = true;
      cell_child_ = Open::InlineString;
      cell_.has_inline_string = true;
      inline_.start();
    }
  }

  void close(size_t level) {
    if (!in_worksheet_) return;
    if (collect_ && level == collect_level_) collect_ = nullptr;
    switch (level) {
      case 0:
        in_worksheet_ = false;
        done_ = true;
        return;
      case 1:
        in_sheet_data_ = false;
        return;
      case 2:
        if (in_row_) close_row();
        return;
      case 3:
        if (in_cell_) close_cell();
        return;
      case 4:
        if (cell_child_ == Open::InlineString) cell_.inline_string.swap(inline_.item_text());
        cell_child_ = Open::None;
        return;
      default:
        if (cell_child_ == Open::InlineString) inline_.close(level - 4);
        return;
    }
  }

  // Cells are written until the row fills the room the sink has left.
  bool writing() const { return emitting_ && !row_full_; }

  void close_cell() {
    in_cell_ = false;
    if (!writing()) {
      if (mode_ == Masters::Collect && cell_.has_formula) {
        if (!emitting_) read_cell_attrs();
        note_master();
      }
      return;
    }
    if (mode_ == Masters::Collect) {
      if (const std::optional<std::string_view> group = shared_formula_dependency(cell_)) {
        if (looked_up_.find(std::string(*group)) == looked_up_.end()) looked_up_.emplace(*group);
      }
    }
    std::string& text = slots_.scratch();
    // The row's texts so far and this one stay within the room: a shared
    // string or formula used by every cell is copied only as far as it fits.
    const uint64_t room = sink_.room();
    const uint64_t left = room > row_bytes_ ? room - row_bytes_ : 0;
    write_cell_text(text, cell_, context_, static_cast<size_t>(std::min<uint64_t>(left, SIZE_MAX)));
    row_bytes_ += text.size();
    if (row_bytes_ >= room) row_full_ = true;
    if (!rows_.has_data && !trim(text).empty()) rows_.has_data = true;
    slots_.place(cell_column(cell_), text);
    if (mode_ == Masters::Collect) note_master();
  }

  // A master recorded for a group that a written cell already looked up
  // means the written text may be wrong: the sheet is read again.
  void note_master() {
    const std::optional<std::string_view> group = record_shared_formula_master(cell_, masters_);
    if (group && looked_up_.count(std::string(*group)) > 0) conflict_ = true;
  }

  void close_row() {
    in_row_ = false;
    if (!emitting_) return;
    line_.clear();
    slots_.write_line(line_);
    sink_.add_row(line_, rows_.has_data);
    // Units matter only against a stop.
    if (stop_units_) rows_.units = saturating_add(rows_.units, saturating_add(utf16_length(line_), 1));
    if ((stop_units_ && rows_.units >= *stop_units_) || sink_.stopped()) stop_writing();
  }

  void stop_writing() {
    emitting_ = false;
    // The rest of the sheet can still hold masters for the rows written.
    if (mode_ == Masters::Fixed) done_ = true;
  }

  std::string_view xml_;
  std::optional<uint64_t> stop_units_;
  RowSink& sink_;
  SharedFormulaMap masters_;
  Masters mode_;
  CellContext context_;
  SheetRows rows_;
  RowSlots slots_;
  std::string line_;
  uint64_t row_bytes_ = 0;  // the texts placed in this row
  bool row_full_ = false;
  CellParts cell_;
  // The cell's attributes that had to be decoded; cell_ views them.
  std::string decoded_type_;
  std::string decoded_style_;
  std::string decoded_ref_;
  std::string_view cell_attrs_;
  StringItemReader inline_;
  std::unordered_set<std::string> looked_up_;
  std::string* collect_ = nullptr;
  size_t collect_level_ = 0;
  Open cell_child_ = Open::None;
  bool in_worksheet_ = false;
  bool seen_sheet_data_ = false;
  bool in_sheet_data_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool seen_value_ = false;
  bool seen_formula_ = false;
  bool seen_inline_ = false;
  bool emitting_ = true;
  bool conflict_ = false;
  bool done_ = false;
};

// Lines kept in a string of their own, without a bound.
class LineCollector final : public RowSink {
 public:
  explicit LineCollector(std::string& lines) : lines_(lines) {}
  uint64_t room() const override { return UINT64_MAX; }
  void add_row(std::string_view line, bool /*sheet_has_data*/) override {
    lines_ += '\n';
    lines_ += line;
  }
  bool stopped() const override { return false; }
  void drop_rows() override { lines_.clear(); }

 private:
  std::string& lines_;
};

}  // namespace

SheetRows read_sheet_rows(std::string_view xml, const SheetInputs& inputs, std::optional<uint64_t> stop_units,
                          RowSink& sink) {
  RowScan first(xml, inputs, stop_units, sink, {}, RowScan::Masters::Collect);
  first.run();
  if (!first.conflict()) return std::move(first).take_rows();
  sink.drop_rows();
  RowScan second(xml, inputs, stop_units, sink, std::move(first).take_masters(), RowScan::Masters::Fixed);
  second.run();
  return std::move(second).take_rows();
}

SheetRows read_sheet_rows(std::string_view xml, const SheetInputs& inputs, std::optional<uint64_t> stop_units) {
  std::string lines;
  LineCollector sink(lines);
  SheetRows rows = read_sheet_rows(xml, inputs, stop_units, sink);
  rows.lines = std::move(lines);
  return rows;
}

std::optional<uint64_t> cell_column(const CellParts& cell) {
  if (!cell.has_ref) return std::nullopt;
  const std::string_view r = trim(cell.ref);
  // The leading letters as a column number, read in the one pass every cell
  // pays; a number past the last column only grows with more letters.
  uint64_t number = 0;
  for (size_t i = 0; i < r.size() && is_ascii_alpha(r[i]); ++i) {
    number = number * 26 + static_cast<uint64_t>(ascii_upper(r[i]) - 'A' + 1);
    if (number - 1 > kMaxColumn) return std::nullopt;
  }
  if (number == 0) return std::nullopt;
  return number - 1;
}

size_t RowSlots::lower(uint64_t column) const {
  const auto end = slots_.begin() + static_cast<ptrdiff_t>(used_);
  const auto it = std::lower_bound(slots_.begin(), end, column, [](const Slot& s, uint64_t c) { return s.column < c; });
  return static_cast<size_t>(it - slots_.begin());
}

RowSlots::Slot& RowSlots::add_slot(size_t at, uint64_t column) {
  if (used_ == slots_.size()) slots_.emplace_back();
  // The spare slot past the used ones moves to its place.
  std::rotate(slots_.begin() + static_cast<ptrdiff_t>(at), slots_.begin() + static_cast<ptrdiff_t>(used_),
              slots_.begin() + static_cast<ptrdiff_t>(used_) + 1);
  ++used_;
  Slot& slot = slots_[at];
  slot.column = column;
  slot.first.clear();
  slot.more.clear();
  return slot;
}

void RowSlots::place(std::optional<uint64_t> column, std::string& text) {
  const uint64_t index = column ? *column : count_;
  count_ = std::max(count_, index + 1);
  const size_t at = used_ > 0 && slots_[used_ - 1].column < index ? used_ : lower(index);
  if (at == used_ || slots_[at].column != index) {
    // An empty text alone in its slot writes what the absent slot writes (a
    // row of styled empty cells costs no slots).
    if (!text.empty()) add_slot(at, index).first.swap(text);
    return;
  }
  Slot& slot = slots_[at];
  std::string& last = slot.more.empty() ? slot.first : slot.more.back();
  if (last.empty()) {
    last.swap(text);
  } else {
    slot.more.push_back(std::move(text));
  }
}

void RowSlots::write_line(std::string& out) const {
  RowLine line(out);
  uint64_t next = 0;
  for (size_t i = 0; i < used_; ++i) {
    const Slot& s = slots_[i];
    line.add_empty(s.column - next);
    for (auto it = s.more.rbegin(); it != s.more.rend(); ++it) line.add(*it);
    line.add(s.first);
    next = s.column + 1;
  }
}

void RowLine::emit(std::string_view item) {
  if (!first_) out_ += " | ";
  out_ += item;
  first_ = false;
}

void RowLine::add(std::string_view text) {
  if (text.empty()) {
    ++pending_empty_;
    return;
  }
  if (pending_empty_ > 8) {
    emit("(" + std::to_string(pending_empty_) + " empty)");
  } else {
    for (uint64_t i = 0; i < pending_empty_; ++i) emit("");
  }
  pending_empty_ = 0;
  emit(text);
}

std::string join_row_cells(std::span<const std::string> cells) {
  std::string out;
  RowLine line(out);
  for (const std::string& cell : cells) line.add(cell);
  return out;
}

uint64_t count_elements_named(std::span<const XmlElement> elements, std::string_view local) {
  uint64_t count = 0;
  XmlWalk walk(elements);
  while (const XmlElement* element = walk.next_element()) {
    if (element->local_name() == local) ++count;
    walk.enter(*element);
  }
  return count;
}

ZipResult<uint64_t> count_drawing_pictures(const ZipArchive& archive, std::string_view worksheet,
                                           std::span<const XmlAttribute> drawing_attrs) {
  SheetDrawings drawings(archive);
  auto content = drawings.content(worksheet, drawing_attrs);
  if (!content) return content.take_error();
  return content.value() ? content.value()->pictures : 0;
}

}  // namespace tessel::xlsx
