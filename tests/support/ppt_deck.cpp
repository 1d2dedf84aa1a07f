/*
 * Builds PowerPoint test decks as byte strings from the inside out: helpers return finished
 * records, containers join them, and a Deck appends whole pages to one stream. Putting a page
 * under a persist id also remembers its offset; edit() writes those offsets as a directory with an
 * edit atom, and file() points the current-user stream at the last edit. Pages must therefore be
 * put before the edit that lists them, and file() comes last.
 */
#include "support/ppt_deck.hpp"

#include "extract/ppt/records.hpp"
#include "support/ole_writer.hpp"

namespace tessel::test::pptdeck {

namespace rec = tessel::ppt::rec;

std::string u32le(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
std::string u16le(uint16_t v) { return u32le(v).substr(0, 2); }

// The 8-byte header packs the version into the low four bits and the instance into the twelve
// above, then gives the type and the body length without the header. Instance 2 with version 0xF
// makes 0x002F, stored as 2F 00. Keep the instance below 0x1000, since the cast drops higher bits.
std::string record(uint16_t type, const std::string& body, uint16_t instance, uint8_t version) {
  return u16le(static_cast<uint16_t>((instance << 4) | version)) + u16le(type) + u32le(static_cast<uint32_t>(body.size())) +
         body;
}
std::string container(uint16_t type, const std::vector<std::string>& children, uint16_t instance) {
  std::string body;
  for (const std::string& child : children) body += child;
  // Version 0xF marks a body made of records, so children must already carry their own headers.
  return record(type, body, instance, 0xF);
}

namespace {

std::string utf16(const std::string& text) {
  std::string body;
  // A zero high byte makes a UTF-16 unit of an ASCII char: "Hi" becomes 48 00 69 00.
  for (char c : text) body += std::string{c, '\0'};
  return body;
}

}  // namespace

std::string chars(const std::string& text) { return record(rec::kTextCharsAtom, utf16(text)); }
std::string bytes_atom(const std::string& text) { return record(rec::kTextBytesAtom, text); }
std::string outline_ref(uint32_t index) { return record(rec::kOutlineTextRefAtom, u32le(index)); }
std::string text_header(uint32_t type) { return record(rec::kTextHeaderAtom, u32le(type)); }
std::string slide_number_field() { return record(rec::kSlideNumberAtom, std::string(4, '\0')); }
std::string date_field() { return record(rec::kDateTimeAtom, std::string(8, '\0')); }

std::string shape(const std::vector<std::string>& box, int placeholder) {
  std::vector<std::string> children;
  // Type 0 still writes an atom; only a negative value leaves the client data out.
  if (placeholder >= 0) {
    std::string atom = u32le(0) + std::string{static_cast<char>(placeholder)} + std::string(3, '\0');
    children.push_back(container(rec::kClientData, {record(rec::kPlaceholderAtom, atom)}));
  }
  children.push_back(container(rec::kClientTextbox, box));
  return container(rec::kShapeContainer, children);
}
std::string drawing(const std::vector<std::string>& shapes) {
  return container(rec::kPPDrawing, {container(rec::kDrawingContainer, {container(rec::kGroupContainer, shapes)})});
}
std::string slide(const std::vector<std::string>& shapes, uint32_t notes_id, const std::vector<std::string>& extra) {
  // The notes id lands at offset 16 of the 24-byte atom; zero means no notes page.
  std::string atom = std::string(16, '\0') + u32le(notes_id) + std::string(4, '\0');
  std::vector<std::string> children = {record(rec::kSlideAtom, atom), drawing(shapes)};
  children.insert(children.end(), extra.begin(), extra.end());
  return container(rec::kSlideContainer, children);
}
std::string notes(const std::vector<std::string>& shapes) {
  return container(rec::kNotesContainer, {record(0x03F1, std::string(8, '\0')), drawing(shapes)});
}
std::string slide_persist(uint32_t persist_id, uint32_t slide_id) {
  return record(rec::kSlidePersistAtom, u32le(persist_id) + u32le(0) + u32le(0) + u32le(slide_id) + u32le(0));
}

std::string comment(const std::string& author, const std::string& text, Time time) {
  // SYSTEMTIME puts the weekday between month and day, so this order differs from a written date.
  const uint16_t fields[8] = {time.year, time.month,  time.weekday, time.day,
                              time.hour, time.minute, time.second,  time.millisecond};
  std::string system_time;
  for (uint16_t field : fields) system_time += u16le(field);
  // The three strings share one record type, so the instance tells them apart: 0 author, 1 text, 2
  // initials. An empty author gives empty initials.
  return container(rec::kComment10,
                   {record(rec::kCString, utf16(author), 0), record(rec::kCString, utf16(text), 1),
                    record(rec::kCString, utf16(author.substr(0, 1)), 2),
                    record(rec::kComment10Atom, u32le(1) + system_time + u32le(10) + u32le(10))});
}

std::string prog_tags(const std::vector<std::string>& data, const std::string& name) {
  std::string blob;
  for (const std::string& part : data) blob += part;
  return container(rec::kProgTags,
                   {container(rec::kProgBinaryTag, {record(rec::kCString, utf16(name)), record(rec::kBinaryTagData, blob)})});
}

std::string current_user(uint32_t edit_offset, uint32_t token, uint8_t major) {
  // The leading 20 is the size of this fixed part, and 5 is the length of "Alice" appended below;
  // a different name needs its own length here.
  const std::string body = u32le(20) + u32le(token) + u32le(edit_offset) + u16le(5) + u16le(0x03F4) +
                           std::string{static_cast<char>(major), '\0'} + u16le(0);
  // Real streams follow the atom with the user's name, which is no record.
  return record(rec::kCurrentUserAtom, body) + "Alice" + std::string(3, '\x07');
}

uint32_t Deck::put(const std::string& bytes) {
  // Taken before appending, so the offset is where the record's header starts. Offsets are u32,
  // which limits the stream to 4 GiB.
  const auto at = static_cast<uint32_t>(stream.size());
  stream += bytes;
  return at;
}

uint32_t Deck::edit(uint32_t document_ref, uint32_t crypt_ref, bool with_crypt_field) {
  std::string body;
  // Each entry covers one id: the low 20 bits hold the id, the bits above a count of 1, and one
  // offset follows. Id 1000 is written as 0x001003E8. An id of 0x100000 or more would spill into
  // the count.
  for (const auto& [id, offset] : persist) body += u32le(id | (1u << 20)) + u32le(offset);
  const uint32_t directory = put(record(rec::kPersistDirectoryAtom, body));
  // Cleared so that the next edit lists just the pages put after this one; older pages stay
  // reachable through the earlier directory.
  persist.clear();
  // last_edit still holds the previous edit's offset here, which links the chain; the first edit
  // writes 0. std::string{0, 3} is a list of two bytes, 00 03, not three zeros.
  std::string atom = u32le(0) + u16le(0) + std::string{0, 3} + u32le(last_edit) + u32le(directory) + u32le(document_ref) +
                     u32le(1) + u16le(1) + u16le(0);
  if (with_crypt_field) atom += u32le(crypt_ref);
  return last_edit = put(record(rec::kUserEditAtom, atom));
}

// Uses last_edit as it stands, so edit() must have run first. The deck is left unchanged, so
// further edits can follow and a new file be made.
std::string Deck::file(std::string extra_stream) const {
  OleWriter writer;
  writer.add_stream("/Current User", current_user(last_edit));
  writer.add_stream("/PowerPoint Document", stream);
  if (!extra_stream.empty()) writer.add_stream(extra_stream, "x");
  return writer.finish();
}

Deck deck_of(const std::vector<SlideSpec>& slides) {
  Deck deck;
  std::string slide_list;
  std::string notes_list;
  for (uint32_t i = 0; i < slides.size(); ++i) {
    // The notes id follows the slide's index: i = 2 gives 0x102. The same id goes into the notes
    // list below, which pairs the page with its slide.
    const uint32_t notes_id = slides[i].notes_shapes.empty() ? 0 : 0x100 + i;
    // Slide and notes ids lie 100 apart, so they stay distinct for up to 100 slides; a repeated id
    // would replace the earlier offset in the map.
    deck.put_persisted(1 + i, slide(slides[i].shapes, notes_id, slides[i].slide_extra));
    slide_list += slide_persist(1 + i, 0x100 + i);
    // These records belong to the persist atom before them, so they must be added before the next
    // slide's atom.
    for (const std::string& text : slides[i].list_texts) slide_list += text;
    if (notes_id != 0) {
      deck.put_persisted(101 + i, notes(slides[i].notes_shapes));
      notes_list += slide_persist(101 + i, notes_id);
      for (const std::string& text : slides[i].notes_texts) notes_list += text;
    }
  }
  // The document goes in once both lists are complete, but before edit(), whose directory must
  // contain id 1000. Instance 0 marks the slide list and 2 the notes list.
  deck.put_persisted(1000, container(rec::kDocumentContainer,
                                     {container(rec::kSlideListWithText, {slide_list}, 0),
                                      container(rec::kSlideListWithText, {notes_list}, 2)}));
  deck.edit(1000);
  return deck;
}

namespace {

// Records that carry no text but fill real drawings: shape atoms, property
// tables, anchors and character styles.
std::string shape_atom(uint32_t id) { return record(0xF00A, u32le(id) + u32le(0x0A00), 0, 2); }
std::string properties(size_t bytes) { return record(0xF00B, std::string(bytes, '\x01'), 6, 3); }
std::string anchor() { return record(0xF010, std::string(8, '\x02')); }
std::string style_runs(size_t bytes) { return record(0x0FA1, std::string(bytes, '\0')); }

std::string placeholder_shape(uint32_t id, int placeholder, const std::vector<std::string>& box) {
  const std::string atom = u32le(0) + std::string{static_cast<char>(placeholder)} + std::string(3, '\0');
  return container(rec::kShapeContainer, {shape_atom(id), properties(48), anchor(),
                                          container(rec::kClientData, {record(rec::kPlaceholderAtom, atom)}),
                                          container(rec::kClientTextbox, box)});
}
std::string picture_shape(uint32_t id) {
  return container(rec::kShapeContainer, {shape_atom(id), properties(110), anchor()});
}

std::string generated_drawing(const std::vector<std::string>& shapes) {
  // The group opens with a shape of its own, 0x400, and the shape beside the group takes 0x401, so
  // callers number theirs from 0x402.
  std::vector<std::string> group = {container(rec::kShapeContainer, {record(0xF009, std::string(16, '\0'), 0, 1),
                                                                     shape_atom(0x400)})};
  group.insert(group.end(), shapes.begin(), shapes.end());
  return container(rec::kPPDrawing,
                   {container(rec::kDrawingContainer,
                              {record(0xF008, u32le(static_cast<uint32_t>(shapes.size() + 1)) + u32le(0x400)),
                               container(rec::kGroupContainer, group),
                               container(rec::kShapeContainer, {shape_atom(0x401), properties(48)})})});
}

std::string number_text(uint32_t n) { return std::to_string(n); }

}  // namespace

std::string generated_deck(uint32_t slides) {
  Deck deck;
  std::string slide_list;
  std::string notes_list;
  // Three id ranges sized by the slide count cannot meet: 300 slides take 1 to 300, their notes
  // 301 to 600 and the document 601.
  const uint32_t notes_base = slides + 1;
  const uint32_t document_id = 2 * slides + 1;
  for (uint32_t i = 0; i < slides; ++i) {
    const std::string n = number_text(i + 1);
    const std::string title = "Slide " + n + ": quarterly results for the northern region";
    std::string body;
    for (int line = 0; line < 6; ++line) {
      body += "Point " + std::to_string(line + 1) + " of slide " + n +
              ": revenue grew while costs held steady across every market\r";
    }
    // Title must come before body: outline_ref(0) and outline_ref(1) in the drawing below pick
    // this slide's texts by their order here.
    slide_list += slide_persist(1 + i, 0x100 + i) + text_header(0) + chars(title) + style_runs(20) + text_header(1) +
                  bytes_atom(body) + style_runs(64) + record(0x0FAA, std::string(10, '\0'));

    std::vector<std::string> tags = {record(0x2EEB, std::string(8, '\0'))};
    // i starts at 0, so slides 1, 11, 21 and so on get the comment, placed ahead of the filler
    // record.
    if (i % 10 == 0) tags.insert(tags.begin(), comment("Reviewer " + n, "Check the figures on slide " + n));
    deck.put_persisted(
        1 + i,
        container(rec::kSlideContainer,
                  {record(rec::kSlideAtom, std::string(16, '\0') + u32le(0x100 + i) + std::string(4, '\0')),
                   generated_drawing({placeholder_shape(0x402, 13, {outline_ref(0)}),
                                      placeholder_shape(0x403, 14, {outline_ref(1)}),
                                      placeholder_shape(0x404, 9,
                                                        {text_header(4), chars("Company confidential"), style_runs(20)}),
                                      placeholder_shape(0x405, 8, {text_header(4), chars("*"), style_runs(20),
                                                                   slide_number_field()}),
                                      picture_shape(0x406), picture_shape(0x407)}),
                   record(0x07F0, std::string(32, '\0'), 1), prog_tags(tags)}));

    const std::string speaker = "Speaker notes for slide " + n +
                                ": walk through the regional figures, then take questions from the floor.";
    deck.put_persisted(notes_base + i,
                       container(rec::kNotesContainer,
                                 {record(0x03F1, std::string(8, '\0')),
                                  generated_drawing({placeholder_shape(0x402, 11, {}),
                                                     placeholder_shape(0x403, 12,
                                                                       {text_header(2), chars(speaker), style_runs(24)}),
                                                     placeholder_shape(0x404, 8, {text_header(4), chars("*"),
                                                                                  style_runs(20), slide_number_field()})}),
                                  record(0x07F0, std::string(32, '\0'), 1)}));
    notes_list += slide_persist(notes_base + i, 0x100 + i);
  }
  deck.put_persisted(document_id, container(rec::kDocumentContainer,
                                            {record(0x03E9, std::string(40, '\0'), 0, 1),
                                             container(rec::kSlideListWithText, {slide_list}, 0),
                                             container(rec::kSlideListWithText, {notes_list}, 2)}));
  deck.edit(document_id);
  return deck.file();
}

}  // namespace tessel::test::pptdeck
