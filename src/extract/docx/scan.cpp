// The event scan of one WordprocessingML part: paragraphs, runs, tables and
// notes become lines. No tree is built, and nothing here recurses on the
// document's nesting: open paragraphs and tables live on explicit stacks,
// and their texts in two buffers, so that closing a level moves no text.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "extract/docx/parts.hpp"
#include "extract/common/xml_names.hpp"
#include "extract/common/xml_util.hpp"
#include "platform/xml_pull.hpp"
#include "saturating.hpp"
#include "utf8.hpp"

namespace tessel::docx {
namespace {

// Tables nested deeper than this are read as part of the deepest cell kept:
// their paragraphs still count, each an item of that cell, so their text
// and the spaces between their paragraphs stay; only their rows and cells
// are no longer told apart. An open table costs a record of its own, which
// a part of nothing but opening tags could otherwise make every seven bytes.
constexpr size_t kMaxTableDepth = 64;

enum class Tag {
  Other,
  Skipped,
  P,
  R,
  T,
  Br,
  Tab,
  NoBreakHyphen,
  Sym,
  Vanish,
  DocPr,
  Picture,
  PStyle,
  OutlineLvl,
  NumPr,
  NumId,
  Tbl,
  Tr,
  Tc,
  Note,
};

struct NameTag {
  std::string_view name;
  Tag tag;
};

// Names after the "w:" prefix. Skipped ones hold no body text: deleted or
// moved-away text, field instructions, ruby text, earlier formatting of
// tracked changes and property blocks.
constexpr NameTag kWordTags[] = {
    {"p", Tag::P},
    {"r", Tag::R},
    {"t", Tag::T},
    {"br", Tag::Br},
    {"cr", Tag::Br},
    {"tab", Tag::Tab},
    {"ptab", Tag::Tab},
    {"noBreakHyphen", Tag::NoBreakHyphen},
    {"sym", Tag::Sym},
    {"vanish", Tag::Vanish},
    {"drawing", Tag::Picture},
    {"pict", Tag::Picture},
    {"pStyle", Tag::PStyle},
    {"outlineLvl", Tag::OutlineLvl},
    {"numPr", Tag::NumPr},
    {"numId", Tag::NumId},
    {"tbl", Tag::Tbl},
    {"tr", Tag::Tr},
    {"tc", Tag::Tc},
    {"footnote", Tag::Note},
    {"endnote", Tag::Note},
    {"del", Tag::Skipped},
    {"delText", Tag::Skipped},
    {"delInstrText", Tag::Skipped},
    {"moveFrom", Tag::Skipped},
    {"instrText", Tag::Skipped},
    {"rt", Tag::Skipped},
    {"rPrChange", Tag::Skipped},
    {"pPrChange", Tag::Skipped},
    {"tabs", Tag::Skipped},
    {"sectPr", Tag::Skipped},
    {"tblPr", Tag::Skipped},
    {"tblGrid", Tag::Skipped},
    {"trPr", Tag::Skipped},
    {"tcPr", Tag::Skipped},
};

// An open-addressing index over kWordTags, built at compile time: one slot
// probe and one comparison for most names instead of a walk over the list.
constexpr size_t kSlots = 128;

constexpr size_t slot_of(std::string_view name) {
  return (name.size() * 131 + static_cast<unsigned char>(name.front()) * 31 + static_cast<unsigned char>(name.back())) %
         kSlots;
}

constexpr auto kWordIndex = [] {
  std::array<NameTag, kSlots> slots{};
  for (const NameTag& entry : kWordTags) {
    size_t i = slot_of(entry.name);
    while (!slots[i].name.empty()) i = (i + 1) % kSlots;
    slots[i] = entry;
  }
  return slots;
}();

Tag word_tag(std::string_view local) {
  size_t i = slot_of(local);
  for (size_t probes = 0; probes < kSlots; ++probes, i = (i + 1) % kSlots) {
    if (kWordIndex[i].name.empty()) return Tag::Other;
    if (kWordIndex[i].name == local) return kWordIndex[i].tag;
  }
  return Tag::Other;
}

Tag classify(std::string_view name) {
  if (name.size() > 2 && name[0] == 'w' && name[1] == ':') return word_tag(name.substr(2));
  if (name == "wp:docPr") return Tag::DocPr;
  if (name == "mc:Fallback") return Tag::Skipped;
  return Tag::Other;
}

bool is_one_digit(const std::optional<std::string>& value) {
  return value && value->size() == 1 && (*value)[0] >= '0' && (*value)[0] <= '9';
}

// Outline level d makes a heading of level d + 1; level 9 is body text.
unsigned heading_from_outline(char digit) {
  const unsigned d = static_cast<unsigned>(digit - '0');
  return d == 9 ? 0 : d + 1;
}

// "w:sym": exactly four hexadecimal digits naming a Unicode scalar value.
std::optional<char32_t> symbol_char(const std::optional<std::string>& value) {
  if (!value || value->size() != 4) return std::nullopt;
  unsigned code = 0;
  const char* first = value->data();
  const char* last = first + value->size();
  auto [end, ec] = std::from_chars(first, last, code, 16);
  if (ec != std::errc() || end != last) return std::nullopt;
  if (code >= 0xD800 && code <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(code);
}

bool is_off_value(const std::optional<std::string>& value) {
  return value && (*value == "false" || *value == "off" || *value == "0");
}

// The open paragraphs. Their texts are kept end to end in one string, the
// innermost last, so the top paragraph's text is always the string's tail:
// text goes to it by appending, and closing it cuts the tail off. One small
// record per level is all nesting costs, however deep it goes.
class ParaStack {
 public:
  struct Open {
    uint64_t start : 59;  // where its text begins
    uint64_t heading : 4;
    uint64_t is_list : 1;
  };

  bool empty() const { return open_.empty(); }
  size_t size() const { return open_.size(); }
  void push() { open_.push_back(Open{text_.size(), 0, 0}); }
  Open& top() { return open_.back(); }
  // Appending here appends to the top paragraph.
  std::string& text() { return text_; }
  std::string_view top_text() const { return std::string_view(text_).substr(open_.back().start); }
  void pop() {
    text_.resize(open_.back().start);
    open_.pop_back();
  }
  // Forgets the paragraphs opened after the first `count`.
  void drop_to(size_t count) {
    if (count >= open_.size()) return;
    text_.resize(open_[count].start);
    open_.resize(count);
  }

 private:
  std::string text_;
  std::deque<Open> open_;  // grows by blocks: a deep nest is never copied to grow
};

// Where a table's finished rows go when it closes: into the cell of the
// table around it (joined by spaces), into the open note (likewise), or out
// as lines of their own.
enum class RowsTo : uint8_t { Cell, Note, Lines };

// An open table. All open tables keep their text in the scan's one table
// buffer, each from `begin` on: its finished rows, then its open row, then
// its open cell (after the " | " that will join it to the row). A nested
// table's text follows the text of the cell it sits in, and stays where it
// is when the table closes: nesting costs no copy of the text inside it.
struct Table {
  size_t begin = 0;
  size_t paragraphs_outside = 0;  // open paragraphs when the table opened
  RowsTo rows_to = RowsTo::Lines;
  bool joins_items = false;  // its cell already held items: the first row needs a space
  size_t rows = 0;           // finished rows in the buffer
  size_t rows_end = 0;
  bool row = false;
  size_t row_cells = 0;
  bool cell = false;
  size_t cell_begin = 0;  // where the cell's " | " is, if it has one
  size_t cell_text = 0;   // where the cell's items start
  size_t cell_items = 0;
  bool cell_newline = false;  // an item holds a line feed
  // A row ended or began while the cell was open. The bytes from `rows_end`
  // to `cell_text` are then stale, the rows finished since hold nothing
  // (`empty_rows`, not yet written), the open row (if any) holds no cell,
  // and the cell moves into its place once, when it closes.
  bool moved = false;
  size_t empty_rows = 0;
};

std::string_view row_separator(const Table& table, size_t index) {
  if (index > 0) return table.rows_to == RowsTo::Lines ? "\n" : " ";
  return table.joins_items ? " " : "";
}

// The start of the white-space run that ends at `pos`, looking no further
// back than `floor`.
size_t white_run_start(std::string_view text, size_t floor, size_t pos) {
  while (pos > floor) {
    const std::optional<size_t> lead = last_code_point_start(text, pos, floor);
    if (!lead || !is_unicode_white_space(decode_utf8_step(text, *lead).code_point)) break;
    pos = *lead;
  }
  return pos;
}

size_t white_run_end(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8_step(text, pos);
    if (!is_unicode_white_space(step.code_point)) break;
    pos += step.length;
  }
  return pos;
}

// collapse_cell_newlines over the tail of `text` from `from`, in place: the
// bytes between line feeds move down once, the rest is not touched.
void collapse_newlines_in_place(std::string& text, size_t from) {
  size_t feed = text.find('\n', from);
  if (feed == std::string::npos) return;
  size_t write = white_run_start(text, from, feed);
  size_t read = write;
  while (feed != std::string::npos) {
    // `read` starts a white-space run that holds the line feed at `feed`.
    read = white_run_end(text, feed);
    text[write++] = ' ';
    feed = text.find('\n', read);
    const size_t next = feed == std::string::npos ? text.size() : white_run_start(text, read, feed);
    std::memmove(text.data() + write, text.data() + read, next - read);
    write += next - read;
    read = next;
  }
  text.resize(write);
}

class BodyScan {
 public:
  BodyScan(const StyleFacts& styles, Lines& sink, NotesMode mode, std::string_view heading)
      : styles_(styles), sink_(sink), mode_(mode), heading_(heading) {}

