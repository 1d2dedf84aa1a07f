// PowerPoint 97 records: the strict record walk, the Current User stream,
// the edit chain with its persist directories, the slide lists and the
// drawings of slides and notes pages.

#include "extract/ppt/records.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "ascii.hpp"
#include "platform/little_endian.hpp"
#include "saturating.hpp"
#include "utf8.hpp"

namespace tessel::ppt {

namespace {

constexpr uint32_t kHeaderToken = 0xE391C05F;
constexpr uint32_t kEncryptedHeaderToken = 0xF3D1C4DF;
constexpr size_t kCancelEvery = 256;


OleError corrupt(std::string text) { return OleError::corrupt("corrupt .ppt: " + text); }
OleError password() { return OleError::password_protected(std::string(kPasswordMessage)); }

// Callers check the bounds first.
uint32_t u32_at(std::string_view bytes, uint64_t offset) { return le32(bytes, static_cast<size_t>(offset)); }
uint16_t u16_at(std::string_view bytes, uint64_t offset) { return le16(bytes, static_cast<size_t>(offset)); }

std::string_view body_of(std::string_view stream, const Record& record) {
  return stream.substr(record.body_start, record.size());
}

constexpr uint64_t kEveryByte = 0x0101010101010101;
constexpr uint64_t kHighBits = 0x8080808080808080;

uint64_t word_at(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The first character below U+0020 at or after `pos` (`size` when none):
// eight bytes at a time, since the text rules only change such characters.
size_t next_control(const char* p, size_t pos, size_t size) {
  while (size - pos >= 8) {
    const uint64_t word = word_at(p + pos);
    if (((word - kEveryByte * 0x20) & ~word & kHighBits) != 0) break;
    pos += 8;
  }
  while (pos < size && static_cast<unsigned char>(p[pos]) >= 0x20) ++pos;
  return pos;
}

// The text rules of normalize_ppt_runes, applied where the text lies: they
// never make it longer. Runs between control characters move whole.
void normalize_runes_in_place(std::string& text) {
  const size_t size = text.size();
  char* p = text.data();
  size_t read = 0;
  size_t write = 0;
  while (true) {
    const size_t next = next_control(p, read, size);
    if (write != read) std::memmove(p + write, p + read, next - read);
    write += next - read;
    read = next;
    if (read == size) break;
    const char c = p[read++];
    if (c == '\r') {
      p[write++] = '\n';
      if (read < size && p[read] == '\n') ++read;
    } else if (c == '\v') {
      p[write++] = '\n';
    } else if (c == '\x1e' || c == '\x1f') {
      p[write++] = ' ';
    } else {
      p[write++] = c;
    }
  }
  text.resize(write);
}

// The text rules for the transcoders: "\r" stops them (a "\n" after it
// goes with it), the other controls are replaced or kept as they are.
constexpr ControlRules make_text_rules() {
  ControlRules rules{};
  for (unsigned c = 0; c < 32; ++c) rules.rule[c] = static_cast<uint8_t>(c);
  rules.rule['\r'] = ControlRules::kStop;
  rules.rule['\v'] = '\n';
  rules.rule[0x1e] = ' ';
  rules.rule[0x1f] = ' ';
  return rules;
}
constexpr ControlRules kTextRules = make_text_rules();

// `units` (one byte a unit, or two) decoded by `append` up to each "\r",
// which ends a line with the "\n" after it.
template <class Append>
std::string decoded_text(std::string_view units, size_t unit_bytes, Append&& append) {
  std::string text;
  text.reserve(units.size() + units.size() / 2);
  size_t pos = 0;
  while (pos < units.size()) {
    pos += unit_bytes * append(text, units.substr(pos));
    if (pos >= units.size()) break;
    text += '\n';  // the "\r" the transcoder stopped at
    pos += unit_bytes;
    if (units.size() - pos >= unit_bytes && units[pos] == '\n' && (unit_bytes == 1 || units[pos + 1] == '\0')) {
      pos += unit_bytes;
    }
  }
  return text;
}

// UTF-16LE text with the text rules; a last odd byte is ignored.
std::string utf16_text(std::string_view bytes) {
  Utf16ToUtf8 utf16;
  std::string text = decoded_text(bytes.substr(0, bytes.size() & ~size_t{1}), 2,
                                  [&utf16](std::string& out, std::string_view rest) {
                                    return utf16.append_le_text(out, rest, kTextRules);
                                  });
  utf16.finish(text);
  return text;
}

std::string text_of_atom(std::string_view stream, const Record& atom) {
  if (atom.type == rec::kTextCharsAtom) return utf16_text(body_of(stream, atom));
  return decode_ppt_bytes(body_of(stream, atom));
}

bool is_text_atom(const Record& record) {
  return record.type == rec::kTextCharsAtom || record.type == rec::kTextBytesAtom;
}

bool is_field_atom(const Record& record) {
  return record.type == rec::kSlideNumberAtom || record.type == rec::kDateTimeAtom ||
         record.type == rec::kGenericDateAtom;
}

// Placeholders of a notes page that show the slide rather than notes: the
// slide image and the slide's titles and body.
bool is_slide_placeholder(uint8_t type) { return type == 11 || (type >= 13 && type <= 16); }

// A slide-number or date field is written as "*", which the program showing
// the slide replaces; a box of such a field holds "*" or the number it showed.
bool is_field_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '*' || (c >= '0' && c <= '9'); });
}

