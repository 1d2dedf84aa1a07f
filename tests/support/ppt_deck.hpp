#pragma once
// PowerPoint 97 decks built record by record, for the tests and the
// benchmark: records and containers, the shapes and pages that hold text,
// slide lists, comments, the edit chain and the finished compound file.
//
//   std::string file = deck_of({{{shape({chars("Hello")})}, {}, {}}}).file();
//   std::string big = generated_deck(300);

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tessel::test::pptdeck {

std::string u16le(uint16_t v);
std::string u32le(uint32_t v);

std::string record(uint16_t type, const std::string& body, uint16_t instance = 0, uint8_t version = 0);
std::string container(uint16_t type, const std::vector<std::string>& children, uint16_t instance = 0);

// ASCII text as a TextCharsAtom (UTF-16LE), and as a TextBytesAtom.
std::string chars(const std::string& text);
std::string bytes_atom(const std::string& text);
std::string outline_ref(uint32_t index);
// A TextHeaderAtom of text type `type` (0 title, 1 body, 2 notes, 4 other).
std::string text_header(uint32_t type);
std::string slide_number_field();
std::string date_field();  // a DateTimeMCAtom

// A shape with a text box of `box` records, and a placeholder when `placeholder` >= 0.
std::string shape(const std::vector<std::string>& box, int placeholder = -1);
std::string drawing(const std::vector<std::string>& shapes);
// `extra` records follow the slide's drawing (its tags, say).
std::string slide(const std::vector<std::string>& shapes, uint32_t notes_id = 0, const std::vector<std::string>& extra = {});
std::string notes(const std::vector<std::string>& shapes);
std::string slide_persist(uint32_t persist_id, uint32_t slide_id);

// A SYSTEMTIME as eight u16 fields.
struct Time {
  uint16_t year = 2008, month = 8, weekday = 1, day = 4, hour = 23, minute = 27, second = 14, millisecond = 875;
};
// One comment container: author, text and initials strings, then its atom.
std::string comment(const std::string& author, const std::string& text, Time time = {});
// A slide's tags with one program tag named `name` whose data holds `data`.
std::string prog_tags(const std::vector<std::string>& data, const std::string& name = "___PPT10");

std::string current_user(uint32_t edit_offset, uint32_t token = 0xE391C05F, uint8_t major = 3);

// A "PowerPoint Document" stream built record by record.
struct Deck {
  std::string stream;
  std::map<uint32_t, uint32_t> persist;  // of the next edit
  uint32_t last_edit = 0;

  uint32_t put(const std::string& bytes);
  uint32_t put_persisted(uint32_t id, const std::string& bytes) { return persist[id] = put(bytes); }
  // A persist directory of the ids so far and its UserEditAtom; gives the atom's offset.
  uint32_t edit(uint32_t document_ref, uint32_t crypt_ref = 0, bool with_crypt_field = false);
  // The compound file, with an extra one-byte stream at `extra_stream` when given.
  std::string file(std::string extra_stream = {}) const;
};

struct SlideSpec {
  std::vector<std::string> shapes;
  std::vector<std::string> notes_shapes;  // no notes page when empty
  std::vector<std::string> list_texts = {};   // records after the slide's SlidePersistAtom
  std::vector<std::string> notes_texts = {};  // records after the notes page's SlidePersistAtom
  std::vector<std::string> slide_extra = {};  // records after the slide's drawing
};

// Slides with persist ids 1, 2, ..., notes pages 101, 102, ... and the
// document as id 1000.
Deck deck_of(const std::vector<SlideSpec>& slides);

// A deck of `slides` slides laid out as PowerPoint writes them: per slide a
// title and a body kept in the slide list and referred to by the drawing, a
// footer, a slide-number box, two pictures with their properties, a notes
// page with a body, and a comment on every tenth slide.
std::string generated_deck(uint32_t slides);

}  // namespace tessel::test::pptdeck