  void on_start(const XmlEvent& tag, size_t level) {
    names_.enter(tag);
    if (skip_depth_ != 0) return;
    const Tag kind = classify(names_.name(tag));
    if (kind == Tag::Skipped) {
      skip_depth_ = level + 1;
      return;
    }
    handle_open(kind, tag, false);
  }

  void on_end(const XmlEvent& tag, size_t level) {
    const Tag kind = skip_depth_ != 0 ? Tag::Skipped : classify(names_.name(tag));
    names_.leave();
    if (skip_depth_ != 0) {
      if (level < skip_depth_) skip_depth_ = 0;
      return;
    }
    handle_close(kind);
  }

  void on_empty(const XmlEvent& tag) {
    if (skip_depth_ != 0) return;
    names_.enter(tag);
    const Tag kind = classify(names_.name(tag));
    if (kind != Tag::Skipped) {
      handle_open(kind, tag, true);
      handle_close(kind);
    }
    names_.leave();
  }

  // The flag is read every so many events: often enough to answer at once,
  // rarely enough to cost nothing.
  bool done() {
    if (sink_.full()) return true;
    return ++events_ % kEventsPerCancelCheck == 0 && sink_.cancelled();
  }

  // At an XML error or the end of a part cut short, what was finished is
  // written as it would have been: the finished rows of every open table
  // (the unfinished row and what it holds are dropped) and the open
  // paragraphs and note.
  void finish_open() {
    ignored_tables_ = 0;
    while (!tables_.empty()) {
      paras_.drop_to(tables_.back().paragraphs_outside);
      close_table();
    }
    while (!paras_.empty()) close_paragraph();
    if (in_note_) close_note();
  }