// The placeholder type in a client data container, if it has one.
OleResult<std::optional<uint8_t>> placeholder_type(std::string_view stream, Record client_data,
                                                   const CancelFlag& cancel) {
  auto children = checked_children(stream, client_data, cancel);
  if (!children) return children.take_error();
  for (Record child; children.value().next(child);) {
    if (child.type == rec::kPlaceholderAtom && child.size() > 4) {
      return std::optional<uint8_t>(static_cast<uint8_t>(stream[child.body_start + 4]));
    }
  }
  return std::optional<uint8_t>();
}

// A text box's text: its last text atom, or the list text its last outline
// reference names (the last one wins; nothing is copied until then).
struct ShapeText {
  std::string atom;
  const std::string* listed = nullptr;
  bool has_text = false;
  bool field = false;  // the box holds a slide-number or date field

  std::string_view text() const { return listed != nullptr ? std::string_view(*listed) : std::string_view(atom); }
};

OleResult<ShapeText> text_box_text(std::string_view stream, const Record& box,
                                   const std::vector<std::string>& entry_texts, UsedTexts& used,
                                   const CancelFlag& cancel) {
  auto children = checked_children(stream, box, cancel);
  if (!children) return children.take_error();
  ShapeText shape;
  for (Record child; children.value().next(child);) {
    if (is_text_atom(child)) {
      shape.atom = text_of_atom(stream, child);
      shape.listed = nullptr;
      shape.has_text = true;
    } else if (child.type == rec::kOutlineTextRefAtom && child.size() >= 4) {
      const uint32_t index = u32_at(stream, child.body_start);
      if (index < entry_texts.size()) {
        used.mark(index);
        shape.listed = &entry_texts[index];
        shape.has_text = true;
      }
    } else if (is_field_atom(child)) {
      shape.field = true;
    }
  }
  return shape;
}

OleResult<Unit> collect_shape_text(std::string_view stream, const std::vector<std::string>& entry_texts,
                                   UsedTexts& used, bool notes, RecordCursor children, TextList& out,
                                   const CancelFlag& cancel) {
  std::optional<uint8_t> placeholder;
  std::optional<Record> box;
  for (Record child; children.next(child);) {
    const uint16_t type = child.type;
    if (type == rec::kClientTextbox) {
      box = child;
    } else if (type == rec::kClientData && child.is_container() && !placeholder) {
      auto found = placeholder_type(stream, child, cancel);
      if (!found) return found.take_error();
      placeholder = found.value();
    }
  }
  if (notes && placeholder && is_slide_placeholder(*placeholder)) return Unit{};
  if (!box) return Unit{};
  auto text = text_box_text(stream, *box, entry_texts, used, cancel);
  if (!text) return text.take_error();
  ShapeText& found = text.value();
  if (!found.has_text || found.text().empty()) return Unit{};
  // A box that shows only its field's stand-in shows nothing a reader sees.
  if (found.field && is_field_text(trim_unicode_whitespace(found.text()))) return Unit{};
  if (found.listed != nullptr) {
    out.add_listed(*found.listed);
  } else {
    out.add(std::move(found.atom));
  }
  return Unit{};
}

