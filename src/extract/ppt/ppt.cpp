// PowerPoint 97 presentations: the streams, the edit chain and the slides
// in order, with the top-level slides as the fallback.

#include "extract/ppt/ppt.hpp"

#include <algorithm>
#include <vector>

#include "extract/common/text_writer.hpp"
#include "extract/ppt/records.hpp"
#include "saturating.hpp"
#include "utf8.hpp"

namespace tessel {

namespace {

using namespace ppt;

// Sections are joined by a blank line; each costs its units plus two.
constexpr std::string_view kSectionSeparator = "\n\n";
constexpr uint64_t kSectionCost = 2;

// The record a persist id maps to, if the map has the id.
OleResult<std::optional<Record>> persisted_record(std::string_view document, const PersistMap& persist, uint32_t id) {
  const std::optional<uint32_t> offset = persist.find(id);
  if (!offset) return std::optional<Record>();
  auto record = parse_record_at(document, *offset, document.size());
  if (!record) return record.take_error();
  return std::optional<Record>(record.value());
}

// The newest edit's DocumentContainer, else the last one at the top level.
std::optional<Record> document_container(std::string_view document, const PersistChain& chain,
                                         const std::vector<Record>& top_level) {
  if (chain.document_ref) {
    if (const std::optional<uint32_t> offset = chain.persist.find(*chain.document_ref)) {
      auto record = parse_record_at(document, *offset, document.size());
      if (record && record.value().type == rec::kDocumentContainer) return record.value();
    }
  }
  for (auto it = top_level.rbegin(); it != top_level.rend(); ++it) {
    if (it->type == rec::kDocumentContainer) return *it;
  }
  return std::nullopt;
}

// Appends one section; gives whether the budget is now used up.
bool push_slide_section(TextWriter& sections, std::string_view section) {
  sections.push(section);
  return sections.full();
}

// A list entry's own texts as the lines of its slide.
TextList lines_of(const std::vector<std::string>& texts) {
  TextList lines;
  for (const std::string& text : texts) lines.add_listed(text);
  return lines;
}

// What one slide may still gather: its shown text past the request's budget
// in units (the cut of "maxChars" and of the answer) or past the bytes the
// bound leaves cannot reach the answer.
TextRoom room_of(const ReadBudget& budget) {
  TextRoom room;
  room.bytes = budget.bytes_left();
  if (budget.max_chars()) room.units = *budget.max_chars();
  if (budget.stop_units()) room.units = std::min(room.units, saturating_add(*budget.stop_units(), 1));
  return room;
}

// Record offsets, in one open-addressing table sized up front for the most
// it will hold: nothing is allocated per slide.
class OffsetSet {
 public:
  explicit OffsetSet(size_t most) {
    while (slots_bits_ < 62 && (size_t{1} << slots_bits_) < 2 * most) ++slots_bits_;
    slots_.assign(size_t{1} << slots_bits_, kEmpty);
  }
  // Whether `offset` was not in the set; it is from now on.
  bool insert(uint64_t offset) {
    const size_t mask = slots_.size() - 1;
    size_t slot = static_cast<size_t>((offset * 0x9E3779B97F4A7C15ull) >> (64 - slots_bits_));
    while (slots_[slot] != kEmpty) {
      if (slots_[slot] == offset) return false;
      slot = (slot + 1) & mask;
    }
    slots_[slot] = offset;
    return true;
  }