  // Text, CDATA and references: repaired UTF-8, references by the entity rules.
  void on_text(const XmlEvent& event) {
    if (!takes_text()) return;
    append_event_text(paras_.text(), event);
  }

 private:
  static constexpr uint32_t kEventsPerCancelCheck = 4096;

  bool takes_text() const { return in_text_ && skip_depth_ == 0 && !hidden_ && !paras_.empty(); }
  ParaStack::Open* top_para() { return paras_.empty() ? nullptr : &paras_.top(); }
  Table* top_table() { return tables_.empty() ? nullptr : &tables_.back(); }
  // Text that marks take part only when visible and inside a paragraph.
  std::string* visible_text() {
    if (hidden_ || paras_.empty()) return nullptr;
    return &paras_.text();
  }

  void handle_open(Tag kind, const XmlEvent& tag, bool empty) {
    switch (kind) {
      case Tag::P:
        paras_.push();
        return;
      case Tag::R:
        hidden_ = false;
        return;
      case Tag::T:
        in_text_ = !empty;
        return;
      case Tag::Br:
        open_break(tag);
        return;
      case Tag::Tab:
        if (std::string* text = visible_text()) text->push_back('\t');
        return;
      case Tag::NoBreakHyphen:
        if (std::string* text = visible_text()) text->push_back('-');
        return;
      case Tag::Sym:
        open_symbol(tag);
        return;
      case Tag::Vanish:
        if (!is_off_value(names_.attr(tag, "w:val"))) hidden_ = true;
        return;
      case Tag::DocPr:
        open_doc_pr(tag);
        return;
      case Tag::Picture:
        sink_.count_picture();
        return;
      case Tag::PStyle:
        open_paragraph_style(tag);
        return;
      case Tag::OutlineLvl:
        if (ParaStack::Open* para = top_para(); para != nullptr) {
          const auto value = names_.attr(tag, "w:val");
          if (is_one_digit(value)) para->heading = heading_from_outline((*value)[0]) & 0xF;
        }
        return;
      case Tag::NumPr:
        if (ParaStack::Open* para = top_para(); para != nullptr) para->is_list = 1;
        return;
      case Tag::NumId:
        if (ParaStack::Open* para = top_para(); para != nullptr) {
          const auto value = names_.attr(tag, "w:val");
          para->is_list = (value && *value == "0") ? 0 : 1;
        }
        return;
      case Tag::Tbl:
        open_table();
        return;
      case Tag::Tr:
        open_row();
        return;
      case Tag::Tc:
        open_cell();
        return;
      case Tag::Note:
        open_note(tag);
        return;
      case Tag::Other:
      case Tag::Skipped:
        return;
    }
  }

