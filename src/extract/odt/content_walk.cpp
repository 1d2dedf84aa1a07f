// content.xml as a stream of pull-parser events. Open paragraphs, cells,
// tables and notes live on a small stack, so memory follows the deepest
// nesting, never the size of the document.

#include "extract/odt/content_walk.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <variant>
#include <vector>

#include "ascii.hpp"
#include "extract/odt/prefix_map.hpp"
#include "extract/common/xml_util.hpp"
#include "platform/xml_pull.hpp"
#include "utf8.hpp"

namespace tessel {

namespace {

constexpr size_t kNone = std::numeric_limits<size_t>::max();
constexpr uint64_t kMaxSpaces = 1000;

// Containers nested deeper than this (paragraphs, tables, cells, notes) are
// read as part of the deepest one kept, so a part of nothing but opening tags
// cannot make a container record for every few bytes.
constexpr size_t kMaxContainerDepth = 64;

// Finished blocks, linked into lists. A finished paragraph hands its nested
// blocks on to its container by relinking them, not by moving each one, so a
// deep nest of paragraphs around many blocks stays linear. Block texts share
// one string and a block costs a small record, so a part of empty paragraphs
// stays within a small multiple of its size.
class BlockPool {
 public:
  struct List {
    size_t head = kNone;
    size_t tail = kNone;
    bool empty() const { return head == kNone; }
  };

  void push(List& list, std::string_view text) {
    const size_t index = nodes_.size();
    nodes_.push_back(Node{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(text.size()), kLast});
    texts_.append(text);
    link(list, List{index, index});
  }

  // Moves every block of `from` to the end of `to`.
  void splice(List& to, List& from) {
    if (from.empty()) return;
    link(to, from);
    from = List{};
  }

  template <class F>
  void for_each(const List& list, F&& visit) const {
    for (size_t at = list.head; at != kNone; at = nodes_[at].next == kLast ? kNone : nodes_[at].next) {
      visit(std::string_view(texts_).substr(nodes_[at].begin, nodes_[at].size));
    }
  }

  // The texts of `list` that are not blank, joined with `separator`.
  std::string join_non_blank(const List& list, std::string_view separator) const {
    std::string out;
    bool first = true;
    for_each(list, [&](std::string_view text) {
      if (trim_unicode_whitespace(text).empty()) return;
      if (!first) out.append(separator);
      out.append(text);
      first = false;
    });
    return out;
  }

 private:
  // Package parts are at most 512 MiB, so offsets, sizes and indexes fit in
  // 32 bits.
  static constexpr uint32_t kLast = UINT32_MAX;
  struct Node {
    uint32_t begin;
    uint32_t size;
    uint32_t next;
  };

  void link(List& to, const List& from) {
    if (to.empty()) {
      to = from;
      return;
    }
    nodes_[to.tail].next = static_cast<uint32_t>(from.head);
    to.tail = from.tail;
  }

