#pragma once
// The pieces of the PowerPoint 97 reader behind extract_ppt: records of the
// "PowerPoint Document" and "Current User" streams, the chain of edits with
// their persist directories, the slide lists and the drawings that hold the
// text. Everything reads byte strings already taken from the compound file
// and checks every offset against them.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cancel.hpp"
#include "extract/ole/ole.hpp"
#include "platform/little_endian.hpp"

namespace tessel::ppt {

inline constexpr size_t kMaxRecords = 200000;
inline constexpr size_t kMaxUserEdits = 1024;
inline constexpr size_t kMaxPersistDirectories = 1024;
inline constexpr size_t kMaxSlides = 4096;
inline constexpr unsigned kMaxDrawingDepth = 64;

inline constexpr std::string_view kPasswordMessage =
    "Password-protected .ppt: open it in its editor with the password, or remove the password and attach it again";

inline constexpr std::string_view kPowerPoint95Message =
    "unsupported legacy .ppt format: PowerPoint 95 presentation is older than PowerPoint 97";

namespace rec {
inline constexpr uint16_t kCurrentUserAtom = 0x0FF6;
inline constexpr uint16_t kUserEditAtom = 0x0FF5;
inline constexpr uint16_t kPersistDirectoryAtom = 0x1772;
inline constexpr uint16_t kCryptSession10Container = 0x2F14;
inline constexpr uint16_t kDocumentContainer = 0x03E8;
inline constexpr uint16_t kSlideListWithText = 0x0FF0;
inline constexpr uint16_t kSlidePersistAtom = 0x03F3;
inline constexpr uint16_t kTextHeaderAtom = 0x0F9F;
inline constexpr uint16_t kTextCharsAtom = 0x0FA0;
inline constexpr uint16_t kTextBytesAtom = 0x0FA8;
inline constexpr uint16_t kOutlineTextRefAtom = 0x0F9E;
inline constexpr uint16_t kSlideNumberAtom = 0x0FD8;
inline constexpr uint16_t kDateTimeAtom = 0x0FF7;     // a date field in the date's format
inline constexpr uint16_t kGenericDateAtom = 0x0FF8;  // a date field in the default format
inline constexpr uint16_t kSlideContainer = 0x03EE;
inline constexpr uint16_t kSlideAtom = 0x03EF;
inline constexpr uint16_t kNotesContainer = 0x03F0;
inline constexpr uint16_t kPPDrawing = 0x040C;
inline constexpr uint16_t kDrawingContainer = 0xF002;
inline constexpr uint16_t kGroupContainer = 0xF003;
inline constexpr uint16_t kShapeContainer = 0xF004;
inline constexpr uint16_t kClientData = 0xF011;
inline constexpr uint16_t kPlaceholderAtom = 0x0BC3;
inline constexpr uint16_t kClientTextbox = 0xF00D;
inline constexpr uint16_t kProgTags = 0x1388;       // a slide's tags by program
inline constexpr uint16_t kProgBinaryTag = 0x138A;  // one program's tag: its name and data
inline constexpr uint16_t kBinaryTagData = 0x138B;  // records of that program
inline constexpr uint16_t kCString = 0x0FBA;
inline constexpr uint16_t kComment10 = 0x2EE0;      // one comment, in the "___PPT10" tag
inline constexpr uint16_t kComment10Atom = 0x2EE1;  // its index and time
}  // namespace rec

// One record of a stream: where its body lies and what its header says.
struct Record {
  uint64_t body_start = 0;
  uint64_t body_end = 0;
  uint16_t instance = 0;
  uint16_t type = 0;
  uint8_t version = 0;

  uint64_t header_offset() const { return body_start - 8; }
  bool is_container() const { return version == 0xF; }
  uint64_t size() const { return body_end - body_start; }
};

// Persist ids to record offsets, the newest edit's offset for each id.
// Entries are gathered in chain order (newest edit first) and sorted once;
// eight bytes an entry keeps a directory of millions of ids small.
class PersistMap {
 public:
  void add(uint32_t id, uint32_t offset) { entries_.emplace_back(id, offset); }
  // Sorts by id, keeping the first offset added for each.
  void finish();
  // Valid after finish().
  std::optional<uint32_t> find(uint32_t id) const;
  size_t size() const { return entries_.size(); }