// The texts of the children of a slide or notes container: the drawing's
// shapes, or else the list entry's own texts that no shape referred to.
OleResult<SlideTexts> collect_container_texts(std::string_view stream, const Record& container,
                                              const std::vector<std::string>& entry_texts, bool notes, TextRoom room,
                                              const CancelFlag& cancel) {
  auto children = checked_children(stream, container, cancel);
  if (!children) return children.take_error();
  SlideTexts slide;
  TextList& texts = slide.texts;
  texts = TextList(room);
  texts.reserve(8);  // a slide's title, body and footers, mostly
  UsedTexts used(entry_texts.size());
  for (Record child; children.value().next(child);) {
    if (child.type == rec::kSlideAtom && child.size() >= 20) {
      slide.notes_id_ref = u32_at(stream, child.body_start + 16);
    } else if (child.type == rec::kPPDrawing && !texts.full()) {
      auto done = collect_drawing_texts(stream, child, entry_texts, used, notes, 0, texts, cancel);
      if (!done) return done.take_error();
    } else if (child.type == rec::kProgTags && child.version == 0xF && !notes && slide.comments.empty()) {
      auto comments = collect_slide_comments(stream, child, room, cancel);
      if (!comments) return comments.take_error();
      slide.comments = std::move(comments.value());
    }
  }
  if (!entry_texts.empty() && texts.empty()) {
    for (size_t i = 0; i < entry_texts.size() && !texts.full(); ++i) {
      if (used.marked(i) || trim_unicode_whitespace(entry_texts[i]).empty()) continue;
      texts.add_listed(entry_texts[i]);
    }
  }
  slide.full = texts.full();
  return slide;
}

// Reads the persist directory that starts at `offset` into `persist`; the
// first atom must be there, later ones end the directory when they are not.
// Atoms already read for a newer edit are skipped: their ids are all mapped
// to the newer offsets already, so reading them again changes nothing.
OleResult<Unit> read_persist_directory(std::string_view document, uint32_t offset, PersistMap& persist,
                                       std::set<uint64_t>& read_atoms, const CancelFlag& cancel) {
  uint64_t at = offset;
  for (size_t count = 0; count < kMaxPersistDirectories; ++count) {
    if (is_cancelled(cancel)) return fail(OleError::cancelled());
    const bool first = count == 0;
    if (at >= document.size()) {
      if (first) return fail(corrupt("PersistDirectoryAtom offset " + std::to_string(at) + " out of bounds"));
      break;
    }
    auto atom = parse_record_at(document, at, document.size());
    if (!atom) {
      if (first) return atom.take_error();
      break;
    }
    const Record& record = atom.value();
    if (record.type != rec::kPersistDirectoryAtom) {
      if (first) {
        return fail(corrupt("expected PersistDirectoryAtom at " + std::to_string(at) + ", found 0x" +
                            hex_lower(record.type, 4)));
      }
      break;
    }
    if (read_atoms.insert(at).second) {
      uint64_t pos = record.body_start;
      while (pos < record.body_end) {
        if (record.body_end - pos < 4) return fail(corrupt("truncated PersistDirectoryEntry header"));
        const uint32_t header = u32_at(document, pos);
        const uint32_t first_id = header & 0xFFFFF;
        const uint32_t n = header >> 20;
        pos += 4;
        if (n == 0 || uint64_t{n} * 4 > record.body_end - pos) {
          return fail(corrupt("PersistDirectoryEntry runs past block end"));
        }
        for (uint32_t k = 0; k < n; ++k, pos += 4) {
          const uint32_t entry = u32_at(document, pos);
          if (entry >= document.size()) {
            return fail(corrupt("persist offset " + std::to_string(entry) + " exceeds PowerPoint Document stream (" +
                                std::to_string(document.size()) + ")"));
          }
          const uint64_t id = uint64_t{first_id} + k;
          persist.add(static_cast<uint32_t>(std::min<uint64_t>(id, 0xFFFFFFFF)), entry);
        }
      }
    }
    at = record.body_end;
  }
  return Unit{};
}

