#pragma once
// The text of one EPUB chapter: decoding its bytes, reading its markup (as
// XML when it is well-formed, else with a forgiving tag reader) and
// collecting paragraphs, headings and table rows.
//
// Markup is streamed from the reader into the collector as it is read, so a
// chapter costs its text and the blocks collected from it, whatever its
// shape; nothing recurses, so no depth of nesting reaches the stack.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel.hpp"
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

// ---- Reading markup ----

// Receives a chapter's markup in document order. Element names are local
// names (after the last ':'); the tag reader lower-cases them. Every open is
// matched by a close of the same name, elements still open at the end
// included; a leaf is an element without children. Once the sink is done,
// the readers stop handing it markup (they still close what is open).
class MarkupSink {
 public:
  virtual void open(std::string_view name) = 0;
  virtual void close(std::string_view name) = 0;
  virtual void leaf(std::string_view name) = 0;
  virtual void text(std::string_view text) = 0;
  virtual bool done() const { return false; }

 protected:
  ~MarkupSink() = default;
};

// Offsets into a chapter are 32 bits. Chapters are ZIP entries far below
// this size; a longer text is read up to it (cut between two characters).
std::string_view within_offset_limit(std::string_view text);

// Whether the chapter is well-formed XML with at least one element. Builds
// nothing: the open elements are remembered as 4-byte offsets.
bool is_well_formed_xml(std::string_view text);

// Streams a well-formed chapter's elements and text (as append_event_text
// gives it; text outside every element is passed over).
void read_xml_chapter(std::string_view text, MarkupSink& sink);

// Forgiving reader for chapters that are not well-formed: HTML-style void
// elements and implied end tags, script and style skipped, a few HTML
// entities understood. Never fails.
void read_tag_soup(std::string_view text, MarkupSink& sink);

// ---- Collecting ----

bool is_block_tag(std::string_view name);

// When collecting may stop: the book can take only so much more text, and
// a cancelled request wants none. Stopping keeps the blocks collected so
// far, which begin the chapter's whole text.
struct ChapterStop {
  // Done once the blocks hold at least this many bytes...
  uint64_t bytes = UINT64_MAX;
  // ...or more than this many UTF-16 units.
  std::optional<uint64_t> units;
  const CancelFlag* cancel = nullptr;
};

// Gathers blocks of text from a chapter's markup as it is read: paragraphs,
// list items, table rows (cells separated by tabs) and headings (prefixed by
// "#" signs). Only the first element named "body" is read when there is
// one; what came before it is dropped when it opens.
class TextCollector final : public MarkupSink {
 public:
  TextCollector() = default;
  explicit TextCollector(const ChapterStop& stop) : stop_(stop) {}

  void open(std::string_view name) override;
  void close(std::string_view name) override;
  void leaf(std::string_view name) override;
  void text(std::string_view text) override;
  bool done() const override;
  // Ends the last block; the kept blocks, joined by blank lines.
  std::string take_text();

 private:
  enum class Scope : uint8_t { Document, Body, AfterBody };

  // Ends the current block; a block holding anything but white space is kept,
  // after `prefix`.
  void flush(std::string_view prefix);
  void add_text(std::string_view text);
  bool current_has_content();
  void enter(std::string_view name);
  void leave(std::string_view name);
  // Forgets everything collected: reading starts again inside the body.
  void restart();
  // Whether the body scope lets this event through.
  bool body_admits_open(std::string_view name, bool is_leaf);
  bool body_admits_close();

  ChapterStop stop_;
  TextWriter blocks_{std::nullopt, "\n\n"};  // finished blocks
  uint64_t block_bytes_ = 0;  // of blocks_, separators included
  uint64_t block_units_ = 0;  // the same in UTF-16 units, counted for stop_.units only
  bool full_ = false;
  std::string current_;
  // current_[0, blank_prefix_) is known to be all white space.
  size_t blank_prefix_ = 0;
  size_t pre_depth_ = 0;
  // Levels of an ignored element (or of a br's children) being passed over.
  size_t skip_depth_ = 0;
  Scope scope_ = Scope::Document;
  size_t body_depth_ = 0;  // elements open inside the body
};

// The plain text of one chapter: read as XML when it is well-formed, else
// with the tag reader, straight into a TextCollector (no tree is held).
// With a stop, the text may end early (see ChapterStop).
std::string extract_chapter_text(std::string_view text, const ChapterStop& stop = {});

}  // namespace tessel::epub
