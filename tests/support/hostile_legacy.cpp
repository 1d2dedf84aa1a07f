// Word 97 and PowerPoint 97 files that refer to one piece of text again and
// again: a piece table whose pieces all name the same stretch, a slide list
// that names one slide many times, many slides that share one notes page
// whose boxes all show one long text.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/hostile.hpp"
#include "support/ole_writer.hpp"
#include "support/repeated.hpp"

namespace tessel::test {

namespace {

std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); }
void put32_at(std::string& s, size_t at, uint32_t v) { s.replace(at, 4, le32(v)); }

HostileShape ole_shape(std::string name, std::string ext, const OleWriter& writer, size_t stream_bytes) {
  return HostileShape{std::move(name), std::move(ext), writer.finish(), stream_bytes};
}

// ---- Word 97 ----------------------------------------------------------

constexpr uint32_t kWordTextStart = 1024;

// A FIB (14 words, 22 dwords, 93 pairs) whose piece table is the CLX at the
// start of "1Table", then the text from kWordTextStart on.
std::string word_stream(uint32_t ccp_text, uint32_t clx_bytes, const std::string& text) {
  std::string w(kWordTextStart, '\0');
  w.replace(0, 4, le16(0xA5EC) + le16(0x00C1));
  w[11] = 0x02;  // the table stream is 1Table
  w.replace(32, 2, le16(14));
  w.replace(62, 2, le16(22));
  put32_at(w, 64 + 4 * 3, ccp_text);
  w.replace(152, 2, le16(93));
  put32_at(w, 154 + 8 * 33, 0);
  put32_at(w, 154 + 8 * 33 + 4, clx_bytes);
  return w + text;
}

// `pieces` pieces, each the whole of `text` (one byte per character).
HostileShape word_pieces_shape(std::string name, const std::string& text, uint32_t pieces) {
  std::string plc;
  for (uint32_t i = 0; i <= pieces; ++i) plc += le32(i * static_cast<uint32_t>(text.size()));
  const std::string pcd = le16(0) + le32((kWordTextStart * 2) | 0x40000000u) + le16(0);
  for (uint32_t i = 0; i < pieces; ++i) plc += pcd;
  const std::string clx = "\x02" + le32(static_cast<uint32_t>(plc.size())) + plc;
  const std::string word = word_stream(pieces * static_cast<uint32_t>(text.size()), static_cast<uint32_t>(clx.size()), text);
  OleWriter writer;
  writer.add_stream("/WordDocument", word);
  writer.add_stream("/1Table", clx);
  return ole_shape(std::move(name), "doc", writer, word.size() + clx.size());
}

// One short main text, then a header story of `text` that the header list
// names `entries` times over, whole each time.
HostileShape word_header_list_shape(const std::string& text, uint32_t entries) {
  const std::string main = "Body\r";
  std::string plc;
  for (int i = 0; i < 6; ++i) plc += le32(0);  // the notes' separator stories
  for (uint32_t i = 0; i < entries; ++i) plc += le32(0) + le32(static_cast<uint32_t>(text.size()));
  plc += le32(static_cast<uint32_t>(text.size()));
  const uint32_t chars = static_cast<uint32_t>(main.size() + text.size());
  const std::string pcd = le16(0) + le32((kWordTextStart * 2) | 0x40000000u) + le16(0);
  const std::string clx = "\x02" + le32(4 + 12) + le32(0) + le32(chars) + pcd;
  std::string word = word_stream(static_cast<uint32_t>(main.size()), static_cast<uint32_t>(clx.size()), main + text);
  put32_at(word, 64 + 4 * 5, static_cast<uint32_t>(text.size()));  // ccpHdd
  put32_at(word, 154 + 8 * 11, static_cast<uint32_t>(clx.size()));  // PlcfHdd, after the CLX
  put32_at(word, 154 + 8 * 11 + 4, static_cast<uint32_t>(plc.size()));
  OleWriter writer;
  writer.add_stream("/WordDocument", word);
  writer.add_stream("/1Table", clx + plc);
  return ole_shape("doc: a header list naming its whole story again and again", "doc", writer,
                   word.size() + clx.size() + plc.size());
}

// ---- PowerPoint 97 ----------------------------------------------------

constexpr uint16_t kSlidePersistAtom = 0x03F3;
constexpr uint16_t kSlideListWithText = 0x0FF0;
constexpr uint16_t kDocumentContainer = 0x03E8;
constexpr uint16_t kSlideContainer = 0x03EE;
constexpr uint16_t kSlideAtom = 0x03EF;
constexpr uint16_t kNotesContainer = 0x03F0;
constexpr uint16_t kPPDrawing = 0x040C;
constexpr uint16_t kDrawingContainer = 0xF002;
constexpr uint16_t kShapeContainer = 0xF004;
constexpr uint16_t kClientTextbox = 0xF00D;
constexpr uint16_t kTextCharsAtom = 0x0FA0;
constexpr uint16_t kOutlineTextRefAtom = 0x0F9E;