constexpr std::string_view kUnknownAuthor = "Unknown author";
// The tag of PowerPoint 2000 and later, whose data holds the comments, as
// its name is stored (UTF-16LE).
constexpr std::string_view kCommentsTag{"_\0_\0_\0P\0P\0T\0" "1\0" "0\0", 16};

// A SYSTEMTIME (eight u16: year, month, weekday, day, hour, minute, second,
// milliseconds) as "YYYY-MM-DDTHH:MM:SS.mmm"; empty when it is no valid time.
std::string system_time_text(std::string_view stream, uint64_t at) {
  uint16_t f[8];
  for (unsigned i = 0; i < 8; ++i) f[i] = u16_at(stream, at + 2 * i);
  const bool valid = f[0] >= 1 && f[0] <= 9999 && f[1] >= 1 && f[1] <= 12 && f[3] >= 1 && f[3] <= 31 && f[4] <= 23 &&
                     f[5] <= 59 && f[6] <= 59 && f[7] <= 999;
  if (!valid) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", unsigned{f[0]}, unsigned{f[1]}, unsigned{f[3]},
                unsigned{f[4]}, unsigned{f[5]}, unsigned{f[6]}, unsigned{f[7]});
  return text;
}

// One comment container: its author (CString instance 0), its text
// (instance 1) and its atom's time.
SlideComment comment_of(std::string_view stream, RecordCursor parts) {
  SlideComment comment;
  for (Record part; parts.next(part);) {
    if (part.type == rec::kCString && part.instance == 0) {
      comment.author = decode_utf16le(body_of(stream, part));
    } else if (part.type == rec::kCString && part.instance == 1) {
      comment.text = utf16_text(body_of(stream, part));
    } else if (part.type == rec::kComment10Atom && part.size() >= 20) {
      comment.date = system_time_text(stream, part.body_start + 4);
    }
  }
  if (trim_unicode_whitespace(comment.author).empty()) comment.author = kUnknownAuthor;
  return comment;
}

// The data record of a program tag named `name` (as stored), if `tag` is one.
OleResult<std::optional<Record>> tag_data(std::string_view stream, const Record& tag, std::string_view name,
                                          const CancelFlag& cancel) {
  auto parts = checked_children(stream, tag, cancel);
  if (!parts) return parts.take_error();
  // The name comes first, the data after it.
  Record part;
  if (!parts.value().next(part) || part.type != rec::kCString) return std::optional<Record>();
  if (body_of(stream, part) != name) return std::optional<Record>();
  while (parts.value().next(part)) {
    if (part.type == rec::kBinaryTagData) return std::optional<Record>(part);
  }
  return std::optional<Record>();
}

// PowerPoint 95 writes the user's name alone, after its length, where later
// versions start with a CurrentUserAtom.
bool is_powerpoint95_user(std::string_view current_user) {
  if (current_user.size() <= 4) return false;
  if (u16_at(current_user, 2) == rec::kCurrentUserAtom) return false;
  return uint64_t{u32_at(current_user, 0)} + 4 == current_user.size();
}

}  // namespace

void PersistMap::finish() {
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [](const auto& a, const auto& b) { return a.first == b.first; }),
                 entries_.end());
  if (entries_.empty() || entries_.back().first >= 2 * uint64_t{entries_.size()} + 64) return;
  by_id_.assign(size_t{entries_.back().first} + 1, kNoOffset);
  for (const auto& [id, offset] : entries_) by_id_[id] = offset;
}