 private:
  static constexpr uint64_t kEmpty = UINT64_MAX;  // no record starts there
  unsigned slots_bits_ = 4;
  std::vector<uint64_t> slots_;
};

// Slides and notes pages by the offset of their record. A record named
// again (by a second list entry, or by the notes reference of another slide)
// is shown with the first only, so a list that repeats one slide cannot
// multiply the work and the text; the entry keeps its number. Each slide
// entry adds at most one slide and one notes page.
struct ShownRecords {
  explicit ShownRecords(size_t entries) : slides(entries), notes(entries) {}
  OffsetSet slides;
  OffsetSet notes;
};

OleResult<std::string> notes_text(std::string_view document, const PersistChain& chain, const DocumentLists& lists,
                                  uint32_t notes_id_ref, ShownRecords& shown, const ReadBudget& budget) {
  if (notes_id_ref == 0) return std::string();
  auto entry = lists.notes.find(notes_id_ref);
  if (entry == lists.notes.end()) return std::string();
  auto record = persisted_record(document, chain.persist, entry->second.persist_id);
  if (!record) return record.take_error();
  if (!record.value() || record.value()->type != rec::kNotesContainer) return std::string();
  if (!shown.notes.insert(record.value()->header_offset())) return std::string();
  return extract_notes_container(document, *record.value(), entry->second.texts, room_of(budget), budget.cancel_flag());
}

// The slides of the document's lists, in order, until the budget is used.
OleResult<Unit> push_listed_slides(std::string_view document, const PersistChain& chain, const DocumentLists& lists,
                                   TextWriter& sections, const ReadBudget& budget) {
  const CancelFlag& cancel = budget.cancel_flag();
  ShownRecords shown(lists.slides.size());
  uint64_t number = 0;
  for (const SlideEntry& entry : lists.slides) {
    if (is_cancelled(cancel)) return fail(OleError::cancelled());
    ++number;
    // A slide that is no SlideContainer has no text; one outside the map
    // shows its list entry's texts.
    SlideTexts slide;
    auto record = persisted_record(document, chain.persist, entry.persist_id);
    if (!record) return record.take_error();
    if (!record.value()) {
      slide.texts = lines_of(entry.texts);
    } else if (record.value()->type == rec::kSlideContainer) {
      if (!shown.slides.insert(record.value()->header_offset())) continue;
      auto read = extract_slide_container(document, *record.value(), entry.texts, room_of(budget), cancel);
      if (!read) return read.take_error();
      slide = std::move(read.value());
    }
    std::string notes;
    if (!slide.full) {
      auto read = notes_text(document, chain, lists, slide.notes_id_ref, shown, budget);
      if (!read) return read.take_error();
      notes = std::move(read.value());
    }
    if (push_slide_section(sections, format_slide_section(number, slide.texts, notes, slide.comments))) break;
  }
  return Unit{};
}

// Every top-level slide in stream order, without notes.
OleResult<Unit> push_top_level_slides(std::string_view document, const std::vector<Record>& top_level,
                                      TextWriter& sections, const ReadBudget& budget) {
  const CancelFlag& cancel = budget.cancel_flag();
  uint64_t number = 0;
  for (const Record& record : top_level) {
    if (record.type != rec::kSlideContainer) continue;
    if (is_cancelled(cancel)) return fail(OleError::cancelled());
    if (number >= kMaxSlides) return fail(OleError::corrupt("corrupt .ppt: slide count exceeds safety limit"));
    ++number;
    auto slide = extract_slide_container(document, record, {}, room_of(budget), cancel);
    if (!slide) return slide.take_error();
    const SlideTexts& texts = slide.value();
    if (push_slide_section(sections, format_slide_section(number, texts.texts, {}, texts.comments))) break;
  }
  return Unit{};
}

OleError missing_stream(std::string_view name) {
  return OleError::corrupt("corrupt .ppt: missing " + std::string(name) + " stream");
}

}  // namespace

OleResult<std::string> extract_ppt(BufferedReader reader, const TextBudget& budget, const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return fail(OleError::cancelled());
  auto opened = open_ole(std::move(reader), cancel);
  if (!opened) return opened.take_error();
  OleContainer& container = opened.value();
  if (container.resolve_stream_path("/EncryptedPackage") || container.resolve_stream_path("/EncryptedSummary")) {
    return fail(OleError::password_protected(std::string(kPasswordMessage)));
  }
  // The document stream's absence is told before the user stream is read.
  if (!container.resolve_stream_path("/PowerPoint Document")) return fail(missing_stream("PowerPoint Document"));
  auto current_user = read_stream(container, "/Current User", missing_stream("Current User"), cancel);
  if (!current_user) return current_user.take_error();
  auto edit_offset = parse_current_user(current_user.value(), cancel);
  if (!edit_offset) return edit_offset.take_error();
  auto stream = read_stream(container, "/PowerPoint Document", missing_stream("PowerPoint Document"), cancel);
  if (!stream) return stream.take_error();
  const std::string_view document = stream.value();

  auto top_level = verify_top_level_and_check_encryption(document, cancel);
  if (!top_level) return top_level.take_error();
  auto chain = build_persist_chain(document, edit_offset.value(), cancel);
  if (!chain) return chain.take_error();
  const std::optional<uint64_t> max_chars = budget.max_chars;
  if (max_chars && *max_chars == 0) return std::string();

  ReadBudget read(budget, container.input(), cancel);
  TextWriter sections(max_chars, kSectionSeparator, kSectionCost);
  sections.count_into(read);
  if (const std::optional<Record> doc = document_container(document, chain.value(), top_level.value())) {
    auto lists = parse_document_lists(document, *doc, cancel);
    if (!lists) return lists.take_error();
    auto pushed = push_listed_slides(document, chain.value(), lists.value(), sections, read);
    if (!pushed) return pushed.take_error();
  }
  if (sections.count() == 0) {
    auto pushed = push_top_level_slides(document, top_level.value(), sections, read);
    if (!pushed) return pushed.take_error();
  }
  std::string text = std::move(sections).take_text();
  if (max_chars) cut_to_utf16_units(text, *max_chars);
  return text;
}

}  // namespace tessel