std::string record(uint16_t type, const std::string& body, uint16_t instance = 0, uint8_t version = 0) {
  return le16(static_cast<uint16_t>((instance << 4) | version)) + le16(type) + le32(static_cast<uint32_t>(body.size())) +
         body;
}
std::string container(uint16_t type, const std::string& children, uint16_t instance = 0) {
  return record(type, children, instance, 0xF);
}
std::string slide_persist(uint32_t persist_id, uint32_t slide_id) {
  return record(kSlidePersistAtom, le32(persist_id) + le32(0) + le32(0) + le32(slide_id) + le32(0));
}
std::string slide_record(uint32_t notes_id) {
  return container(kSlideContainer, record(kSlideAtom, std::string(16, '\0') + le32(notes_id) + std::string(4, '\0')));
}
// A notes page of `boxes` text boxes, each showing the notes list's first text.
std::string notes_record(uint32_t boxes) {
  const std::string box =
      container(kShapeContainer, container(kClientTextbox, record(kOutlineTextRefAtom, le32(0))));
  return container(kNotesContainer,
                   container(kPPDrawing, container(kDrawingContainer, repeated_to({}, box, box.size() * boxes))));
}
std::string long_text(size_t bytes) {
  std::string utf16;
  for (char c : repeated_to({}, "Speaker notes said again. ", bytes)) utf16 += std::string{c, '\0'};
  return record(kTextCharsAtom, utf16);
}

// The "PowerPoint Document" stream: the records, then one persist directory
// for `persist` (id, offset) and the edit that names it and the document.
struct Deck {
  std::string stream;
  std::vector<std::pair<uint32_t, uint32_t>> persist;

  uint32_t put(uint32_t id, const std::string& bytes) {
    const auto at = static_cast<uint32_t>(stream.size());
    stream += bytes;
    persist.emplace_back(id, at);
    return at;
  }
  OleWriter finish(uint32_t document_id) {
    std::string directory;
    for (const auto& [id, offset] : persist) directory += le32(id | (1u << 20)) + le32(offset);
    const auto directory_at = static_cast<uint32_t>(stream.size());
    stream += record(0x1772, directory);
    const auto edit_at = static_cast<uint32_t>(stream.size());
    stream += record(0x0FF5, le32(0) + le32(0) + le32(0) + le32(directory_at) + le32(document_id) + le32(1) + le32(0));
    const std::string user_atom = le32(20) + le32(0xE391C05F) + le32(edit_at) + le16(5) + le16(0x03F4) + le16(3) + le16(0);
    OleWriter writer;
    writer.add_stream("/Current User", record(0x0FF6, user_atom));
    writer.add_stream("/PowerPoint Document", stream);
    return writer;
  }
};

constexpr uint32_t kNotesSlideId = 0x100;

HostileShape ppt_shape(std::string name, Deck& deck, const std::string& slide_list, const std::string& notes_list) {
  deck.put(1000, container(kDocumentContainer, container(kSlideListWithText, slide_list, 0) +
                                                   container(kSlideListWithText, notes_list, 2)));
  const OleWriter writer = deck.finish(1000);
  const size_t user_bytes = 8 + 20;
  return ole_shape(std::move(name), "ppt", writer, deck.stream.size() + user_bytes);
}

// One slide named `entries` times; its notes page has `boxes` boxes that all
// show one long text.
HostileShape ppt_repeated_slide(uint32_t entries, uint32_t boxes, size_t text_bytes) {
  Deck deck;
  deck.put(1, slide_record(kNotesSlideId));
  deck.put(2, notes_record(boxes));
  std::string slides;
  for (uint32_t i = 0; i < entries; ++i) slides += slide_persist(1, 1);
  return ppt_shape("ppt: one slide listed again and again, its notes boxes all showing one text", deck, slides,
                   slide_persist(2, kNotesSlideId) + long_text(text_bytes));
}

// `slides` slides that all name one notes page of `boxes` boxes.
HostileShape ppt_shared_notes(uint32_t slides, uint32_t boxes, size_t text_bytes) {
  Deck deck;
  deck.put(2, notes_record(boxes));
  std::string list;
  for (uint32_t i = 0; i < slides; ++i) {
    deck.put(10 + i, slide_record(kNotesSlideId));
    list += slide_persist(10 + i, 1 + i);
  }
  return ppt_shape("ppt: many slides sharing one notes page", deck, list,
                   slide_persist(2, kNotesSlideId) + long_text(text_bytes));
}

}  // namespace

std::vector<HostileShape> hostile_legacy(int scale) {
  const auto n = static_cast<uint32_t>(scale);
  const std::string prose = repeated_to({}, "The same stretch of text, named by every piece.\r", 4096);
  // Every piece opens a field that never closes: the text is held for a
  // field result that never comes.
  const std::string field = "\x13" + repeated_to({}, "field code named again ", 4096);
  const uint32_t entries = std::min<uint32_t>(200 * n, 4096);
  return {
      word_pieces_shape("doc: every piece names one stretch of text", prose, 512 * n),
      word_pieces_shape("doc: every piece opens a field that never closes", field, 512 * n),
      word_header_list_shape(prose, 4096 * n),
      ppt_repeated_slide(entries, 500 * n, 4096),
      ppt_shared_notes(entries, 500 * n, 4096),
  };
}

}  // namespace tessel::test