std::optional<uint32_t> PersistMap::find(uint32_t id) const {
  if (!by_id_.empty()) {
    if (id >= by_id_.size() || by_id_[id] == kNoOffset) return std::nullopt;
    return by_id_[id];
  }
  auto found = std::lower_bound(entries_.begin(), entries_.end(), id,
                                [](const auto& entry, uint32_t key) { return entry.first < key; });
  if (found == entries_.end() || found->first != id) return std::nullopt;
  return found->second;
}

OleResult<Record> parse_record_at(std::string_view stream, uint64_t offset, uint64_t end) {
  if (offset > std::numeric_limits<uint64_t>::max() - 8) return fail(corrupt("record header offset overflow"));
  const uint64_t limit = std::min<uint64_t>(end, stream.size());
  if (offset + 8 > limit) return fail(corrupt("truncated record header at offset " + std::to_string(offset)));
  const Record record = header_at(stream, offset);
  if (record.body_end > limit) {
    return fail(corrupt("record 0x" + hex_lower(record.type, 4) + " claims " + std::to_string(record.size()) +
                        " bytes past container end"));
  }
  return record;
}

OleResult<RecordCursor> checked_records(std::string_view stream, uint64_t start, uint64_t end,
                                        const CancelFlag& cancel) {
  const uint64_t limit = std::min<uint64_t>(end, stream.size());
  uint64_t pos = start;
  for (size_t count = 0; pos < end; ++count) {
    if (count % kCancelEvery == 0 && is_cancelled(cancel)) return fail(OleError::cancelled());
    if (count >= kMaxRecords) return fail(corrupt("record count exceeds safety limit"));
    if (pos <= limit && limit - pos >= 8) {
      const uint64_t body_end = pos + 8 + u32_at(stream, pos + 4);
      if (body_end <= limit) {
        pos = body_end;
        continue;
      }
    }
    // Only a header that does not fit gets here: parse_record_at says how.
    auto record = parse_record_at(stream, pos, end);
    if (!record) return record.take_error();
    pos = record.value().body_end;
  }
  return RecordCursor(stream, start, end);
}

OleResult<RecordCursor> checked_children(std::string_view stream, const Record& container, const CancelFlag& cancel) {
  return checked_records(stream, container.body_start, container.body_end, cancel);
}

OleResult<std::vector<Record>> walk_records_strict(std::string_view stream, uint64_t start, uint64_t end,
                                                   const CancelFlag& cancel) {
  auto checked = checked_records(stream, start, end, cancel);
  if (!checked) return checked.take_error();
  std::vector<Record> records;
  for (Record record; checked.value().next(record);) records.push_back(record);
  return records;
}

OleResult<std::vector<Record>> walk_children(std::string_view stream, const Record& container,
                                             const CancelFlag& cancel) {
  return walk_records_strict(stream, container.body_start, container.body_end, cancel);
}

OleResult<uint32_t> parse_current_user(std::string_view current_user, const CancelFlag& cancel) {
  if (is_powerpoint95_user(current_user)) return fail(OleError::corrupt(std::string(kPowerPoint95Message)));
  if (current_user.size() <= 7) return fail(corrupt("Current User stream is truncated"));
  // The atom is followed by the user's name, which is no record: the walk
  // ends at the first CurrentUserAtom.
  std::optional<Record> atom;
  uint64_t pos = 0;
  for (size_t count = 0; pos < current_user.size() && !atom; ++count) {
    if (count % kCancelEvery == 0 && is_cancelled(cancel)) return fail(OleError::cancelled());
    if (count >= kMaxRecords) return fail(corrupt("record count exceeds safety limit"));
    auto record = parse_record_at(current_user, pos, current_user.size());
    if (!record) return record.take_error();
    if (record.value().type == rec::kCurrentUserAtom) atom = record.value();
    pos = record.value().body_end;
  }
  if (!atom) return fail(corrupt("Current User stream has no CurrentUserAtom"));
  if (atom->size() < 12) return fail(corrupt("CurrentUserAtom payload shorter than 12 bytes"));
  const uint32_t token = u32_at(current_user, atom->body_start + 4);
  if (token == kEncryptedHeaderToken) return fail(password());
  if (token != kHeaderToken) return fail(corrupt("invalid CurrentUserAtom headerToken 0x" + hex_lower(token, 8)));
  if (atom->size() >= 17) {
    const uint8_t major = static_cast<uint8_t>(current_user[atom->body_start + 16]);
    if (major <= 2) {
      return fail(OleError::corrupt("unsupported legacy .ppt format: major version " + std::to_string(major) +
                                    " is older than PowerPoint 97"));
    }
  }
  return u32_at(current_user, atom->body_start + 8);
}

