// The event scan of one WordprocessingML part: paragraphs, runs, tables and
// notes become lines in a TextWriter. No tree is built, and nothing here
// recurses on the document's nesting: open paragraphs and tables live on
// explicit stacks.

#include <array>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "extract/docx/docx_parts.hpp"
#include "extract/common/xml_util.hpp"
#include "platform/xml_pull.hpp"
#include "utf8.hpp"

namespace tessel::docx {
namespace {

// Tables nested deeper than this are read as part of the deepest cell kept:
// their paragraphs still count, but each level would otherwise copy all the
// text inside it once more, which makes a deep nest quadratic.
constexpr size_t kMaxTableDepth = 64;
// Paragraphs nest only through text boxes; deeper ones are read as part of
// the deepest paragraph kept, so a part of nothing but opening tags cannot
// make an open-paragraph record for every five bytes.
constexpr size_t kMaxParagraphDepth = 64;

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


struct Para {
  std::string text;
  unsigned heading_level = 0;
  bool is_list = false;
};

// The open paragraphs. A closed slot keeps its text's storage for the next
// paragraph opened at the same depth, so a long run of paragraphs does not
// allocate and grow a fresh string for each one; storage beyond a modest size
// is given back rather than kept for the rest of the part.
class ParaStack {
 public:
  bool empty() const { return open_ == 0; }
  size_t size() const { return open_; }
  // Forgets the paragraphs opened after the first `count`.
  void drop_to(size_t count) { open_ = std::min(open_, count); }
  Para& top() { return slots_[open_ - 1]; }
  void push() {
    if (open_ == slots_.size()) {
      slots_.emplace_back();
    } else {
      Para& para = slots_[open_];
      if (para.text.capacity() > kKeptTextBytes) {
        para.text = std::string();
      } else {
        para.text.clear();
      }
      para.heading_level = 0;
      para.is_list = false;
    }
    ++open_;
  }
  // The paragraph just closed; valid until the next push.
  Para& pop() { return slots_[--open_]; }

 private:
  static constexpr size_t kKeptTextBytes = 65536;
  std::vector<Para> slots_;
  size_t open_ = 0;
};

// An open table keeps its finished rows as lines (cells joined by " | ")
// and its open row and cell as text, so an empty cell or row costs a few
// bytes rather than a string record of its own.
struct Table {
  TextWriter rows;
  std::optional<std::string> row;
  size_t row_cells = 0;
  std::optional<TextWriter> cell;  // the open cell's paragraphs, joined by " "
  size_t paragraphs_outside = 0;   // open paragraphs when the table opened
};

class BodyScan {
 public:
  BodyScan(const StyleFacts& styles, TextWriter& sink, NotesMode mode, std::string_view heading)
      : styles_(styles), sink_(sink), mode_(mode), heading_(heading) {}

  void on_start(const XmlEvent& tag) {
    ++depth_;
    if (skip_depth_ != 0) return;
    const Tag kind = classify(tag.name);
    if (kind == Tag::Skipped) {
      skip_depth_ = depth_;
      return;
    }
    handle_open(kind, tag, false);
  }

  void on_end(const XmlEvent& tag) {
    if (depth_ > 0) --depth_;
    if (skip_depth_ != 0) {
      if (depth_ < skip_depth_) skip_depth_ = 0;
      return;
    }
    handle_close(classify(tag.name));
  }

  void on_empty(const XmlEvent& tag) {
    if (skip_depth_ != 0) return;
    const Tag kind = classify(tag.name);
    if (kind == Tag::Skipped) return;
    handle_open(kind, tag, true);
    handle_close(kind);
  }

  bool done() const { return sink_.full(); }

  // At an XML error or the end of a part cut short, what was finished is
  // written as it would have been: the finished rows of every open table
  // (the unfinished row and what it holds are dropped) and the open
  // paragraphs and note.
  void finish_open() {
    ignored_paras_ = 0;
    ignored_tables_ = 0;
    while (!tables_.empty()) {
      Table& table = tables_.back();
      paras_.drop_to(table.paragraphs_outside);
      table.cell.reset();
      table.row.reset();
      close_table();
    }
    while (!paras_.empty()) close_paragraph();
    if (in_note_) close_note();
  }

