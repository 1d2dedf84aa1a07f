// content.xml as a stream of pull-parser events. Open paragraphs, cells,
// tables and notes are frames on a stack, however deep they nest. A block
// whose place in the answer is known (a paragraph or table of the body) goes
// into the answer as it ends; text that waits for its container (a cell's
// paragraphs, a table's rows, a text box of a paragraph) is held once, in
// pieces linked together, so a container inside another is joined to it by
// relinking, never by copying its text again at every level.

#include "extract/odt/content_walk.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ascii.hpp"
#include "extract/common/text_writer.hpp"
#include "extract/common/xml_util.hpp"
#include "extract/odt/prefix_map.hpp"
#include "platform/xml_pull.hpp"
#include "utf8.hpp"

namespace tessel::odt {

namespace {

constexpr uint32_t kNil = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kMaxSpaces = 1000;

// Text held for open containers is addressed with 32-bit offsets: the walk
// holds at most 1 GiB of it (far beyond any real document's text; a part of
// 512 MiB at most adds no more than itself at once), and stops there as it
// does at the byte bound.
constexpr uint64_t kMaxHeldBytes = uint64_t{1} << 30;

// A buffer that empties keeps its storage up to this size; a larger one
// (a hostile part's text) is given back at once.
constexpr size_t kKeptCapacity = size_t{1} << 20;

void empty_buffer(std::string& buffer) {
  if (buffer.capacity() > kKeptCapacity) {
    std::string().swap(buffer);
    return;
  }
  buffer.clear();
}

// Cancellation is looked at once per this many parser events.
constexpr uint32_t kEventsPerCancelCheck = 1024;

void append_collapsed_tabs(std::string& out, std::string_view text) {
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
}

bool is_blank_text(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// Finished text waiting for its container, kept once in one string. A block
// is a text kept whole (most are) or a list of pieces of the string (a
// cell's or a table's text, made by joining blocks); blocks are linked into
// lists. Joining blocks relinks their pieces. Everything is dropped at once
// when no container is open any more. Records live in deques, so a part
// that makes millions of them never holds two copies while one grows.
class BlockPool {
 public:
  struct Pieces {
    uint32_t head = kNil;
    uint32_t tail = kNil;
    bool empty() const { return head == kNil; }
  };
  struct List {
    uint32_t head = kNil;
    uint32_t tail = kNil;
    bool empty() const { return head == kNil; }
  };
  struct Block {
    uint32_t first = kNil;  // a text kept whole: where it begins; else the first piece
    uint32_t second = kNil;  // a text kept whole: its size; else the last piece
    uint32_t next = kNil;
    bool whole : 1 = false;
    bool blank : 1 = true;  // nothing but white space
    // A table row: whether it has a cell, and, for a table whose text ends
    // up in a cell (its separators already turned into spaces), whether it
    // starts or ends with such a space.
    bool has_cell : 1 = false;
    bool starts_with_gap : 1 = false;
    bool ends_with_gap : 1 = false;

    // A row's pieces (rows are never whole texts).
    Pieces pieces() const { return Pieces{first, second}; }
    void set_pieces(Pieces pieces) {
      first = pieces.head;
      second = pieces.tail;
    }
  };

  BlockPool() { clear(); }

  size_t bytes() const { return texts_.size(); }
  void clear() {
    empty_buffer(texts_);
    texts_.assign(kSeparators);
    pieces_.clear();
    blocks_.clear();
  }

  void push_text(List& list, std::string_view text, bool blank) {
    const size_t begin = texts_.size();
    texts_.append(text);
    push_whole(list, begin, blank);
  }
  // The text with every run of tabs and line feeds made one space.
  void push_collapsed(List& list, std::string_view text, bool blank) {
    const size_t begin = texts_.size();
    texts_.reserve(begin + text.size());
    append_collapsed_tabs(texts_, text);
    push_whole(list, begin, blank);
  }
  void push_pieces(List& list, Pieces pieces, bool blank) {
    Block block;
    block.set_pieces(pieces);
    block.blank = blank;
    push(list, block);
  }
  Block& last(const List& list) { return blocks_[list.tail]; }

  Pieces separator(char c) { return piece(kSeparators.find(c), 1); }
  void append(Pieces& to, Pieces from) {
    if (from.empty()) return;
    if (to.empty()) {
      to = from;
      return;
    }
    pieces_[to.tail].next = from.head;
    to.tail = from.tail;
  }
  // The pieces without their first one.
  Pieces drop_first(Pieces pieces) const {
    if (pieces.empty() || pieces.head == pieces.tail) return {};
    return Pieces{pieces_[pieces.head].next, pieces.tail};
  }

  // Moves every block of `from` to the end of `to`.
  void splice(List& to, List& from) {
    if (from.empty()) return;
    link(to, from);
    from = List{};
  }

  // The pieces of the blocks of `list` that are not blank, with the
  // separator `between` each two. The blocks are used up.
  Pieces join_non_blank(const List& list, char between) {
    Pieces out;
    for_each(list, [&](const Block& block) {
      if (block.blank) return;
      if (!out.empty()) append(out, separator(between));
      append(out, pieces_of(block));
    });
    return out;
  }

  template <class F>
  void for_each(const List& list, F&& visit) const {
    for (uint32_t at = list.head; at != kNil; at = blocks_[at].next) visit(blocks_[at]);
  }

  std::string_view whole_text(const Block& block) const {
    return std::string_view(texts_).substr(block.first, block.second);
  }
  // The text of the pieces, when it is one stretch of the string.
  std::optional<std::string_view> single(const Pieces& pieces) const {
    if (pieces.empty()) return std::string_view();
    if (pieces.head != pieces.tail) return std::nullopt;
    return view(pieces_[pieces.head]);
  }
  void write(const Pieces& pieces, std::string& out) const {
    if (pieces.empty()) return;
    for (uint32_t at = pieces.head;; at = pieces_[at].next) {
      out.append(view(pieces_[at]));
      if (at == pieces.tail) return;
    }
  }

 private:
  // The separators every join uses, kept at the start of the text.
  static constexpr std::string_view kSeparators = " \t\n";
  struct Piece {
    uint32_t begin;
    uint32_t size;
    uint32_t next;
  };

  void push_whole(List& list, size_t begin, bool blank) {
    Block block;
    block.whole = true;
    block.first = static_cast<uint32_t>(begin);
    block.second = static_cast<uint32_t>(texts_.size() - begin);
    block.blank = blank;
    push(list, block);
  }
  void push(List& list, const Block& block) {
    const uint32_t index = static_cast<uint32_t>(blocks_.size());
    blocks_.push_back(block);
    link(list, List{index, index});
  }

  Pieces piece(size_t begin, size_t size) {
    const uint32_t index = static_cast<uint32_t>(pieces_.size());
    pieces_.push_back(Piece{static_cast<uint32_t>(begin), static_cast<uint32_t>(size), kNil});
    return Pieces{index, index};
  }
  Pieces pieces_of(const Block& block) {
    if (!block.whole) return block.pieces();
    if (block.second == 0) return {};
    return piece(block.first, block.second);
  }
  std::string_view view(const Piece& piece) const { return std::string_view(texts_).substr(piece.begin, piece.size); }

  void link(List& to, const List& from) {
    if (to.empty()) {
      to = from;
      return;
    }
    blocks_[to.tail].next = from.head;
    to.tail = from.tail;
  }

  std::string texts_;
  std::deque<Piece> pieces_;
  std::deque<Block> blocks_;
};

using BlockList = BlockPool::List;
using Pieces = BlockPool::Pieces;

enum class Kind : uint8_t { Paragraph, Cell, Table, Note };

// One open container.
struct Frame {
  uint32_t start = 0;  // Paragraph: where its text begins in the open text; Note: its citation
  BlockList list;      // Paragraph: nested blocks; Cell: parts; Note: blocks; Table: rows
  Kind kind = Kind::Paragraph;
  bool last_was_space : 1 = true;  // Paragraph: leading blanks vanish
  bool covered : 1 = false;        // Cell
  bool anchored : 1 = false;       // Note: began inside the paragraph right below it
  // Blocks handed to the innermost container at or below this one that takes
  // them end up in a cell's text, where tabs and line feeds become spaces.
  bool into_cell : 1 = false;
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
  explicit ContentWalk(ReadBudget& budget) : budget_(budget) { out_.count_into(budget); }

  // The end of input and a parse error end the walk alike.
  OdtWalk run(std::string_view content) && {
    scan_xml_events(content, *this);
    if (cancelled_ || budget_.cancelled()) return {OdtWalk::End::Cancelled, {}};
    if (!found_text_) return {OdtWalk::End::NoBody, {}};
    while (!stack_.empty()) finish_top();
    append_notes();
    return {OdtWalk::End::Text, std::move(out_).take_text()};
  }

  // Events, as scan_xml_events hands them over.
  void on_start(const XmlEvent& tag, size_t level) {
    const std::string_view name = names_.of(tag);
    if (!in_text_) {
      if (name == "office:text") {
        in_text_ = true;
        found_text_ = true;
        text_level_ = level;
      }
      return;
    }
    if (skipping_) return;
    if (in_citation_) {
      flags_.push_back(false);
      return;
    }
    if (name == "text:note-citation") {
      flags_.push_back(false);
      in_citation_ = true;
      citation_level_ = level;
      return;
    }
    if (is_skipped_odt(name)) {
      skip_from(level);
      return;
    }
    handle_start(classify(name), tag, level);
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

  void on_end(const XmlEvent&, size_t level) {
    if (in_text_ && !skipping_) {
      if (level == text_level_) {
        ended_ = true;
        return;
      }
      if (in_citation_ && level == citation_level_) in_citation_ = false;
      if (!flags_.empty()) {
        const bool pushed = flags_.back();
        flags_.pop_back();
        if (pushed && !stack_.empty()) finish_top();
      }
    } else if (in_text_ && level == skip_level_) {
      skipping_ = false;
    }
  }

  void on_text(const XmlEvent& ev) {
    if (!in_text_ || skipping_ || stack_.empty()) return;
    Frame& top = stack_.back();
    if (in_citation_) {
      if (top.kind == Kind::Note) append_event_text(open_text_, ev);
      return;
    }
    if (top.kind != Kind::Paragraph) return;
    if (ev.kind != XmlEventKind::Reference && is_valid_utf8(ev.value)) {
      append_collapsed(top, ev.value);
      return;
    }
    decoded_.clear();
    append_event_text(decoded_, ev);
    append_collapsed(top, decoded_);
  }

  // Asked before every event: the body has ended, the answer is past the
  // budget's cut, the text reached its bound, or the request was cancelled.
  bool done() {
    if (ended_ || stopped_) return true;
    if (out_.full() || room() == 0) {
      stopped_ = true;
      return true;
    }
    if (events_++ % kEventsPerCancelCheck == 0 && budget_.cancelled()) {
      cancelled_ = true;
      return true;
    }
    return false;
  }

 private:
  // ---- Reading ----------------------------------------------------------

  // The element at `level` and everything inside it are passed over.
  void skip_from(size_t level) {
    skipping_ = true;
    skip_level_ = level;
  }

  void handle_start(Element element, const XmlEvent& tag, size_t level) {
    switch (element) {
      case Element::Paragraph:
        push(Kind::Paragraph);
        return;
      case Element::Table:
        push(Kind::Table);
        return;
      case Element::Row:
        if (Frame* table = innermost_table()) blocks_.push_pieces(table->list, {}, true);
        flags_.push_back(false);
        return;
      case Element::Cell:
        push(Kind::Cell);
        return;
      case Element::CoveredCell:
        push(Kind::Cell, true);
        return;
      case Element::Note:
        push(Kind::Note);
        return;
      case Element::Spaces:
      case Element::Tab:
      case Element::LineBreak:
        append_marker(element, tag);
        skip_from(level);
        return;
      case Element::Other:
        flags_.push_back(false);
        return;
    }
  }

  void handle_empty(Element element, const XmlEvent& tag) {
    switch (element) {
      case Element::Paragraph:
        emit_text({});
        return;
      case Element::Cell:
        if (Frame* table = innermost_table(); table && !table->list.empty()) add_cell(*table, {});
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
    Frame* paragraph = top_paragraph();
    if (!paragraph) return;
    pending_spaces_ += space_count(space_count_attr(tag));
    paragraph->last_was_space = false;
  }

  std::optional<std::string> space_count_attr(const XmlEvent& tag) {
    if (names_.prefixes().empty()) return attr_value(tag, "text:c");
    for (XmlAttr& attr : attr_map(tag)) {
      if (names_.canonical_key(attr.key) == "text:c") return std::move(attr.value);
    }
    return std::nullopt;
  }

  Frame* top_paragraph() {
    if (stack_.empty() || stack_.back().kind != Kind::Paragraph) return nullptr;
    return &stack_.back();
  }

  void append_raw(std::string_view text) {
    Frame* paragraph = top_paragraph();
    if (!paragraph) return;
    if (!write_spaces()) return;
    open_text_.append(text);
    paragraph->last_was_space = false;
  }

  // Blanks collapse to one space; the flag carries across calls.
  void append_collapsed(Frame& paragraph, std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t run_end = pos;
      while (run_end < text.size() && !is_blank(text[run_end])) ++run_end;
      if (run_end > pos) {
        if (!write_spaces()) return;
        open_text_.append(text.data() + pos, run_end - pos);
        paragraph.last_was_space = false;
      }
      if (run_end == text.size()) return;
      if (!paragraph.last_was_space) {
        ++pending_spaces_;
        paragraph.last_was_space = true;
      }
      pos = run_end + 1;
    }
  }

  // Spaces at the end of the top paragraph are only counted until something
  // follows them (a paragraph drops its trailing spaces), so a paragraph of
  // nothing but spaces costs nothing. Written out, they are text like any
  // other, and never more of them than the bound leaves room for: false
  // when that cut them short, and nothing may follow them.
  bool write_spaces() {
    if (pending_spaces_ == 0) return true;
    const uint64_t count = std::min(pending_spaces_, room());
    open_text_.append(static_cast<size_t>(count), ' ');
    const bool whole = count == pending_spaces_;
    pending_spaces_ = 0;
    if (!whole) stopped_ = true;
    return whole;
  }

  // Text bytes that may still be held or written before the bound.
  uint64_t room() const {
    const uint64_t held = open_text_.size() + blocks_.bytes() + notes_.size();
    const uint64_t limit = std::min(budget_.bytes_left(), kMaxHeldBytes);
    return held >= limit ? 0 : limit - held;
  }

  // ---- Containers -------------------------------------------------------

  void push(Kind kind, bool covered = false) {
    // Spaces waiting at the end of the paragraph below come before anything
    // the new container adds to it.
    if (!write_spaces()) return flags_.push_back(false);
    const Frame* below = stack_.empty() ? nullptr : &stack_.back();
    const uint32_t index = static_cast<uint32_t>(stack_.size());
    Frame frame;
    frame.kind = kind;
    frame.start = static_cast<uint32_t>(open_text_.size());
    frame.covered = covered;
    frame.anchored = kind == Kind::Note && below && below->kind == Kind::Paragraph;
    frame.into_cell = kind == Kind::Cell || (kind != Kind::Note && below && below->into_cell);
    stack_.push_back(frame);
    (kind == Kind::Table ? tables_ : targets_).push_back(index);
    flags_.push_back(true);
  }

  Frame* innermost_table() { return tables_.empty() ? nullptr : &stack_[tables_.back()]; }

  // The frame of the innermost container that takes blocks (anything but a
  // table); none: the body.
  Frame* block_target() { return targets_.empty() ? nullptr : &stack_[targets_.back()]; }

  bool blocks_into_cell() const { return !stack_.empty() && stack_.back().into_cell; }

  // To emit a block: into the answer when it belongs to the body, else to
  // the innermost container that takes blocks.
  void emit_text(std::string_view text) {
    Frame* target = block_target();
    if (!target) return out_.push(text);
    if (blocks_into_cell()) return blocks_.push_collapsed(target->list, text, is_blank_text(text));
    blocks_.push_text(target->list, text, is_blank_text(text));
  }

  void emit_pieces(Pieces pieces, bool blank) {
    Frame* target = block_target();
    if (!target) return commit(pieces);
    blocks_.push_pieces(target->list, pieces, blank);
  }

  // A paragraph's nested blocks follow it to its container.
  void hand_on(BlockList& list) {
    Frame* target = block_target();
    if (!target) {
      blocks_.for_each(list, [this](const BlockPool::Block& block) { commit(block); });
      return;
    }
    blocks_.splice(target->list, list);
  }

  void commit(const BlockPool::Block& block) {
    if (block.whole) return out_.push(blocks_.whole_text(block));
    commit(block.pieces());
  }
  void commit(const Pieces& pieces) {
    if (out_.full()) return;
    if (const std::optional<std::string_view> text = blocks_.single(pieces)) return out_.push(*text);
    scratch_.clear();
    blocks_.write(pieces, scratch_);
    out_.push(scratch_);
  }

  void finish_top() {
    const Frame frame = stack_.back();
    stack_.pop_back();
    (frame.kind == Kind::Table ? tables_ : targets_).pop_back();
    switch (frame.kind) {
      case Kind::Paragraph:
        finish_paragraph(frame);
        break;
      case Kind::Cell:
        finish_cell(frame);
        break;
      case Kind::Table:
        finish_table(frame);
        break;
      case Kind::Note:
        finish_note(frame);
        break;
    }
    // Whatever was held is in the answer now, or dropped.
    if (stack_.empty()) blocks_.clear();
  }

  void finish_paragraph(Frame paragraph) {
    pending_spaces_ = 0;
    const std::string_view text = trim_trailing_spaces(std::string_view(open_text_).substr(paragraph.start));
    if (!text.empty() || paragraph.list.empty()) emit_text(text);
    hand_on(paragraph.list);
    if (paragraph.start == 0) return empty_buffer(open_text_);
    open_text_.resize(paragraph.start);
  }

  void finish_cell(const Frame& cell) {
    if (cell.covered) return;
    // The parts came in with their tabs and line feeds made spaces.
    const Pieces text = blocks_.join_non_blank(cell.list, ' ');
    Frame* table = innermost_table();
    if (!table || table->list.empty()) return;
    add_cell(*table, text);
  }

  // A cell's text appended to the last row of `table`.
  void add_cell(Frame& table, Pieces text) {
    BlockPool::Block& row = blocks_.last(table.list);
    Pieces pieces = row.pieces();
    if (row.has_cell) add_gap(row, pieces, table.into_cell);
    row.has_cell = true;
    if (!text.empty()) {
      blocks_.append(pieces, text);
      row.blank = false;
      row.ends_with_gap = false;
    }
    row.set_pieces(pieces);
  }

  // The tab between two cells. In a table that ends up in a cell, a run of
  // tabs and line feeds is one space: empty cells add none.
  void add_gap(BlockPool::Block& row, Pieces& pieces, bool into_cell) {
    if (!into_cell) return blocks_.append(pieces, blocks_.separator('\t'));
    if (row.ends_with_gap) return;
    if (pieces.empty()) row.starts_with_gap = true;
    blocks_.append(pieces, blocks_.separator(' '));
    row.ends_with_gap = true;
  }

  void finish_table(const Frame& table) {
    const Pieces text = table.into_cell ? join_rows_into_cell(table.list) : blocks_.join_non_blank(table.list, '\n');
    if (text.empty()) return;
    emit_pieces(text, false);
  }

  // Rows that are not blank, joined by a line feed that is one space with
  // the gaps around it.
  Pieces join_rows_into_cell(const BlockList& rows) {
    Pieces out;
    bool gap_at_end = false;
    blocks_.for_each(rows, [&](const BlockPool::Block& row) {
      if (row.blank) return;
      Pieces pieces = row.pieces();
      if (!out.empty()) {
        if (gap_at_end && row.starts_with_gap) {
          pieces = blocks_.drop_first(pieces);
        } else if (!gap_at_end && !row.starts_with_gap) {
          blocks_.append(out, blocks_.separator(' '));
        }
      }
      blocks_.append(out, pieces);
      gap_at_end = row.ends_with_gap;
    });
    return out;
  }

  void finish_note(const Frame& note) {
    const std::string citation(
        trim_unicode_whitespace(decode_xml_entities(std::string_view(open_text_).substr(note.start))));
    open_text_.resize(note.start);
    // The paragraph right below has not changed since the note began, so the
    // citation goes where the note was anchored: at the end of its text.
    if (Frame* paragraph = top_paragraph(); paragraph && note.anchored && !citation.empty()) {
      open_text_.append(citation);
      paragraph->last_was_space = false;
    }
    if (any_note_) notes_.push_back('\n');
    any_note_ = true;
    if (!citation.empty()) notes_.append(citation).push_back(' ');
    blocks_.write(blocks_.join_non_blank(note.list, ' '), notes_);
  }

  // Notes follow the body after an empty line.
  void append_notes() {
    if (!any_note_) return;
    if (out_.count() == 0) out_.push("");
    out_.push("");
    out_.push(notes_);
  }

  ReadBudget& budget_;
  PartNames names_;
  bool ended_ = false;
  bool stopped_ = false;
  bool cancelled_ = false;
  uint32_t events_ = 0;

  // Levels as scan_xml_events gives them: 0 for the root element.
  bool in_text_ = false;
  bool found_text_ = false;
  size_t text_level_ = 0;
  bool skipping_ = false;
  size_t skip_level_ = 0;
  bool in_citation_ = false;
  size_t citation_level_ = 0;

  std::vector<bool> flags_;  // per handled start element: did it push a container
  // Deques: a part of nothing but opening tags grows them without copying.
  std::deque<Frame> stack_;
  // Positions on the stack of the open tables, and of the other containers
  // (those that take blocks), innermost last: neither search walks the stack.
  std::deque<uint32_t> tables_;
  std::deque<uint32_t> targets_;
  // The text of the open paragraphs and citations, each after the one below
  // it: only the top one grows.
  std::string open_text_;
  uint64_t pending_spaces_ = 0;  // spaces at the end of the top paragraph, not yet written
  BlockPool blocks_;
  std::string notes_;  // finished notes, one per line
  bool any_note_ = false;
  TextWriter out_;

  std::string decoded_;
  std::string scratch_;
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
  append_collapsed_tabs(out, text);
  return out;
}

OdtWalk walk_odt_content(std::string_view content, ReadBudget& budget) { return ContentWalk(budget).run(content); }

}  // namespace tessel::odt