OleResult<std::vector<Record>> verify_top_level_and_check_encryption(std::string_view document,
                                                                     const CancelFlag& cancel) {
  auto records = walk_records_strict(document, 0, document.size(), cancel);
  if (!records) return records.take_error();
  for (const Record& record : records.value()) {
    if (record.type == rec::kCryptSession10Container) return fail(password());
  }
  return records;
}

OleResult<PersistChain> build_persist_chain(std::string_view document, uint32_t offset, const CancelFlag& cancel) {
  PersistChain chain;
  std::set<uint64_t> visited;
  std::set<uint64_t> read_atoms;
  uint64_t at = offset;
  for (size_t edits = 0;; ++edits) {
    if (is_cancelled(cancel)) return fail(OleError::cancelled());
    if (edits >= kMaxUserEdits) return fail(corrupt("UserEditAtom chain exceeds safety limit"));
    // An edit that points back into the chain ends it: the edits read so far
    // are whole, and the older ones cannot be reached.
    if (!visited.insert(at).second) break;
    auto edit = parse_record_at(document, at, document.size());
    if (!edit) return edit.take_error();
    const Record& record = edit.value();
    if (record.type != rec::kUserEditAtom) {
      return fail(corrupt("expected UserEditAtom at " + std::to_string(at) + ", found 0x" + hex_lower(record.type, 4)));
    }
    if (record.size() < 28) return fail(corrupt("UserEditAtom payload shorter than 28 bytes"));
    if (record.size() >= 32 && u32_at(document, record.body_start + 28) != 0) return fail(password());
    const uint32_t last_edit = u32_at(document, record.body_start + 8);
    const uint32_t directory = u32_at(document, record.body_start + 12);
    const uint32_t document_ref = u32_at(document, record.body_start + 16);
    if (edits == 0 && document_ref != 0) chain.document_ref = document_ref;
    auto read = read_persist_directory(document, directory, chain.persist, read_atoms, cancel);
    if (!read) return read.take_error();
    if (last_edit == 0) break;
    at = last_edit;
  }
  chain.persist.finish();
  return chain;
}

OleResult<std::vector<SlideEntry>> parse_slide_list_with_text(std::string_view stream, const Record& list,
                                                              const CancelFlag& cancel) {
  auto children = checked_children(stream, list, cancel);
  if (!children) return children.take_error();
  std::vector<SlideEntry> entries;
  // A header whose text has not come yet: the next text atom is its text.
  bool header_open = false;
  for (Record child; children.value().next(child);) {
    if (child.type == rec::kSlidePersistAtom) {
      if (entries.size() >= kMaxSlides) return fail(corrupt("slide count exceeds safety limit"));
      if (child.size() < 16) return fail(corrupt("SlidePersistAtom shorter than 16 bytes"));
      SlideEntry entry;
      entry.persist_id = u32_at(stream, child.body_start);
      entry.slide_id = u32_at(stream, child.body_start + 12);
      entries.push_back(std::move(entry));
      header_open = false;
    } else if (entries.empty()) {
      continue;
    } else if (child.type == rec::kTextHeaderAtom) {
      entries.back().texts.emplace_back();
      header_open = true;
    } else if (is_text_atom(child)) {
      std::vector<std::string>& texts = entries.back().texts;
      if (header_open) {
        texts.back() = text_of_atom(stream, child);
      } else {
        texts.push_back(text_of_atom(stream, child));
      }
      header_open = false;
    }
  }
  return entries;
}