  std::string texts_;
  std::vector<Node> nodes_;
};

using BlockList = BlockPool::List;

struct Paragraph {
  std::string text;
  BlockList nested;
  bool last_was_space = true;  // leading blanks vanish
};

struct Cell {
  BlockList parts;
  bool covered = false;
};

struct Table {
  std::vector<std::vector<std::string>> rows;
};

struct Note {
  bool anchored = false;
  size_t paragraph_index = 0;  // of the enclosing paragraph on the stack
  size_t anchor_offset = 0;    // byte length of its text when the note began
  std::string citation;
  BlockList blocks;
};

using Ctx = std::variant<Paragraph, Cell, Table, Note>;

// One open container, with the positions of the innermost container below
// or at it that takes blocks (anything but a table) and of the innermost
// table, so neither search walks the stack.
struct Frame {
  Ctx ctx;
  size_t block_target = kNone;
  size_t table = kNone;
};

enum class Element {
  Paragraph,
  Table,
  Row,
  Cell,
  CoveredCell,
  Note,
  Spaces,
  Tab,
  LineBreak,
  Other,
};

Element classify(std::string_view name) {
  if (name == "text:p" || name == "text:h") return Element::Paragraph;
  if (name == "text:s") return Element::Spaces;
  if (name == "text:tab") return Element::Tab;
  if (name == "text:line-break") return Element::LineBreak;
  if (name == "text:note") return Element::Note;
  if (name == "table:table-cell") return Element::Cell;
  if (name == "table:table-row") return Element::Row;
  if (name == "table:covered-table-cell") return Element::CoveredCell;
  if (name == "table:table") return Element::Table;
  return Element::Other;
}

bool is_source_name_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_'; }

// The index-source elements of the text schema: "text:" + middle + "-source".
bool is_index_source(std::string_view name) {
  constexpr std::string_view kHead = "text:";
  constexpr std::string_view kTail = "-source";
  if (name.size() <= kHead.size() + kTail.size()) return false;
  if (!name.starts_with(kHead) || !name.ends_with(kTail)) return false;
  const std::string_view middle = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  for (char c : middle) {
    if (!is_source_name_char(c)) return false;
  }
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Blanks collapse to one space; the flag carries across calls.
void append_collapsed(Paragraph& paragraph, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t run_end = pos;
    while (run_end < text.size() && !is_blank(text[run_end])) ++run_end;
    if (run_end > pos) {
      paragraph.text.append(text.data() + pos, run_end - pos);
      paragraph.last_was_space = false;
    }
    if (run_end == text.size()) return;
    if (!paragraph.last_was_space) {
      paragraph.text.push_back(' ');
      paragraph.last_was_space = true;
    }
    pos = run_end + 1;
  }
}

std::string_view trim_trailing_spaces(std::string_view text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

// "text:c" of text:s: absent, unparsable or 0 count as 1; more than 1000 as 1000.
uint64_t space_count(std::optional<std::string> value) {
  if (!value || value->empty()) return 1;
  const std::string& digits = *value;
  if (!std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return 1;
  uint64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error == std::errc::result_out_of_range) return kMaxSpaces;
  if (error != std::errc() || end != digits.data() + digits.size()) return 1;
  if (count == 0) return 1;
  return count > kMaxSpaces ? kMaxSpaces : count;
}

class ContentWalk {
 public:
  // The end of input and a parse error end the walk alike.
  std::optional<std::string> run(std::string_view content) && {
    scan_xml_events(content, *this);
    if (!found_text_) return std::nullopt;
    while (!stack_.empty()) finish_top();
    return output();
  }

  // Events, as scan_xml_events hands them over.
  void on_start(const XmlEvent& tag) {
    ++depth_;
    const std::string_view name = names_.of(tag);
    if (!in_text_) {
      if (name == "office:text") {
        in_text_ = true;
        found_text_ = true;
        text_depth_ = depth_;
      }
      return;
    }
    if (skipping_) return;
    if (in_citation_) {
      flags_.push_back(0);
      return;
    }
    if (name == "text:note-citation") {
      flags_.push_back(0);
      in_citation_ = true;
      citation_depth_ = depth_;
      return;
    }
    if (is_skipped_odt(name)) {
      skip_from_here();
      return;
    }
    handle_start(classify(name), tag);
  }

  void on_empty(const XmlEvent& tag) {
    const std::string_view name = names_.of(tag);
    if (!in_text_) {
      // An empty body: the walk is over.
      if (name == "office:text") {
        found_text_ = true;
        ended_ = true;
      }
      return;
    }
    if (skipping_ || in_citation_ || is_skipped_odt(name)) return;
    handle_empty(classify(name), tag);
  }

  void on_end(const XmlEvent&) {
    if (in_text_ && !skipping_) {
      if (depth_ == text_depth_) {
        ended_ = true;
        return;
      }
      if (in_citation_ && depth_ == citation_depth_) in_citation_ = false;
      if (!flags_.empty()) {
        const bool pushed = flags_.back() != 0;
        flags_.pop_back();
        if (pushed && !stack_.empty()) finish_top();
      }
    } else if (in_text_ && depth_ == skip_depth_) {
      skipping_ = false;
    }
    if (depth_ > 0) --depth_;
  }

  void on_text(const XmlEvent& ev) {
    if (!in_text_ || skipping_ || stack_.empty()) return;
    Ctx& top = stack_.back().ctx;
    if (in_citation_) {
      if (Note* note = std::get_if<Note>(&top)) append_event_text(note->citation, ev);
      return;
    }
    Paragraph* paragraph = std::get_if<Paragraph>(&top);
    if (!paragraph) return;
    if (ev.kind != XmlEventKind::Reference && is_valid_utf8(ev.value)) {
      append_collapsed(*paragraph, ev.value);
      return;
    }
    decoded_.clear();
    append_event_text(decoded_, ev);
    append_collapsed(*paragraph, decoded_);
  }

  bool done() const { return ended_; }

 private:
  void skip_from_here() {
    skipping_ = true;
    skip_depth_ = depth_;
  }

  void handle_start(Element element, const XmlEvent& tag) {
    switch (element) {
      case Element::Paragraph:
        push(Paragraph{});
        return;
      case Element::Table:
        push(Table{});
        return;
      case Element::Row:
        if (Table* table = innermost_table()) table->rows.emplace_back();
        flags_.push_back(0);
        return;
      case Element::Cell:
        push(Cell{});
        return;
      case Element::CoveredCell:
        push(Cell{{}, true});
        return;
      case Element::Note:
        push(note_here());
        return;
      case Element::Spaces:
      case Element::Tab:
      case Element::LineBreak:
        append_marker(element, tag);
        skip_from_here();
        return;
      case Element::Other:
        flags_.push_back(0);
        return;
    }
  }

  void handle_empty(Element element, const XmlEvent& tag) {
    switch (element) {
      case Element::Paragraph:
        emit_block({});
        return;
      case Element::Cell:
        if (Table* table = innermost_table(); table && !table->rows.empty()) table->rows.back().emplace_back();
        return;
      case Element::Spaces:
      case Element::Tab:
      case Element::LineBreak:
        append_marker(element, tag);
        return;
      case Element::Table:
      case Element::Row:
      case Element::CoveredCell:
      case Element::Note:
      case Element::Other:
        return;
    }
  }

  // text:s, text:tab and text:line-break.
  void append_marker(Element element, const XmlEvent& tag) {
    if (element == Element::Tab) return append_raw("\t");
    if (element == Element::LineBreak) return append_raw("\n");
    spaces_.assign(space_count(space_count_attr(tag)), ' ');
    append_raw(spaces_);
  }

  std::optional<std::string> space_count_attr(const XmlEvent& tag) {
    if (names_.prefixes().empty()) return attr_value(tag, "text:c");
    for (XmlAttr& attr : attr_map(tag)) {
      if (names_.canonical_key(attr.key) == "text:c") return std::move(attr.value);
    }
    return std::nullopt;
  }

  void append_raw(std::string_view text) {
    if (stack_.empty()) return;
    if (Paragraph* paragraph = std::get_if<Paragraph>(&stack_.back().ctx)) {
      paragraph->text.append(text);
      paragraph->last_was_space = false;
    }
  }

  Note note_here() {
    Note note;
    if (stack_.empty()) return note;
    if (const Paragraph* paragraph = std::get_if<Paragraph>(&stack_.back().ctx)) {
      note.anchored = true;
      note.paragraph_index = stack_.size() - 1;
      note.anchor_offset = paragraph->text.size();
    }
    return note;
  }

  void push(Ctx ctx) {
    if (stack_.size() >= kMaxContainerDepth) {
      flags_.push_back(0);
      return;
    }
    const size_t index = stack_.size();
    const size_t below_target = stack_.empty() ? kNone : stack_.back().block_target;
    const size_t below_table = stack_.empty() ? kNone : stack_.back().table;
    const bool is_table = std::holds_alternative<Table>(ctx);
    stack_.push_back(Frame{std::move(ctx), is_table ? below_target : index, is_table ? index : below_table});
    flags_.push_back(1);
  }

  Table* innermost_table() {
    if (stack_.empty() || stack_.back().table == kNone) return nullptr;
    return &std::get<Table>(stack_[stack_.back().table].ctx);
  }

  // The list of the innermost container that takes blocks, or the body.
  BlockList& block_list() {
    if (stack_.empty() || stack_.back().block_target == kNone) return body_;
    Ctx& target = stack_[stack_.back().block_target].ctx;
    if (Paragraph* paragraph = std::get_if<Paragraph>(&target)) return paragraph->nested;
    if (Cell* cell = std::get_if<Cell>(&target)) return cell->parts;
    return std::get<Note>(target).blocks;
  }

  void emit_block(std::string_view text) { blocks_.push(block_list(), text); }

  void finish_top() {
    Ctx ctx = std::move(stack_.back().ctx);
    stack_.pop_back();
    std::visit([this](auto& finished) { finish(finished); }, ctx);
  }

  void finish(Paragraph& paragraph) {
    const std::string_view text = trim_trailing_spaces(paragraph.text);
    if (!text.empty() || paragraph.nested.empty()) {
      emit_block(text);
    }
    blocks_.splice(block_list(), paragraph.nested);
  }

  void finish(Cell& cell) {
    if (cell.covered) return;
    std::string text = collapse_tabs_newlines(blocks_.join_non_blank(cell.parts, " "));
    Table* table = innermost_table();
    if (!table || table->rows.empty()) return;
    table->rows.back().push_back(std::move(text));
  }

  void finish(Table& table) {
    std::string out;
    std::string line;
    for (const std::vector<std::string>& row : table.rows) {
      line.clear();
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line.push_back('\t');
        line.append(row[i]);
      }
      if (trim_unicode_whitespace(line).empty()) continue;
      if (!out.empty()) out.push_back('\n');
      out.append(line);
    }
    if (!out.empty()) emit_block(out);
  }

  void finish(Note& note) {
    const std::string citation(trim_unicode_whitespace(decode_xml_entities(note.citation)));
    if (note.anchored && !citation.empty() && note.paragraph_index < stack_.size()) {
      if (Paragraph* paragraph = std::get_if<Paragraph>(&stack_[note.paragraph_index].ctx)) {
        const size_t at = std::min(note.anchor_offset, paragraph->text.size());
        paragraph->text.insert(at, citation);
        paragraph->last_was_space = false;
      }
    }
    std::string text = blocks_.join_non_blank(note.blocks, " ");
    if (citation.empty()) {
      notes_.push_back(std::move(text));
      return;
    }
    notes_.push_back(citation + " " + text);
  }

  std::string output() const {
    std::string out;
    bool first = true;
    blocks_.for_each(body_, [&](std::string_view block) {
      if (!first) out.push_back('\n');
      out.append(block);
      first = false;
    });
    if (notes_.empty()) return out;
    out.append("\n\n");
    for (size_t i = 0; i < notes_.size(); ++i) {
      if (i > 0) out.push_back('\n');
      out.append(notes_[i]);
    }
    return out;
  }

  PartNames names_;
  bool ended_ = false;

  size_t depth_ = 0;
  bool in_text_ = false;
  bool found_text_ = false;
  size_t text_depth_ = 0;
  bool skipping_ = false;
  size_t skip_depth_ = 0;
  bool in_citation_ = false;
  size_t citation_depth_ = 0;

  std::vector<uint8_t> flags_;  // per handled start element: did it push a container
  std::vector<Frame> stack_;
  BlockPool blocks_;
  BlockList body_;
  std::vector<std::string> notes_;

  std::string decoded_;
  std::string spaces_;
};

}  // namespace

bool is_skipped_odt(std::string_view name) {
  static constexpr std::string_view kSkipped[] = {
      "svg:desc",
      "svg:title",
      "office:forms",
      "draw:object-ole",
      "office:annotation",
      "office:annotation-end",
      "office:binary-data",
      "office:event-listeners",
      "text:sequence-decls",
      "text:tracked-changes",
      "text:soft-page-break",
  };
  for (std::string_view skipped : kSkipped) {
    if (name == skipped) return true;
  }
  return is_index_source(name);
}

std::string collapse_tabs_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_run = false;
  for (char c : text) {
    if (c == '\t' || c == '\n') {
      if (!in_run) out.push_back(' ');
      in_run = true;
      continue;
    }
    out.push_back(c);
    in_run = false;
  }
  return out;
}

std::optional<std::string> walk_odt_content(std::string_view content) { return ContentWalk().run(content); }

}  // namespace tessel