  void handle_close(Tag kind) {
    switch (kind) {
      case Tag::T:
        in_text_ = false;
        return;
      case Tag::P:
        close_paragraph();
        return;
      case Tag::Tc:
        close_cell();
        return;
      case Tag::Tr:
        close_row();
        return;
      case Tag::Tbl:
        close_table();
        return;
      case Tag::Note:
        close_note();
        return;
      default:
        return;
    }
  }

  void open_break(const XmlEvent& tag) {
    std::string* text = visible_text();
    if (text == nullptr) return;
    const auto type = names_.attr(tag, "w:type");
    if (type && (*type == "column" || *type == "page")) return;
    text->push_back('\n');
  }

  void open_symbol(const XmlEvent& tag) {
    std::string* text = visible_text();
    if (text == nullptr) return;
    if (auto c = symbol_char(names_.attr(tag, "w:char"))) append_utf8(*text, *c);
  }

  void open_doc_pr(const XmlEvent& tag) {
    if (hidden_ || paras_.empty()) return;
    const auto hidden = names_.attr(tag, "hidden");
    if (hidden && (*hidden == "true" || *hidden == "1")) return;
    auto label = names_.attr(tag, "descr");
    if (!label || label->empty()) label = names_.attr(tag, "title");
    if (!label || label->empty()) return;
    paras_.text().append("[image: ").append(*label).append("]");
  }

  void open_paragraph_style(const XmlEvent& tag) {
    ParaStack::Open* para = top_para();
    if (para == nullptr) return;
    const auto id = names_.attr(tag, "w:val");
    if (!id || id->empty()) return;
    if (auto found = styles_.find(*id); found != styles_.end()) {
      if (found->second.heading_level != 0) para->heading = found->second.heading_level & 0xF;
      if (found->second.is_list) para->is_list = 1;
      return;
    }
    // Without a styles part Word's built-in ids still name the headings.
    const std::string_view name(*id);
    if (name.size() == 8 && name.substr(0, 7) == "Heading" && name[7] >= '1' && name[7] <= '9') {
      para->heading = static_cast<unsigned>(name[7] - '0') & 0xF;
    }
  }

  void open_note(const XmlEvent& tag) {
    const auto type = names_.attr(tag, "w:type");
    skip_note_ = type && (*type == "separator" || *type == "continuationSeparator" || *type == "continuationNotice");
    note_.clear();
    in_note_ = true;
  }

