#pragma once
// The pieces of the Word 97 reader behind extract_doc: the File Information
// Block, the piece table, the character and paragraph property pages and the
// text clean-up. Everything reads byte strings already taken from the
// compound file and checks every offset against them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel.hpp"
#include "extract/common/read_budget.hpp"
#include "extract/common/text_writer.hpp"
#include "extract/ole/ole.hpp"
#include "utf8.hpp"

namespace tessel::doc {

inline constexpr uint32_t kMaxPrcRecords = 65536;
inline constexpr uint64_t kMaxPieces = 1000000;
inline constexpr uint64_t kMaxDecodedChars = 67108864;

inline constexpr std::string_view kPasswordMessage =
    "Password-protected .doc: open it in its editor with the password, or remove the password and attach it again";
inline constexpr std::string_view kDrmMessage =
    "DRM-protected .doc: the document is protected by rights management and cannot be read; open it in its editor "
    "with an account that may read it, or attach an unprotected copy";

struct FcLcb {
  uint32_t fc = 0;
  uint32_t lcb = 0;
};

struct FibValues {
  uint16_t nfib = 0;
  bool which_table = false;  // set: "1Table", clear: "0Table"
  uint32_t ccp_text = 0, ccp_ftn = 0, ccp_hdd = 0, ccp_atn = 0, ccp_edn = 0, ccp_txbx = 0, ccp_hdr_txbx = 0;
  FcLcb chpx;  // pair 12: character property page table
  FcLcb papx;  // pair 13: paragraph property page table
  FcLcb clx;   // pair 33: piece table
  // Where the notes and the header stories start, each a list of CPs in
  // the table stream; zero when the FIB has no such pair.
  FcLcb footnote_starts;  // pair 3, PlcffndTxt
  FcLcb comment_starts;   // pair 5, PlcfandTxt
  FcLcb header_starts;    // pair 11, PlcfHdd
  FcLcb endnote_starts;   // pair 47, PlcfendTxt
};

// The CP range [begin, end) of a story.
struct CpRange {
  uint32_t begin = 0;
  uint32_t end = 0;
};

// The stories after the main text, in CP order, each clamped to the piece
// table's end (the text-box story is checked against it when the pieces are read).
struct StoryRanges {
  CpRange footnotes, headers, comments, endnotes, textboxes, header_textboxes;
  uint32_t end() const { return header_textboxes.end; }
};
StoryRanges story_ranges(const FibValues& fib, uint32_t last_cp);

struct Piece {
  uint32_t start_cp = 0;
  uint32_t end_cp = 0;
  uint64_t offset = 0;      // of its text in the WordDocument stream
  uint64_t end_offset = 0;
  bool compressed = false;  // one byte (Windows-1252) per character
};

struct PieceTable {
  std::vector<Piece> pieces;
  uint32_t last_cp = 0;
  uint64_t decoded_units = 0;  // of the pieces in the stories read
};

// Bounds-checked reads; failures name `label` in their message.
OleResult<uint16_t> read_u16_le(std::string_view bytes, uint64_t offset, std::string_view label);
OleResult<uint32_t> read_u32_le(std::string_view bytes, uint64_t offset, std::string_view label);
OleResult<Unit> check_slice(std::string_view bytes, uint64_t offset, uint64_t size, std::string_view label);

OleResult<FibValues> parse_fib(std::string_view word);
OleResult<std::optional<std::pair<uint32_t, uint32_t>>> textbox_cp_range(const FibValues& fib);
OleResult<PieceTable> parse_clx_pieces(std::string_view table, std::string_view word, const FibValues& fib,
                                       const CancelFlag& cancel);

// Bytes [begin, end) of the WordDocument stream.
struct ByteRange {
  uint64_t begin;
  uint64_t end;
};

// What the property pages say about the text's bytes: runs deleted by
// revision tracking, and where paragraphs that end a table row end.
struct PieceMarks {
  std::vector<ByteRange> deleted;  // sorted and disjoint; their units read as NUL, removed with the controls
  std::vector<uint64_t> row_ends;  // sorted; a row mark (unit 7) that ends one reads as a line feed
};

OleResult<std::vector<ByteRange>> chpx_deleted_ranges(std::string_view word, std::string_view table, uint32_t fc,
                                                      uint32_t lcb, const CancelFlag& cancel);
OleResult<std::vector<uint64_t>> papx_row_ends(std::string_view word, std::string_view table, uint32_t fc, uint32_t lcb,
                                               const CancelFlag& cancel);
// How a story's paragraph ends read: as line breaks, or, in a note (one
// line each), as spaces.
enum class StoryLines { Paragraphs, OneLine };

class WordTextCleaner;
// Feeds the piece's units [first, first + count) to `cleaner` with the marks
// applied: deleted units are left out, and a row mark (unit 7) that ends a
// row-end paragraph reads as a line feed, deleted or not.
void put_piece_units(std::string_view word, const Piece& piece, uint64_t first, uint64_t count,
                     const PieceMarks& marks, WordTextCleaner& cleaner);

// Word's special characters and fields, fed one character at a time. The
// text before the outermost open field is final (ready()); a field's text is
// held until it closes, when its code gives way to its result. Nothing is
// ever written twice, so a story is cleaned as it is decoded.
class WordTextCleaner {
 public:
  explicit WordTextCleaner(StoryLines lines = StoryLines::Paragraphs);
  // The story's next units as the stream stores them: UTF-16LE (a surrogate
  // pair may be split between two calls), or a byte each in Windows-1252.
  void put_utf16le(std::string_view bytes);
  void put_cp1252(std::string_view bytes);
  // Units left out (deleted text): a high surrogate before them is unpaired.
  void skip();
  // A row mark that ends a table row.
  void row_end();
  void put(char32_t c);
  // The end of the story: an unclosed field keeps its marks.
  void finish();
  // Final text; the caller takes it and clears it.
  std::string& ready() { return ready_; }
  // Bytes a later field end may still change.
  size_t held() const { return held_.size(); }