 private:
  // Ids are mostly numbered from 1 without gaps: then they index a table of
  // offsets at most twice the entries long (no offset is kNoOffset).
  static constexpr uint32_t kNoOffset = UINT32_MAX;
  std::vector<std::pair<uint32_t, uint32_t>> entries_;
  std::vector<uint32_t> by_id_;
};

struct PersistChain {
  std::optional<uint32_t> document_ref;  // docPersistIdRef of the newest edit, when not 0
  PersistMap persist;
};

// One SlidePersistAtom of a slide list with the texts that followed it:
// each TextHeaderAtom starts one text (empty until a text atom fills it), so
// an outline reference's index counts the headers, empty titles included.
struct SlideEntry {
  uint32_t persist_id = 0;
  uint32_t slide_id = 0;
  std::vector<std::string> texts;
};

struct DocumentLists {
  std::vector<SlideEntry> slides;
  std::unordered_map<uint32_t, SlideEntry> notes;  // by notes slide id
};

// How much text one slide or notes page may still gather: past it nothing
// gathered later can reach the answer (the request's budget, or the bound
// on text per input byte). Absent limits are the largest value.
struct TextRoom {
  uint64_t bytes = std::numeric_limits<uint64_t>::max();
  uint64_t units = std::numeric_limits<uint64_t>::max();
};

// The texts of a slide's or notes page's shapes, in order. A text counts by
// its trimmed length (the slide and notes texts are trimmed when shown), so
// once the list is full its shown text already fills the room.
class TextList {
 public:
  explicit TextList(TextRoom room = {}) : room_(room) {}
  void reserve(size_t texts) { items_.reserve(texts); }
  // A text of the list's own.
  void add(std::string text);
  // A slide list's text, shown where it lies: the lists outlive every slide.
  void add_listed(const std::string& text);
  bool full() const { return bytes_ >= room_.bytes || units_ >= room_.units; }
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  std::string_view operator[](size_t index) const {
    const Item& item = items_[index];
    return item.listed != nullptr ? std::string_view(*item.listed) : std::string_view(item.owned);
  }

 private:
  struct Item {
    std::string owned;
    const std::string* listed = nullptr;
  };
  void count(std::string_view text);

  TextRoom room_;
  std::vector<Item> items_;
  uint64_t bytes_ = 0;
  uint64_t units_ = 0;
};

// Which texts of a slide list entry an outline reference named, by index;
// the first 64 (every real slide's) without a heap allocation.
class UsedTexts {
 public:
  explicit UsedTexts(size_t count = 0) : more_(count > 64 ? count - 64 : 0) {}
  // `index` is below the count.
  void mark(size_t index) {
    if (index < 64) {
      first_ |= uint64_t{1} << index;
    } else {
      more_[index - 64] = true;
    }
  }
  bool marked(size_t index) const { return index < 64 ? ((first_ >> index) & 1) != 0 : more_[index - 64]; }