OleResult<DocumentLists> parse_document_lists(std::string_view stream, const Record& document,
                                              const CancelFlag& cancel) {
  auto children = checked_children(stream, document, cancel);
  if (!children) return children.take_error();
  DocumentLists lists;
  for (Record child; children.value().next(child);) {
    if (child.type != rec::kSlideListWithText || (child.instance != 0 && child.instance != 2)) continue;
    auto entries = parse_slide_list_with_text(stream, child, cancel);
    if (!entries) return entries.take_error();
    for (SlideEntry& entry : entries.value()) {
      if (child.instance == 0) {
        lists.slides.push_back(std::move(entry));
      } else if (entry.slide_id != 0) {
        const uint32_t id = entry.slide_id;
        lists.notes.insert_or_assign(id, std::move(entry));
      }
    }
  }
  return lists;
}

void TextList::count(std::string_view text) {
  const std::string_view shown = trim_unicode_whitespace(text);
  bytes_ = saturating_add(bytes_, shown.size());
  // Units matter only against a budget of units.
  if (room_.units != std::numeric_limits<uint64_t>::max()) units_ = saturating_add(units_, utf16_length(shown));
}

void TextList::add(std::string text) {
  count(text);
  items_.push_back(Item{std::move(text), nullptr});
}

void TextList::add_listed(const std::string& text) {
  count(text);
  items_.push_back(Item{std::string(), &text});
}

OleResult<SlideTexts> extract_slide_container(std::string_view stream, const Record& slide,
                                              const std::vector<std::string>& entry_texts, TextRoom room,
                                              const CancelFlag& cancel) {
  return collect_container_texts(stream, slide, entry_texts, false, room, cancel);
}

OleResult<std::string> extract_notes_container(std::string_view stream, const Record& notes,
                                               const std::vector<std::string>& entry_texts, TextRoom room,
                                               const CancelFlag& cancel) {
  auto collected = collect_container_texts(stream, notes, entry_texts, true, room, cancel);
  if (!collected) return collected.take_error();
  std::string text;
  const TextList& parts = collected.value().texts;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string_view trimmed = trim_unicode_whitespace(parts[i]);
    if (trimmed.empty()) continue;
    if (!text.empty()) text += '\n';
    text += trimmed;
  }
  return text;
}

OleResult<std::vector<SlideComment>> collect_slide_comments(std::string_view stream, const Record& prog_tags,
                                                            TextRoom room, const CancelFlag& cancel) {
  std::vector<SlideComment> comments;
  // Damaged tags cost the slide its comments, not the deck its text.
  const auto damaged = [](const OleError& error) -> OleResult<std::vector<SlideComment>> {
    if (error.is_cancelled()) return fail(error);
    return std::vector<SlideComment>();
  };
  auto tags = checked_children(stream, prog_tags, cancel);
  if (!tags) return damaged(tags.error());
  TextList shown(room);
  for (Record tag; tags.value().next(tag);) {
    if (tag.type != rec::kProgBinaryTag || tag.version != 0xF) continue;
    auto data = tag_data(stream, tag, kCommentsTag, cancel);
    if (!data) return damaged(data.error());
    if (!data.value()) continue;
    auto records = checked_children(stream, *data.value(), cancel);
    if (!records) return damaged(records.error());
    for (Record record; records.value().next(record);) {
      if (record.type != rec::kComment10 || record.version != 0xF) continue;
      if (shown.full()) return comments;
      auto parts = checked_children(stream, record, cancel);
      if (!parts) return damaged(parts.error());
      comments.push_back(comment_of(stream, parts.value()));
      shown.add(comments.back().author + comments.back().date + comments.back().text);
    }
  }
  return comments;
}

OleResult<Unit> collect_drawing_texts(std::string_view stream, const Record& container,
                                      const std::vector<std::string>& entry_texts, UsedTexts& used, bool notes,
                                      unsigned depth, TextList& out, const CancelFlag& cancel) {
  if (depth > kMaxDrawingDepth) return fail(corrupt("drawing container nesting exceeds depth limit"));
  auto children = checked_children(stream, container, cancel);
  if (!children) return children.take_error();
  if (container.type == rec::kShapeContainer) {
    return collect_shape_text(stream, entry_texts, used, notes, children.value(), out, cancel);
  }
  for (Record child; children.value().next(child);) {
    if (out.full()) break;
    if (child.type != rec::kDrawingContainer && child.type != rec::kGroupContainer &&
        child.type != rec::kShapeContainer) {
      continue;
    }
    auto done = collect_drawing_texts(stream, child, entry_texts, used, notes, depth + 1, out, cancel);
    if (!done) return done.take_error();
  }
  return Unit{};
}