 private:
  struct OpenField {
    size_t begin;
    size_t result;
  };
  std::vector<OpenField> open_;
  std::string held_;
  std::string ready_;
  Utf16ToUtf8 utf16_;
  const ControlRules* rules_;

  std::string& current() { return open_.empty() ? ready_ : held_; }
};

// The document's text as the stories are cleaned: white space left out at
// both ends, and the budget (the text's units against "maxChars", the
// request's cut and the bound on text per input byte) applied as it grows.
class WordTextWriter {
 public:
  explicit WordTextWriter(ReadBudget& budget);
  void write(std::string_view text);
  // A section starts: its heading line is written before the next text that
  // is not white space, in place of the white space that ends the text
  // before it; a section without such text leaves nothing.
  void section(std::string heading);
  // The next text starts a line of its own (a note): the white space that
  // ends the last line goes.
  void next_line();
  // Room for the text of `units` stored units (at most three bytes each)
  // taken from `stream_bytes` bytes, within what the budget lets through, so
  // the text is seldom copied to grow.
  void reserve_for(uint64_t units, uint64_t stream_bytes);
  // Past the budget: nothing written later can reach the answer.
  bool full() const { return out_.full(); }
  // Bytes written but not yet counted into the budget.
  size_t pending() const { return space_.size() + heading_.size() + heading_space_.size(); }
  std::string take_text() &&;

 private:
  TextWriter out_;
  ReadBudget& budget_;
  std::string space_;  // white space after the last other character: kept only if more text follows
  std::string heading_;        // a section heading waiting for its text; empty: none
  std::string heading_space_;  // white space written since, to follow the heading
  bool started_ = false;
};

// Writes the cleaned text of CPs [start, end) to `out`, decoding the pieces a
// block at a time. Gives false when the budget stopped it (the rest of the
// document cannot reach the answer), or `Cancelled`.
OleResult<bool> write_cp_range(std::string_view word, const std::vector<Piece>& pieces, const PieceMarks& marks,
                               uint32_t start, uint32_t end, const ReadBudget& budget, WordTextWriter& out,
                               StoryLines lines = StoryLines::Paragraphs);

// What the reader has of the document to write its stories from.
struct WordDocument {
  std::string_view word;
  std::string_view table;
  const FibValues& fib;
  const std::vector<Piece>& pieces;
  const PieceMarks& marks;
  uint32_t last_cp;
};

// The stories after the main text and its text boxes, in the sections the
// DOCX reader gives: "## Footnotes" and "## Endnotes" (a line a note), then
// "## Header" and "## Footer" for each header and footer story of each
// section, the header text boxes under "## Header", and "## Comments". A
// section without text is left out. Gives false when the budget stopped it.
OleResult<bool> write_stories(const WordDocument& doc, const ReadBudget& budget, WordTextWriter& out);

// Word's special characters to text; fields keep their results.
std::string clean_word_text(std::string_view text);
// Line ends to "\n", white space trimmed at both ends.
std::string normalize_text(std::string_view text);


}  // namespace tessel::doc
