#pragma once
// The text of one EPUB chapter: decoding its bytes, reading its markup (as
// XML when it is well-formed, else with a forgiving tag reader) into a
// compact tree, and collecting paragraphs, headings and table rows.
//
// Trees are flat: every node lives in one vector in document order and links
// to its first child and next sibling, and every text and name lives in one
// string. Building, walking and releasing a tree therefore never recurse, so
// no depth of nesting reaches the stack.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/common/text_writer.hpp"

namespace tessel::epub {

// ---- Decoding ----

struct DecodedEntry {
  std::string text;          // UTF-8
  std::string_view label;    // "utf-8", "utf-16le" or "utf-16be"
  bool valid = true;         // the bytes were valid text in that encoding
};

// UTF-16 by its byte order mark (kept in the text as U+FEFF), else UTF-8;
// invalid sequences become U+FFFD and clear `valid`.
DecodedEntry decode_entry_text(std::string bytes);

// `text` without its leading U+FEFF characters.
std::string_view drop_leading_bom(std::string_view text);

// ---- Trees ----

inline constexpr uint32_t kNoNode = UINT32_MAX;

// A text run or an element. Element names are local names (after the last
// ':'); the tag reader lower-cases them.
struct TextNode {
  uint32_t offset = 0;  // the text, or the element's name, in TextTree::chars
  uint32_t size = 0;
  uint32_t first_child = kNoNode;
  uint32_t next_sibling = kNoNode;
  bool is_element = false;
};

struct TextTree {
  std::string chars;
  std::vector<TextNode> nodes;  // document order: a parent before its children
  uint32_t first_root = kNoNode;

  std::string_view value(const TextNode& node) const { return {chars.data() + node.offset, node.size}; }
};

// Builds a TextTree from opening, closing and text events in document order.
// Adjacent text runs are stored as one whenever that reads the same (see
// add_text), so runs of stray characters do not cost a node each.
class TextTreeBuilder {
 public:
  // A new element as the last child of the innermost open one, opened.
  void open(std::string_view name);
  // A new element without children.
  void add_leaf(std::string_view name);
  void add_text(std::string_view text);
  // Closes the innermost open element.
  void close();
  size_t depth() const { return open_.size(); }
  // The name of the innermost open element; empty when none is open.
  std::string_view top_name() const;
  // Closes every open element.
  TextTree finish();

 private:
  struct Open {
    uint32_t node;
    uint32_t last_child;
  };
  uint32_t append(std::string_view value, bool is_element);
  uint32_t& last_child_slot();

  TextTree tree_;
  std::vector<Open> open_;
  uint32_t last_root_ = kNoNode;
};

// Forgiving reader for chapters that are not well-formed: HTML-style void
// elements and implied end tags, script and style skipped, a few HTML
// entities understood. Never fails.
TextTree read_tag_soup(std::string_view text);

// Tree offsets are 32 bits. Chapters are ZIP entries far below this size;
// a longer text is read up to it (cut between two characters).
std::string_view within_tree_limit(std::string_view text);

// The first element named "body" in document order; kNoNode when none.
uint32_t find_body(const TextTree& tree);

// ---- Collecting ----

bool is_block_tag(std::string_view name);

// Gathers blocks of text from a walk over a tree: paragraphs, list items,
// table rows (cells separated by tabs) and headings (prefixed by "#" signs).
class TextCollector {
 public:
  // Walks `first` and its following siblings, with their subtrees.
  void walk(const TextTree& tree, uint32_t first);
  // Ends the current block; a block holding anything but white space is kept,
  // after `prefix`.
  void flush(std::string_view prefix);
  // The kept blocks, joined by blank lines.
  std::string take_text() { return std::move(blocks_).take_text(); }

 private:
  void add_text(std::string_view text);
  bool current_has_content();
  void enter(const TextTree& tree, const TextNode& node);
  void leave(std::string_view name);

  TextWriter blocks_{std::nullopt, "\n\n"};  // finished blocks
  std::string current_;
  // current_[0, blank_prefix_) is known to be all white space.
  size_t blank_prefix_ = 0;
  uint32_t pre_depth_ = 0;
};

// The plain text of one chapter.
std::string extract_chapter_text(std::string_view text);

}  // namespace tessel::epub