  // Text, CDATA and references: repaired UTF-8, references by the entity rules.
  void on_text(const XmlEvent& event) {
    if (!takes_text()) return;
    append_event_text(paras_.top().text, event);
  }

 private:
  bool takes_text() const { return in_text_ && skip_depth_ == 0 && !hidden_ && !paras_.empty(); }
  Para* top_para() { return paras_.empty() ? nullptr : &paras_.top(); }
  Table* top_table() { return tables_.empty() ? nullptr : &tables_.back(); }
  // Text that marks take part only when visible and inside a paragraph.
  std::string* visible_text() {
    if (hidden_ || paras_.empty()) return nullptr;
    return &paras_.top().text;
  }

  void handle_open(Tag kind, const XmlEvent& tag, bool empty) {
    switch (kind) {
      case Tag::P:
        open_paragraph();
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
        if (!is_off_value(attr_value(tag, "w:val"))) hidden_ = true;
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
        if (Para* para = top_para(); para != nullptr) {
          const auto value = attr_value(tag, "w:val");
          if (is_one_digit(value)) para->heading_level = heading_from_outline((*value)[0]);
        }
        return;
      case Tag::NumPr:
        if (Para* para = top_para(); para != nullptr) para->is_list = true;
        return;
      case Tag::NumId:
        if (Para* para = top_para(); para != nullptr) {
          const auto value = attr_value(tag, "w:val");
          para->is_list = !(value && *value == "0");
        }
        return;
      case Tag::Tbl:
        open_table();
        return;
      case Tag::Tr:
        if (Table* table = top_table(); table != nullptr && ignored_tables_ == 0) {
          table->row.emplace();
          table->row_cells = 0;
        }
        return;
      case Tag::Tc:
        if (Table* table = top_table(); table != nullptr && ignored_tables_ == 0) table->cell.emplace(std::nullopt, " ");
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
    const auto type = attr_value(tag, "w:type");
    if (type && (*type == "column" || *type == "page")) return;
    text->push_back('\n');
  }

  void open_symbol(const XmlEvent& tag) {
    std::string* text = visible_text();
    if (text == nullptr) return;
    if (auto c = symbol_char(attr_value(tag, "w:char"))) append_utf8(*text, *c);
  }

  void open_doc_pr(const XmlEvent& tag) {
    if (hidden_) return;
    const auto hidden = attr_value(tag, "hidden");
    if (hidden && (*hidden == "true" || *hidden == "1")) return;
    auto label = attr_value(tag, "descr");
    if (!label || label->empty()) label = attr_value(tag, "title");
    if (!label || label->empty()) return;
    Para* para = top_para();
    if (para == nullptr) return;
    para->text.append("[image: ").append(*label).append("]");
  }

  void open_paragraph_style(const XmlEvent& tag) {
    Para* para = top_para();
    if (para == nullptr) return;
    const auto id = attr_value(tag, "w:val");
    if (!id || id->empty()) return;
    if (auto found = styles_.find(*id); found != styles_.end()) {
      if (found->second.heading_level != 0) para->heading_level = found->second.heading_level;
      if (found->second.is_list) para->is_list = true;
      return;
    }
    // Without a styles part Word's built-in ids still name the headings.
    const std::string_view name(*id);
    if (name.size() == 8 && name.substr(0, 7) == "Heading" && name[7] >= '1' && name[7] <= '9') {
      para->heading_level = static_cast<unsigned>(name[7] - '0');
    }
  }

  void open_table() {
    if (tables_.size() >= kMaxTableDepth || ignored_tables_ > 0) {
      ++ignored_tables_;
      return;
    }
    tables_.emplace_back();
    tables_.back().paragraphs_outside = paras_.size();
  }

  void open_paragraph() {
    if (paras_.size() >= kMaxParagraphDepth || ignored_paras_ > 0) {
      ++ignored_paras_;
      return;
    }
    paras_.push();
  }

  void open_note(const XmlEvent& tag) {
    const auto type = attr_value(tag, "w:type");
    skip_note_ = type && (*type == "separator" || *type == "continuationSeparator" || *type == "continuationNotice");
    note_.clear();
    in_note_ = true;
  }

  // The cell that a closed paragraph or a nested table's rows belong to.
  TextWriter* current_cell() {
    Table* table = top_table();
    if (table == nullptr || !table->cell) return nullptr;
    return &*table->cell;
  }

  void close_paragraph() {
    if (ignored_paras_ > 0) {
      --ignored_paras_;
      return;
    }
    if (paras_.empty()) return;
    Para& para = paras_.pop();
    if (skip_note_) return;
    if (auto* cell = current_cell()) {
      cell->push(para.text);
      return;
    }
    if (mode_ == NotesMode::On) {
      note_.push(para.text);
      return;
    }
    if (para.heading_level > 0) {
      std::string hashes(std::min(para.heading_level, 6u), '#');
      hashes.push_back(' ');
      emit(hashes, para.text);
      return;
    }
    if (para.is_list) {
      emit("- ", para.text);
      return;
    }
    emit({}, para.text);
  }

  // One line of the part's text; the part's heading goes first.
  void emit(std::string_view head, std::string_view tail) {
    if (!heading_.empty()) {
      sink_.push(heading_);
      heading_ = {};
    }
    sink_.push(head, tail);
  }

  void close_cell() {
    if (ignored_tables_ > 0) return;
    Table* table = top_table();
    if (table == nullptr || !table->cell) return;
    const std::string text = collapse_cell_newlines(std::move(*table->cell).take_text());
    table->cell.reset();
    if (!table->row) return;
    if (table->row_cells++ > 0) table->row->append(" | ");
    table->row->append(text);
  }

  void close_row() {
    if (ignored_tables_ > 0) return;
    Table* table = top_table();
    if (table == nullptr || !table->row) return;
    table->rows.push(*table->row);
    table->row.reset();
  }

  void close_table() {
    if (ignored_tables_ > 0) {
      --ignored_tables_;
      return;
    }
    if (tables_.empty()) return;
    Table table = std::move(tables_.back());
    tables_.pop_back();
    const TextWriter& lines = table.rows;
    if (auto* cell = current_cell()) {
      for (size_t i = 0; i < lines.count(); ++i) cell->push(lines.item(i));
      return;
    }
    if (mode_ == NotesMode::On) {
      for (size_t i = 0; i < lines.count(); ++i) note_.push(lines.item(i));
      return;
    }
    for (size_t i = 0; i < lines.count(); ++i) emit({}, lines.item(i));
  }

  void close_note() {
    if (!skip_note_ && note_.count() > 0) emit({}, std::move(note_).take_text());
    note_.clear();
    skip_note_ = false;
    in_note_ = false;
  }

  const StyleFacts& styles_;
  TextWriter& sink_;
  NotesMode mode_;
  ParaStack paras_;
  std::vector<Table> tables_;
  size_t ignored_tables_ = 0;  // open tables beyond kMaxTableDepth
  size_t ignored_paras_ = 0;   // open paragraphs beyond kMaxParagraphDepth
  std::string heading_;        // written before the part's first line, then cleared
  TextWriter note_{std::nullopt, " "};
  bool in_note_ = false;
  size_t depth_ = 0;
  size_t skip_depth_ = 0;  // depth of the skipped subtree's root; 0 when not skipping
  bool in_text_ = false;
  bool hidden_ = false;
  bool skip_note_ = false;
};

}  // namespace

void scan_body(std::string_view part_xml, const StyleFacts& styles, TextWriter& sink, NotesMode mode,
               std::string_view heading) {
  BodyScan scan(styles, sink, mode, heading);
  // An error ends the scan early, and what was collected stands.
  if (scan_xml_events(part_xml, scan) != XmlScanEnd::Stopped) scan.finish_open();
}

}  // namespace tessel::docx