 private:
  uint64_t first_ = 0;
  std::vector<bool> more_;
};

// One comment on a slide. The date is "YYYY-MM-DDTHH:MM:SS.mmm", or empty
// when the comment has no valid time.
struct SlideComment {
  std::string author;
  std::string date;
  std::string text;
};

struct SlideTexts {
  TextList texts;
  std::vector<SlideComment> comments;
  uint32_t notes_id_ref = 0;
  bool full = false;  // the texts fill the room: the slide's notes cannot reach the answer
};

OleResult<Record> parse_record_at(std::string_view stream, uint64_t offset, uint64_t end);

// The header at `offset`, whose eight bytes the caller knows are there.
inline Record header_at(std::string_view stream, uint64_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(stream.data()) + offset;
  const uint16_t first = le16(p);
  Record record;
  record.version = static_cast<uint8_t>(first & 0xF);
  record.instance = static_cast<uint16_t>(first >> 4);
  record.type = le16(p + 2);
  record.body_start = offset + 8;
  record.body_end = record.body_start + le32(p + 4);
  return record;
}

// The records of a range whose headers have all been checked, read again
// one at a time: the walks keep no list of them.
//
//   auto children = checked_children(stream, container, cancel);
//   if (!children) return children.take_error();
//   for (Record child; children.value().next(child);) { ... }
class RecordCursor {
 public:
  RecordCursor(std::string_view stream, uint64_t start, uint64_t end) : stream_(stream), pos_(start), end_(end) {}
  // The next record; false past the last one. Inline: every record of a
  // walk passes through here.
  bool next(Record& record) {
    if (pos_ >= end_) return false;
    record = header_at(stream_, pos_);
    pos_ = record.body_end;
    return true;
  }

 private:
  std::string_view stream_;
  uint64_t pos_;
  uint64_t end_;
};

// Every header of [start, end) checked as walk_records_strict checks them.
OleResult<RecordCursor> checked_records(std::string_view stream, uint64_t start, uint64_t end, const CancelFlag& cancel);
OleResult<RecordCursor> checked_children(std::string_view stream, const Record& container, const CancelFlag& cancel);
// The records covering [start, end), in order.
OleResult<std::vector<Record>> walk_records_strict(std::string_view stream, uint64_t start, uint64_t end,
                                                   const CancelFlag& cancel);
// The children of a container record.
OleResult<std::vector<Record>> walk_children(std::string_view stream, const Record& container, const CancelFlag& cancel);

// offsetToCurrentEdit of the stream's CurrentUserAtom.
OleResult<uint32_t> parse_current_user(std::string_view current_user, const CancelFlag& cancel);
OleResult<std::vector<Record>> verify_top_level_and_check_encryption(std::string_view document, const CancelFlag& cancel);
OleResult<PersistChain> build_persist_chain(std::string_view document, uint32_t offset, const CancelFlag& cancel);

OleResult<DocumentLists> parse_document_lists(std::string_view stream, const Record& document, const CancelFlag& cancel);
OleResult<std::vector<SlideEntry>> parse_slide_list_with_text(std::string_view stream, const Record& list,
                                                              const CancelFlag& cancel);
OleResult<SlideTexts> extract_slide_container(std::string_view stream, const Record& slide,
                                              const std::vector<std::string>& entry_texts, TextRoom room,
                                              const CancelFlag& cancel);
OleResult<std::string> extract_notes_container(std::string_view stream, const Record& notes,
                                               const std::vector<std::string>& entry_texts, TextRoom room,
                                               const CancelFlag& cancel);
// Stops once `out` is full.
// `used` has a flag for each entry text.
OleResult<Unit> collect_drawing_texts(std::string_view stream, const Record& container,
                                      const std::vector<std::string>& entry_texts, UsedTexts& used, bool notes,
                                      unsigned depth, TextList& out, const CancelFlag& cancel);

// The comments of a slide's tags, in order, until they fill `room`. Tags
// that do not read as records give none: they only cost the slide its
// comments.
OleResult<std::vector<SlideComment>> collect_slide_comments(std::string_view stream, const Record& prog_tags,
                                                            TextRoom room, const CancelFlag& cancel);

// "## Slide {n}", the slide text, "### Notes" with the notes, and "### Comments"
// with a "- {author} ({date}): {text}" line for each comment.
std::string format_slide_section(uint64_t number, std::string_view slide_text, std::string_view notes_text,
                                 const std::vector<SlideComment>& comments = {});
// The same with the slide text given as its lines, which are joined here.
std::string format_slide_section(uint64_t number, const TextList& slide_lines, std::string_view notes_text,
                                 const std::vector<SlideComment>& comments);
std::string decode_ppt_bytes(std::string_view bytes);
std::string normalize_ppt_runes(std::string_view text);

}  // namespace tessel::ppt