  void close_paragraph() {
    if (paras_.empty()) return;
    const ParaStack::Open para = paras_.top();
    const std::string_view text = paras_.top_text();
    if (skip_note_) {
      paras_.pop();
      return;
    }
    if (Table* table = top_table(); table != nullptr && table->cell) {
      if (table->cell_items++ > 0) cells_.push_back(' ');
      cells_.append(text);
      if (!table->cell_newline && text.find('\n') != std::string_view::npos) table->cell_newline = true;
    } else if (mode_ == NotesMode::On) {
      note_.push(text);
    } else if (para.heading > 0) {
      std::string hashes(std::min(static_cast<unsigned>(para.heading), 6u), '#');
      hashes.push_back(' ');
      emit(hashes, text);
    } else if (para.is_list) {
      emit("- ", text);
    } else {
      emit({}, text);
    }
    paras_.pop();
  }

  // One line of the part's text; the part's heading goes first.
  void emit(std::string_view head, std::string_view tail) {
    if (!heading_.empty()) {
      sink_.push(heading_);
      heading_ = {};
    }
    sink_.push(head, tail);
  }

  void open_table() {
    if (tables_.size() >= kMaxTableDepth || ignored_tables_ > 0) {
      ++ignored_tables_;
      return;
    }
    Table table;
    table.begin = table.rows_end = cells_.size();
    table.paragraphs_outside = paras_.size();
    // Nothing changes the cell around a table while the table is open: rows
    // and cells always belong to the innermost table.
    if (const Table* outer = top_table(); outer != nullptr && outer->cell) {
      table.rows_to = RowsTo::Cell;
      table.joins_items = outer->cell_items > 0;
    } else {
      table.rows_to = mode_ == NotesMode::On ? RowsTo::Note : RowsTo::Lines;
    }
    tables_.push_back(table);
  }

  // A new row replaces an unfinished one.
  void open_row() {
    Table* table = top_table();
    if (table == nullptr || ignored_tables_ > 0) return;
    table->row = true;
    table->row_cells = 0;
    if (table->cell) {
      table->moved = true;
      return;
    }
    cells_.resize(table->rows_end);
    cells_.append(row_separator(*table, table->rows));
  }

  void close_row() {
    Table* table = top_table();
    if (table == nullptr || ignored_tables_ > 0 || !table->row) return;
    table->row = false;
    if (!table->cell) {
      table->rows_end = cells_.size();
      ++table->rows;
    } else if (!table->moved) {
      table->rows_end = table->cell_begin;
      ++table->rows;
      table->moved = true;
    } else {
      ++table->empty_rows;
    }
  }

  // A new cell replaces an unfinished one.
  void open_cell() {
    Table* table = top_table();
    if (table == nullptr || ignored_tables_ > 0) return;
    if (table->cell) drop_cell(*table);
    table->cell = true;
    table->cell_begin = cells_.size();
    if (table->row && table->row_cells > 0) cells_.append(" | ");
    table->cell_text = cells_.size();
    table->cell_items = 0;
    table->cell_newline = false;
  }

  void close_cell() {
    if (ignored_tables_ > 0) return;
    Table* table = top_table();
    if (table == nullptr || !table->cell) return;
    if (!table->row) {
      drop_cell(*table);
      return;
    }
    if (table->cell_newline) collapse_newlines_in_place(cells_, table->cell_text);
    if (table->moved) move_cell_into_row(*table);
    ++table->row_cells;
    table->cell = false;
  }

  // Writes the rows that finished while the cell was open; `cells_` ends at
  // `rows_end`.
  void write_empty_rows(Table& table) {
    for (; table.empty_rows > 0; --table.empty_rows) cells_.append(row_separator(table, table.rows++));
    table.rows_end = cells_.size();
  }

  void drop_cell(Table& table) {
    table.cell = false;
    if (!table.moved) {
      cells_.resize(table.cell_begin);
      return;
    }
    table.moved = false;
    cells_.resize(table.rows_end);
    write_empty_rows(table);
    if (table.row) cells_.append(row_separator(table, table.rows));
  }