namespace {

// The notes under their heading, then the comments under theirs.
void append_notes_and_comments(std::string& section, std::string_view notes_text,
                               const std::vector<SlideComment>& comments) {
  const std::string_view notes = trim_unicode_whitespace(notes_text);
  if (!notes.empty()) {
    section += "\n### Notes\n";
    section += notes;
  }
  if (!comments.empty()) section += "\n### Comments";
  for (const SlideComment& comment : comments) {
    section.append("\n- ").append(comment.author);
    if (!comment.date.empty()) section.append(" (").append(comment.date).append(")");
    section.append(": ").append(comment.text);
  }
}

// A line feed and the lines joined with line feeds and trimmed, when that
// is not empty, without joining them first: the join's white space at either
// end is that of the blank lines there (with their line feeds) and of the
// first and last lines that are not blank.
void append_trimmed_lines(std::string& section, const TextList& lines) {
  size_t first = 0;
  while (first < lines.size() && trim_unicode_whitespace(lines[first]).empty()) ++first;
  if (first == lines.size()) return;
  size_t last = lines.size() - 1;
  while (trim_unicode_whitespace(lines[last]).empty()) --last;
  const std::string_view first_line = lines[first];
  const std::string_view head = trim_unicode_whitespace(first_line);
  section += '\n';
  if (first == last) {
    section += head;
    return;
  }
  section += first_line.substr(static_cast<size_t>(head.data() - first_line.data()));
  for (size_t i = first + 1; i < last; ++i) section.append("\n").append(lines[i]);
  const std::string_view last_line = lines[last];
  const std::string_view tail = trim_unicode_whitespace(last_line);
  section.append("\n").append(last_line.substr(0, static_cast<size_t>(tail.data() - last_line.data()) + tail.size()));
}

// The heading, in a text with room for `rest` bytes more.
std::string section_heading(uint64_t number, size_t rest) {
  std::string section;
  section.reserve(rest + 32);
  section.append("## Slide ").append(std::to_string(number));
  return section;
}

size_t comments_size(const std::vector<SlideComment>& comments) {
  size_t size = 16;
  for (const SlideComment& comment : comments) size += comment.author.size() + comment.date.size() + comment.text.size() + 8;
  return size;
}

}  // namespace

std::string format_slide_section(uint64_t number, std::string_view slide_text, std::string_view notes_text,
                                 const std::vector<SlideComment>& comments) {
  const std::string_view slide = trim_unicode_whitespace(slide_text);
  std::string section = section_heading(number, slide.size() + notes_text.size() + comments_size(comments));
  if (!slide.empty()) {
    section += '\n';
    section += slide;
  }
  append_notes_and_comments(section, notes_text, comments);
  return section;
}

std::string format_slide_section(uint64_t number, const TextList& slide_lines, std::string_view notes_text,
                                 const std::vector<SlideComment>& comments) {
  size_t size = notes_text.size() + comments_size(comments);
  for (size_t i = 0; i < slide_lines.size(); ++i) size += slide_lines[i].size() + 1;
  std::string section = section_heading(number, size);
  append_trimmed_lines(section, slide_lines);
  append_notes_and_comments(section, notes_text, comments);
  return section;
}

std::string decode_ppt_bytes(std::string_view bytes) {
  return decoded_text(bytes, 1, [](std::string& out, std::string_view rest) {
    return append_cp1252_text(out, rest, kTextRules);
  });
}

std::string normalize_ppt_runes(std::string_view text) {
  std::string out(text);
  normalize_runes_in_place(out);
  return out;
}

}  // namespace tessel::ppt