  // The cell becomes the first cell of the row opened while it was open.
  void move_cell_into_row(Table& table) {
    std::string head;
    for (size_t i = 0; i < table.empty_rows; ++i) head.append(row_separator(table, table.rows + i));
    const size_t rows_end = table.rows_end + head.size();
    table.rows += table.empty_rows;
    table.empty_rows = 0;
    head.append(row_separator(table, table.rows));
    cells_.replace(table.rows_end, table.cell_text - table.rows_end, head);
    table.rows_end = rows_end;
    table.moved = false;
  }

  void close_table() {
    if (ignored_tables_ > 0) {
      --ignored_tables_;
      return;
    }
    if (tables_.empty()) return;
    Table table = tables_.back();
    tables_.pop_back();
    // Only finished rows count: the open row and cell go.
    cells_.resize(table.rows_end);
    write_empty_rows(table);
    if (table.rows == 0) return;
    if (table.rows_to == RowsTo::Cell) {
      // The rows are already in place as the cell's next items.
      tables_.back().cell_items += table.rows;
      return;
    }
    const std::string_view rows = std::string_view(cells_).substr(table.begin);
    if (table.rows_to == RowsTo::Note) {
      note_.push(rows);
    } else {
      // Rows hold no line feed of their own: their cells were collapsed.
      size_t pos = 0;
      for (size_t i = 0; i < table.rows && !sink_.full(); ++i) {
        const size_t end = i + 1 < table.rows ? rows.find('\n', pos) : rows.size();
        emit({}, rows.substr(pos, end - pos));
        pos = end + 1;
      }
    }
    cells_.resize(table.begin);
  }

  void close_note() {
    if (!skip_note_ && note_.count() > 0) emit({}, std::move(note_).take_text());
    note_.clear();
    skip_note_ = false;
    in_note_ = false;
  }

  const StyleFacts& styles_;
  Lines& sink_;
  // Names as the usual prefixes spell them, whatever prefixes the part binds.
  XmlNames names_{kOoxmlNamespaces};
  NotesMode mode_;
  ParaStack paras_;
  std::string cells_;  // the text of every open table, outermost first
  std::vector<Table> tables_;
  size_t ignored_tables_ = 0;  // open tables beyond kMaxTableDepth
  std::string heading_;        // written before the part's first line, then cleared
  TextWriter note_{std::nullopt, " "};
  bool in_note_ = false;
  size_t skip_depth_ = 0;  // level of the skipped subtree's root plus one; 0 when not skipping
  uint32_t events_ = 0;
  bool in_text_ = false;
  bool hidden_ = false;
  bool skip_note_ = false;
};

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace

void Lines::push(std::string_view head, std::string_view tail) {
  if (!counting_ && !out_.full() && !(is_blank(head) && is_blank(tail))) start_counting();
  // Past the cut nothing reaches the answer, so a line longer than the cut
  // is not copied whole; what is kept still passes the cut.
  if (const std::optional<uint64_t> cut = budget_.stop_units(); counting_ && cut && tail.size() > *cut) {
    tail = truncate_utf16_units(tail, saturating_add(*cut, 2));
  }
  out_.push(head, tail);
}

void Lines::finish_body() {
  if (counting_) return;
  if (out_.pictures() > 0) {
    const uint64_t count = out_.pictures();
    out_.clear();
    out_.push("[image-only document: " + std::to_string(count) + " image" + (count == 1 ? "" : "s") +
              ", no extractable text]");
  }
  start_counting();
}

void Lines::start_counting() {
  // What was written before (blank lines, or the image-only line) is counted
  // now, as the writer would have counted it.
  uint64_t bytes = 0;
  uint64_t units = 0;
  for (size_t i = 0; i < out_.count(); ++i) {
    const std::string_view item = out_.item(i);
    const uint64_t separator = i > 0 ? 1 : 0;
    bytes += item.size() + separator;
    if (budget_.counts_units()) units += utf16_length(item) + separator;
  }
  budget_.count_text(bytes, units);
  out_.count_into(budget_);
  counting_ = true;
}

void scan_body(std::string_view part_xml, const StyleFacts& styles, Lines& lines, NotesMode mode,
               std::string_view heading) {
  BodyScan scan(styles, lines, mode, heading);
  // An error ends the scan early, and what was collected stands.
  if (scan_xml_events(part_xml, scan) != XmlScanEnd::Stopped) scan.finish_open();
}

}  // namespace tessel::docx
