// The PowerPoint 97 reader: decks built in the test (records, an edit chain,
// slide lists and drawings) for the checks and the text rules, and the
// corpus's .ppt files for the phrases their manifest rows name.

#include <gtest/gtest.h>

#include <set>

#include "extract/ppt/ppt.hpp"
#include "extract/ppt/records.hpp"
#include "support/manifest.hpp"
#include "support/ole_writer.hpp"
#include "support/paths.hpp"
#include "support/ppt_deck.hpp"
#include "support/zip_writer.hpp"
#include "platform/encoding.hpp"
#include "utf8.hpp"

using namespace tessel;
using namespace tessel::test;
using namespace tessel::ppt;
using namespace tessel::test::pptdeck;

namespace {

// The headerToken of an unencrypted deck in these tests. The cases below show 0xF3D1C4DF answered
// with the password message and another value refused as invalid.
constexpr uint32_t kToken = 0xE391C05F;

// Runs the whole reader on an OLE file held as bytes. Only the first limit of the budget is set
// here; the test that needs the second one calls extract_ppt itself.
OleResult<std::string> extract(const std::string& file, std::optional<uint64_t> max_chars = std::nullopt,
                               const CancelFlag& cancel = CancelFlag(false)) {
  return extract_ppt(BufferedReader(file_with_bytes(file)), TextBudget{max_chars, std::nullopt}, cancel);
}

// The "text: " prefix keeps a success apart from an error, so one string comparison checks both
// the outcome and its content.
std::string message_of(const OleResult<std::string>& result) {
  return result ? "text: " + result.value() : result.error().message();
}

// The same reader on a file from disk, without limits. A file that can't be opened is reported as
// an I/O error, which the tests that check for Corrupt or PasswordProtected would not accept.
OleResult<std::string> extract_file(const std::string& path) {
  auto opened = File::open_read(path);
  if (!opened) return fail(OleError::io(opened.error()));
  return extract_ppt(BufferedReader(std::move(opened.value())), TextBudget{std::nullopt, std::nullopt}, CancelFlag(false));
}

}  // namespace

TEST(Ppt, CurrentUserChecks) {
  // Sixteen bytes that end before the major version. The first three words are enough for the
  // 12-byte minimum, and the edit offset 1234 is the third of them, so this atom is still
  // accepted.
  const std::string atom_body = u32le(20) + u32le(kToken) + u32le(1234) + u16le(0) + u16le(0x03F4);
  // In the last case the stream doesn't fit the PowerPoint 95 layout, because the length says 12
  // and the name has 11 letters. It is then read as a record: bytes 2 and 3 give type 0x0000, and
  // the name's first four letters, read as a little-endian length, give 0x696E6144, or 1768841540.
  // The "truncated" case has 7 bytes, one less than a record header.
  const struct {
    const char* name;
    std::string stream;
    std::string expected;  // the offset in decimal, or the message
  } cases[] = {
      {"trailing user name", current_user(1234), "1234"},
      {"record before the atom", record(0x0001, "abc") + current_user(1234), "1234"},
      {"major version 3", current_user(1234, kToken, 3), "1234"},
      {"no major version", record(rec::kCurrentUserAtom, atom_body), "1234"},
      {"truncated", std::string(7, '\0'), "corrupt .ppt: Current User stream is truncated"},
      {"no atom", record(0x0001, "abcd"), "corrupt .ppt: Current User stream has no CurrentUserAtom"},
      {"broken record before the atom", record(0x0001, "abcd").substr(0, 10),
       "corrupt .ppt: record 0x0001 claims 4 bytes past container end"},
      {"short atom", record(rec::kCurrentUserAtom, std::string(11, '\0')),
       "corrupt .ppt: CurrentUserAtom payload shorter than 12 bytes"},
      {"encrypted", current_user(1234, 0xF3D1C4DF), std::string(kPasswordMessage)},
      {"bad token", current_user(1234, 0x12345678), "corrupt .ppt: invalid CurrentUserAtom headerToken 0x12345678"},
      {"major version 2", current_user(1234, kToken, 2),
       "unsupported legacy .ppt format: major version 2 is older than PowerPoint 97"},
      // PowerPoint 95 keeps only the user's name, after its length.
      {"PowerPoint 95", u32le(11) + "Daniel Noll", std::string(kPowerPoint95Message)},
      {"a length that is not the name's", u32le(12) + "Daniel Noll",
       "corrupt .ppt: record 0x0000 claims 1768841540 bytes past container end"},
  };
  for (const auto& c : cases) {
    auto offset = parse_current_user(c.stream, CancelFlag(false));
    EXPECT_EQ(offset ? std::to_string(offset.value()) : offset.error().message(), c.expected) << c.name;
  }
  // The table compares messages only. Callers also tell errors apart by kind, so the password kind
  // and the cancelled state are checked separately.
  auto encrypted = parse_current_user(current_user(1, 0xF3D1C4DF), CancelFlag(false));
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error().kind, OleError::Kind::PasswordProtected);
  auto cancelled = parse_current_user(current_user(1), CancelFlag(true));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

TEST(Ppt, RecordWalkChecksEveryHeaderAndCountsRecords) {
  // Each header takes 8 bytes. The first record's body is therefore 8 to 10, the second header
  // starts at 10, and its empty body ends the 18-byte stream.
  const std::string two = record(0x0001, "ab") + record(0x0002, "");
  auto walked = walk_records_strict(two, 0, two.size(), CancelFlag(false));
  ASSERT_TRUE(walked);
  ASSERT_EQ(walked.value().size(), 2u);
  EXPECT_EQ(walked.value()[0].body_start, 8u);
  EXPECT_EQ(walked.value()[0].body_end, 10u);
  EXPECT_EQ(walked.value()[1].type, 2);

  // Three bytes remain after the first record, too few for a header. A strict walk reports them
  // with their offset, 10, instead of ignoring the tail.
  const std::string header_only = record(0x0001, "ab") + "xyz";
  auto short_header = walk_records_strict(header_only, 0, header_only.size(), CancelFlag(false));
  ASSERT_FALSE(short_header);
  EXPECT_EQ(short_header.error().message(), "corrupt .ppt: truncated record header at offset 10");
  // The container's end bounds its children even when the stream goes on.
  auto past_end = walk_records_strict(two, 0, 9, CancelFlag(false));
  // With the end at 9, only one of the first record's two body bytes lies inside the container.
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().message(), "corrupt .ppt: record 0x0001 claims 2 bytes past container end");
  // Adding the 8 header bytes to this offset wraps round to 4, which would pass a plain comparison
  // with the end. The overflow has to be noticed before the bounds are compared.
  auto overflow = parse_record_at(two, UINT64_MAX - 3, UINT64_MAX);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message(), "corrupt .ppt: record header offset overflow");

  // Empty records make the smallest stream that reaches the limit. Exactly kMaxRecords are
  // accepted and one more is refused, which pins the comparison on both sides.
  std::string many;
  for (size_t i = 0; i < kMaxRecords; ++i) many += record(0x0001, "");
  EXPECT_TRUE(walk_records_strict(many, 0, many.size(), CancelFlag(false)));
  many += record(0x0001, "");
  auto too_many = walk_records_strict(many, 0, many.size(), CancelFlag(false));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "corrupt .ppt: record count exceeds safety limit");
  auto cancelled = walk_records_strict(two, 0, two.size(), CancelFlag(true));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

TEST(Ppt, NewerEditsWinAndTheDocumentComesFromTheNewest) {
  Deck deck;
  const uint32_t old_slide = deck.put_persisted(5, slide({}));
  // Ids 5 and 6 name the same record in the first edit. The second edit moves only id 5, so the
  // two lookups below tell a replaced entry from one that is still valid.
  deck.persist[6] = old_slide;
  deck.edit(7);
  const uint32_t new_slide = deck.put_persisted(5, slide({}));
  const uint32_t newest = deck.edit(8);
  auto chain = build_persist_chain(deck.stream, newest, CancelFlag(false));
  ASSERT_TRUE(chain) << chain.error().message();
  // Id 5 comes from the newer edit and id 6 keeps the old record. Id 9 was never stored, and the
  // document reference is the newest edit's 8, not the 7 of the edit before it.
  EXPECT_EQ(chain.value().persist.find(5), new_slide);
  EXPECT_EQ(chain.value().persist.find(6), old_slide);
  EXPECT_EQ(chain.value().persist.find(9), std::nullopt);
  EXPECT_EQ(chain.value().document_ref, 8u);
}

TEST(Ppt, BrokenChainsAreRefusedWithTheirMessages) {
  // A directory offset past the stream, and one at a record of another type.
  Deck far;
  far.put_persisted(1, slide({}));
  const uint32_t far_at = far.edit(0);
  // Skips the 8-byte record header and three 32-bit fields to overwrite the fourth, the offset of
  // the persist directory.
  put_u32(far.stream, far_at + 8 + 12, 100000);
  Deck wrong = far;
  // Offset 0 holds the slide put first, so the record found there has the slide type 0x03ee. The
  // "not an edit" case meets the same record by starting the chain at 0.
  put_u32(wrong.stream, far_at + 8 + 12, 0);
  Deck not_edit = far;
  // Persist entries past the stream, with no offsets, and past their atom.
  Deck entry_far;
  entry_far.persist[1] = 99999;
  const uint32_t entry_far_at = entry_far.edit(0);
  Deck empty_entry;
  // An entry's first word keeps the id in its low 20 bits and the count of offsets above them. The
  // value 1 is therefore id 1 with a count of zero.
  const uint32_t empty_dir = empty_entry.put(record(rec::kPersistDirectoryAtom, u32le(1)));
  // The edit atom is written by hand to name this directory: three zero words, the directory's
  // offset and 12 zero bytes, which make exactly the 28-byte minimum. It starts right after the
  // directory's 8-byte header and 4-byte body, hence the offset empty_dir + 12 in the table.
  empty_entry.stream += record(rec::kUserEditAtom, u32le(0) + u32le(0) + u32le(0) + u32le(empty_dir) + std::string(12, '\0'));
  Deck short_entry;
  // Id 1 with a count of one promises a 4-byte offset, but only two bytes follow. The directory
  // takes 8 + 6 bytes, so its edit lies at short_dir + 14.
  const uint32_t short_dir = short_entry.put(record(rec::kPersistDirectoryAtom, u32le(1 | (1u << 20)) + "ab"));
  short_entry.stream += record(rec::kUserEditAtom, u32le(0) + u32le(0) + u32le(0) + u32le(short_dir) + std::string(12, '\0'));
  Deck short_edit;
  // One byte less than the 28 an edit needs.
  short_edit.put(record(rec::kUserEditAtom, std::string(27, '\0')));

  const struct {
    const char* name;
    // The table refers to the decks' streams instead of copying them, so the decks above must
    // outlive it and stay unchanged while the loop runs.
    const std::string& stream;
    uint32_t offset;
    std::string expected;
  } cases[] = {
      {"directory far", far.stream, far_at, "corrupt .ppt: PersistDirectoryAtom offset 100000 out of bounds"},
      {"directory wrong", wrong.stream, far_at, "corrupt .ppt: expected PersistDirectoryAtom at 0, found 0x03ee"},
      {"not an edit", not_edit.stream, 0, "corrupt .ppt: expected UserEditAtom at 0, found 0x03ee"},
      {"entry far", entry_far.stream, entry_far_at,
       "corrupt .ppt: persist offset 99999 exceeds PowerPoint Document stream (" +
           std::to_string(entry_far.stream.size()) + ")"},
      {"empty entry", empty_entry.stream, static_cast<uint32_t>(empty_dir + 12),
       "corrupt .ppt: PersistDirectoryEntry runs past block end"},
      {"short entry", short_entry.stream, static_cast<uint32_t>(short_dir + 14),
       "corrupt .ppt: PersistDirectoryEntry runs past block end"},
      {"short edit", short_edit.stream, 0, "corrupt .ppt: UserEditAtom payload shorter than 28 bytes"},
  };
  for (const auto& c : cases) {
    auto chain = build_persist_chain(c.stream, c.offset, CancelFlag(false));
    ASSERT_FALSE(chain) << c.name;
    EXPECT_EQ(chain.error().message(), c.expected) << c.name;
  }
  // A directory body of two bytes can't hold even the 4-byte head of an entry. It lies at offset
  // 0, which the edit's zeroed directory field names.
  const std::string header = record(rec::kPersistDirectoryAtom, "ab");
  auto truncated = build_persist_chain(header + record(rec::kUserEditAtom, u32le(0) + u32le(0) + std::string(20, '\0')),
                                       static_cast<uint32_t>(header.size()), CancelFlag(false));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().message(), "corrupt .ppt: truncated PersistDirectoryEntry header");
}

// An edit that points back into the chain ends it; the edits read before
// keep their persist entries.
TEST(Ppt, AChainThatComesBackEndsThere) {
  // The older edit's link is turned either to itself or to the newest edit, a loop of one edit and
  // a loop of two. Both must stop without an error.
  for (const bool to_itself : {true, false}) {
    Deck deck;
    const uint32_t old_slide = deck.put_persisted(5, slide({}));
    deck.persist[6] = old_slide;
    const uint32_t older = deck.edit(7);
    const uint32_t new_slide = deck.put_persisted(5, slide({}));
    const uint32_t newest = deck.edit(8);
    // Eight bytes of header and two 32-bit fields come before the offset of the previous edit.
    put_u32(deck.stream, older + 8 + 8, to_itself ? older : newest);
    auto chain = build_persist_chain(deck.stream, newest, CancelFlag(false));
    ASSERT_TRUE(chain) << chain.error().message();
    // Reading an edit twice must not let older entries replace newer ones: id 5 keeps the new
    // slide, while id 6, taken from the older edit, shows that this edit was read before the chain
    // ended.
    EXPECT_EQ(chain.value().persist.find(5), new_slide) << to_itself;
    EXPECT_EQ(chain.value().persist.find(6), old_slide) << to_itself;
    EXPECT_EQ(chain.value().document_ref, 8u) << to_itself;
  }
  // A deck whose only edit names itself as the one before is read.
  Deck deck = deck_of({{{shape({chars("Hello")})}, {}, {}}});
  // The same loop through the whole reader: the entries of the only edit are enough to find the
  // slide and its text.
  put_u32(deck.stream, deck.last_edit + 8 + 8, deck.last_edit);
  EXPECT_EQ(message_of(extract(deck.file())), "text: ## Slide 1\nHello");
}

TEST(Ppt, EditChainsStopAtTheirLimit) {
  // Every edit shares one directory; each points back at the one before.
  const auto chain_of = [](size_t edits) {
    Deck deck;
    // The directory sits at offset 0 and has one entry, id 1 with offset 0, which is inside the
    // stream. The edits can then leave their directory field at zero.
    deck.put(record(rec::kPersistDirectoryAtom, u32le(1 | (1u << 20)) + u32le(0)));
    // The first edit gets 0 as its previous offset, which ends the chain. Later edits get the
    // offset of the one just written, so the last one returned is where the walk begins.
    uint32_t last = 0;
    for (size_t i = 0; i < edits; ++i) {
      last = deck.put(record(rec::kUserEditAtom, u32le(0) + u32le(0) + u32le(last) + u32le(0) + std::string(12, '\0')));
    }
    return std::make_pair(deck.stream, last);
  };
  // A chain of exactly kMaxUserEdits is read and one edit more is refused. The links here form no
  // loop, so it is the count that stops the walk.
  auto [fits, fits_at] = chain_of(kMaxUserEdits);
  EXPECT_TRUE(build_persist_chain(fits, fits_at, CancelFlag(false)));
  auto [long_chain, long_at] = chain_of(kMaxUserEdits + 1);
  auto refused = build_persist_chain(long_chain, long_at, CancelFlag(false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "corrupt .ppt: UserEditAtom chain exceeds safety limit");
  // The same chain that was refused for its length now reports the cancellation instead.
  auto cancelled = build_persist_chain(long_chain, long_at, CancelFlag(true));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

TEST(Ppt, EncryptedDecksArePasswordProtected) {
  Deck plain = deck_of({{{shape({chars("Hello")})}, {}, {}}});
  // The container is added to a deck that is otherwise readable, so its presence in the stream is
  // what turns the answer into the password message.
  Deck crypt_container = plain;
  crypt_container.put(container(rec::kCryptSession10Container, {}));
  Deck crypt_edit;
  crypt_edit.put_persisted(1, slide({}));
  // This edit carries a crypt session reference of 1 and is refused. The next deck carries the
  // same field with 0, which means no encryption, and must still be read.
  crypt_edit.edit(0, 1, true);
  Deck crypt_field_zero;
  crypt_field_zero.put_persisted(1, slide({}));
  crypt_field_zero.edit(0, 0, true);
  // Assembled stream by stream so that the Current User stream can carry the encrypted token while
  // the document stream stays that of the plain deck.
  OleWriter token;
  token.add_stream("/Current User", current_user(plain.last_edit, 0xF3D1C4DF));
  token.add_stream("/PowerPoint Document", plain.stream);

  for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
           {"summary", plain.file("/EncryptedSummary")},
           {"package", plain.file("/EncryptedPackage")},
           {"crypt container", crypt_container.file()},
           {"crypt edit", crypt_edit.file()},
           {"token", token.finish()}}) {
    auto text = extract(file);
    ASSERT_FALSE(text) << name;
    EXPECT_EQ(text.error().kind, OleError::Kind::PasswordProtected) << name;
    EXPECT_EQ(text.error().message(), kPasswordMessage) << name;
  }
  // The plain deck reads normally, which shows that the added marks cause the refusals above. The
  // deck with the zero field has an empty slide, so its answer is the bare heading.
  EXPECT_EQ(message_of(extract(plain.file())), "text: ## Slide 1\nHello");
  EXPECT_EQ(message_of(extract(crypt_field_zero.file())), "text: ## Slide 1");
}

TEST(Ppt, MissingStreams) {
  const Deck deck = deck_of({{{shape({chars("Hello")})}, {}, {}}});
  // Each file lacks one of the two streams the reader needs, and the message names the one that is
  // absent.
  OleWriter no_document;
  no_document.add_stream("/Current User", current_user(deck.last_edit));
  EXPECT_EQ(message_of(extract(no_document.finish())), "corrupt .ppt: missing PowerPoint Document stream");
  OleWriter no_user;
  no_user.add_stream("/PowerPoint Document", deck.stream);
  EXPECT_EQ(message_of(extract(no_user.finish())), "corrupt .ppt: missing Current User stream");
  auto cancelled = extract(deck.file(), std::nullopt, CancelFlag(true));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
  // A budget of zero characters is a success with empty text, not an error.
  EXPECT_EQ(message_of(extract(deck.file(), 0)), "text: ");
}

TEST(Ppt, SlidesAndNotesComeFromTheirDrawings) {
  // A SlideSpec gives the slide's shapes, the shapes of its notes page and the slide's texts in
  // the document's list. Later tests add the notes page's list texts and the slide's program tags
  // as fourth and fifth parts.
  const std::vector<SlideSpec> slides = {
      // Two text boxes on the slide, one text on the notes page.
      {{shape({chars("First box")}), shape({bytes_atom("Second\rbox \x93quoted\x94")})},
       {shape({chars("Speaker notes")}, 12)},
       {}},
      // No text at all.
      {{}, {}, {}},
      // A text atom followed by an outline reference shows the list's text;
      // the list text no shape refers to is not added beside the drawing's.
      {{shape({chars("atom text"), outline_ref(0)})}, {}, {chars("Outline title"), chars("Outline body")}},
      // A drawing without texts shows the list's texts.
      {{shape({})}, {}, {chars("Listed\vtext"), chars("  "), chars("More")}},
  };
  auto text = extract(deck_of(slides).file());
  // Sections are separated by a blank line, and a slide without text keeps its heading. The bytes
  // 0x93 and 0x94 become curly quotes, CR and vertical tab become line ends, and the blank list
  // text between "Listed" and "More" leaves no empty line.
  EXPECT_EQ(message_of(text),
            "text: ## Slide 1\nFirst box\nSecond\nbox “quoted”\n### Notes\nSpeaker notes\n\n"
            "## Slide 2\n\n"
            "## Slide 3\nOutline title\n\n"
            "## Slide 4\nListed\ntext\nMore");
}

// Each TextHeaderAtom of a list starts one text, so an empty title keeps
// its place and the body's outline reference finds the body; a footer box
// beside it does not hide it.
TEST(Ppt, ListTextsAreCountedByTheirHeaders) {
  // Outline references count from 0. On the first slide the empty title is text 0 and the body
  // text 1; if the empty title were dropped, reference 1 would find nothing on the slide or on its
  // notes page. On the second slide "Title" fills the text its header opened and "Loose" becomes
  // text 1.
  const std::vector<SlideSpec> slides = {
      {{shape({outline_ref(1)}, 14), shape({chars("www.example.org")})},
       {shape({outline_ref(1)}, 12)},
       {text_header(0), text_header(1), chars("Body after an empty title")},
       {text_header(0), text_header(2), chars("Notes after an empty title")}},
      // A text atom without a header of its own is a text of its own.
      {{shape({outline_ref(0)}), shape({outline_ref(1)})}, {}, {text_header(0), chars("Title"), chars("Loose")}},
  };
  EXPECT_EQ(message_of(extract(deck_of(slides).file())),
            "text: ## Slide 1\nBody after an empty title\nwww.example.org\n### Notes\nNotes after an empty title\n\n"
            "## Slide 2\nTitle\nLoose");
}

// Placeholder types 11, 13 and 16 are left out of the notes and type 12 is kept. A box with a
// slide-number field is dropped when its trimmed text is "*" or a number, but "page 3" stays, as
// does "42", which has no field. Each note is trimmed on its own, so " Body " loses its spaces
// although another line follows it.
TEST(Ppt, NotesPagesKeepOnlyTheirNotes) {
  const auto notes_of = [](std::vector<std::string> notes_shapes) {
    return message_of(extract(deck_of({{{shape({chars("Slide")})}, std::move(notes_shapes), {}}}).file()));
  };
  // The slide image, the title placeholder and a slide-number box.
  EXPECT_EQ(notes_of({shape({chars("image")}, 11), shape({chars("Title")}, 13),
                      shape({chars(" * "), slide_number_field()}), shape({chars("12"), slide_number_field()})}),
            "text: ## Slide 1\nSlide");
  // Body placeholders stay, and so does a number that is no slide-number box.
  EXPECT_EQ(notes_of({shape({chars(" Body ")}, 12), shape({chars("42")}),
                      shape({chars("page 3"), slide_number_field()}), shape({chars("Subtitle")}, 16)}),
            "text: ## Slide 1\nSlide\n### Notes\nBody\n42\npage 3");
}

TEST(Ppt, SlidesOutsideTheMapStillGetTheirHeading) {
  Deck deck;
  deck.put_persisted(1, slide({shape({chars("Kept")})}));
  // Id 2 is in the map but names a record that is no slide, and id 3 is not in the map at all.
  // Both entries keep their numbers, and the third still shows its text from the list.
  const uint32_t other = deck.put(record(0x0001, ""));
  deck.persist[2] = other;
  deck.put_persisted(1000, container(rec::kDocumentContainer,
                                     {container(rec::kSlideListWithText,
                                                {slide_persist(1, 1), slide_persist(2, 2), slide_persist(3, 3),
                                                 chars("From the list")})}));
  deck.edit(1000);
  EXPECT_EQ(message_of(extract(deck.file())), "text: ## Slide 1\nKept\n\n## Slide 2\n\n## Slide 3\nFrom the list");
}

TEST(Ppt, WithoutADocumentTheTopLevelSlidesAreRead) {
  Deck deck;
  deck.put(slide({shape({chars("One")})}, 7));
  deck.put(notes({shape({chars("Not read")})}));
  deck.put(slide({shape({chars("Two")})}));
  // Id 1 points at the first slide, which starts at offset 0. The edit then names 0 as its
  // document, so the slides are taken in stream order and the notes page between them is not shown
  // as a slide.
  deck.persist[1] = 0;
  deck.edit(0);
  EXPECT_EQ(message_of(extract(deck.file())), "text: ## Slide 1\nOne\n\n## Slide 2\nTwo");
  // A document reference to no DocumentContainer falls back to the same.
  Deck wrong_ref = deck;
  // Id 9 resolves, but to the slide at offset 0. The type of the record has to be checked, not
  // just whether the id is found.
  wrong_ref.persist[9] = 0;
  wrong_ref.edit(9);
  EXPECT_EQ(message_of(extract(wrong_ref.file())), "text: ## Slide 1\nOne\n\n## Slide 2\nTwo");
  // So does a document whose lists hold no slides.
  Deck empty_lists = deck;
  empty_lists.put(container(rec::kDocumentContainer, {container(rec::kSlideListWithText, {}, 0)}));
  EXPECT_EQ(message_of(extract(empty_lists.file())), "text: ## Slide 1\nOne\n\n## Slide 2\nTwo");
}

TEST(Ppt, SlideListsAreChecked) {
  std::string entries;
  // The loop includes kMaxSlides itself, so the list holds one entry more than the limit.
  for (size_t i = 0; i <= kMaxSlides; ++i) entries += slide_persist(1, 1);
  const struct {
    const char* name;
    std::string list;
    std::string expected;
  } cases[] = {
      {"too many", container(rec::kSlideListWithText, {entries}), "corrupt .ppt: slide count exceeds safety limit"},
      {"short atom", container(rec::kSlideListWithText, {record(rec::kSlidePersistAtom, std::string(15, '\0'))}),
       "corrupt .ppt: SlidePersistAtom shorter than 16 bytes"},
  };
  // The list parser takes a record that has already been located, so each container is first
  // parsed as the record at offset 0.
  for (const auto& c : cases) {
    auto walked = parse_record_at(c.list, 0, c.list.size());
    ASSERT_TRUE(walked);
    auto parsed = parse_slide_list_with_text(c.list, walked.value(), CancelFlag(false));
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().message(), c.expected) << c.name;
  }
  // Texts before the first entry are ignored; each header starts a text,
  // which the next text atom fills.
  const std::string list =
      container(rec::kSlideListWithText, {chars("stray"), text_header(0), slide_persist(4, 9), text_header(0),
                                          text_header(1), chars("a"), chars("b"), slide_persist(5, 10), chars("c"),
                                          text_header(1)});
  auto parsed = parse_slide_list_with_text(list, parse_record_at(list, 0, list.size()).value(), CancelFlag(false));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed.value().size(), 2u);
  EXPECT_EQ(parsed.value()[0].persist_id, 4u);
  EXPECT_EQ(parsed.value()[0].slide_id, 9u);
  // The first header after the entry opens a text that stays empty. The second opens one that "a"
  // fills, and "b", with no open header left, becomes a third.
  EXPECT_EQ(parsed.value()[0].texts, (std::vector<std::string>{"", "a", "b"}));
  // "c" comes without a header and is a text of its own; the header after it opens a text that
  // nothing fills, which still counts.
  EXPECT_EQ(parsed.value()[1].texts, (std::vector<std::string>{"c", ""}));
}

TEST(Ppt, DrawingNestingHasADepthLimit) {
  // Builds levels - 1 groups around one shape, all inside the drawing record. The count must be at
  // least 1, since levels - 1 would wrap at zero.
  const auto nested = [](size_t levels) {
    std::string inner = shape({chars("deep")});
    for (size_t i = 0; i < levels - 1; ++i) inner = container(rec::kGroupContainer, {inner});
    return container(rec::kPPDrawing, {inner});
  };
  // At the limit the innermost text is still found. One more level is an error for the whole
  // drawing, not a silently shortened text.
  for (const auto& [levels, expected] : std::vector<std::pair<size_t, std::string>>{
           {kMaxDrawingDepth, "deep"}, {kMaxDrawingDepth + 1, "corrupt .ppt: drawing container nesting exceeds depth limit"}}) {
    const std::string bytes = nested(levels);
    UsedTexts used;
    TextList out;
    auto done = collect_drawing_texts(bytes, parse_record_at(bytes, 0, bytes.size()).value(), {}, used, false, 0, out,
                                      CancelFlag(false));
    EXPECT_EQ(done ? std::string(out.empty() ? "" : out[0]) : done.error().message(), expected) << levels;
  }
}

TEST(Ppt, BudgetStopsTheSlidesAndCutsTheText) {
  const std::string thirty(30, 'x');
  std::vector<SlideSpec> slides;
  for (int i = 0; i < 3; ++i) slides.push_back({{shape({chars(thirty)})}, {}, {}});
  // Each section costs 41 units and 2 for its separator: the second reaches 50.
  const std::string both = "## Slide 1\n" + thirty + "\n\n## Slide 2\n" + thirty;
  // The first section costs 43, still under 50, so the second is read too and brings the cost to
  // 86. The joined text is then cut to 50 units.
  EXPECT_EQ(message_of(extract(deck_of(slides).file(), 50)), "text: " + both.substr(0, 50));
  // Two sections cost exactly 86, and reaching the budget is enough to stop. The text itself has
  // only 84 units, because the last separator is counted but not written, so nothing is cut.
  EXPECT_EQ(message_of(extract(deck_of(slides).file(), 86)), "text: " + both);
  // At 87 the cost of 86 is not enough to stop, so the third slide is read. The cut leaves 84
  // units plus the two line ends and the "#" of the next heading.
  EXPECT_EQ(message_of(extract(deck_of(slides).file(), 87)), "text: " + both + "\n\n#");
}

// Slide-number and date fields are written as "*": a box that holds only
// its field shows nothing, on slides and notes pages alike.
TEST(Ppt, BoxesOfAFieldAloneShowNothing) {
  const std::string generic_date = record(rec::kGenericDateAtom, std::string(4, '\0'));
  const std::vector<SlideSpec> slides = {
      {{shape({chars("Now")}, 15), shape({chars("*"), date_field()}, 16), shape({chars(" * "), slide_number_field()}),
        shape({chars("*"), generic_date}), shape({chars("Date: *"), date_field()}), shape({chars("*")})},
       {shape({chars("*"), date_field()}), shape({chars("7"), slide_number_field()})},
       {}},
  };
  // The last box shows "*" because it has no field, and "Date: *" stays because it has other text
  // beside its field. Both notes boxes are dropped, so the Notes heading goes with them.
  EXPECT_EQ(message_of(extract(deck_of(slides).file())), "text: ## Slide 1\nNow\nDate: *\n*");
}

// Comments live in the slide's "___PPT10" tag and follow the notes as the
// PPTX reader shows them; damaged tags cost only the comments.
TEST(Ppt, CommentsFollowTheNotes) {
  // Month 13 makes the time invalid. The comment is still shown, only without its date.
  Time no_time;
  no_time.month = 13;
  // A record of another type among the comments must be passed over without ending the list.
  const std::string other = record(0x2EEB, std::string(8, '\0'));
  const std::vector<SlideSpec> slides = {
      {{shape({chars("Title")})},
       {shape({chars("Notes")}, 12)},
       {},
       {},
       {prog_tags({comment("Ann", "First\r\nsecond line"), other, comment(" ", "No author", no_time)})}},
      // Comments without slide text; a tag of another program is no comment.
      {{}, {}, {}, {}, {prog_tags({comment("Bob", "Only this")}), prog_tags({comment("Eve", "Not this")}, "___PPT9")}},
      // Tag data that is no records.
      {{shape({chars("Kept")})}, {}, {}, {}, {prog_tags({"garbage"})}},
  };
  // An author name of spaces becomes "Unknown author", and the CR LF inside a comment becomes one
  // line end. "garbage" has 7 bytes, too few for a record header, so the third slide keeps its
  // text and shows no comments.
  EXPECT_EQ(message_of(extract(deck_of(slides).file())),
            "text: ## Slide 1\nTitle\n### Notes\nNotes\n### Comments\n"
            "- Ann (2008-08-04T23:27:14.875): First\nsecond line\n- Unknown author: No author\n\n"
            "## Slide 2\n### Comments\n- Bob (2008-08-04T23:27:14.875): Only this\n\n"
            "## Slide 3\nKept");
  // The slides found without a document keep their comments.
  Deck bare;
  bare.put(slide({shape({chars("One")})}, 0, {prog_tags({comment("Ann", "Seen")})}));
  bare.persist[1] = 0;
  bare.edit(0);
  EXPECT_EQ(message_of(extract(bare.file())),
            "text: ## Slide 1\nOne\n### Comments\n- Ann (2008-08-04T23:27:14.875): Seen");
}

// A slide or notes page named again is shown with the first entry only; the
// later entries keep their numbers.
TEST(Ppt, SlidesAndNotesNamedAgainAreShownOnce) {
  Deck deck;
  deck.put_persisted(1, slide({shape({chars("First")})}, 0x200));
  deck.put_persisted(2, slide({shape({chars("Second")})}, 0x200));
  deck.put_persisted(3, notes({shape({chars("Shared notes")})}));
  // Ids 1 and 4 lead to the same record, so comparing persist ids would miss the repetition; the
  // record's place in the stream is what identifies a slide.
  deck.persist[4] = deck.persist[1];  // another id for the first slide's record
  // The list numbered 0 holds the slides and the one numbered 2 the notes pages, whose slide id
  // 0x200 is what the slides refer to. Slide entries 2, 4 and 5 repeat the first record.
  deck.put_persisted(1000, container(rec::kDocumentContainer,
                                     {container(rec::kSlideListWithText,
                                                {slide_persist(1, 1), slide_persist(1, 1), slide_persist(2, 2),
                                                 slide_persist(4, 4), slide_persist(1, 1)}, 0),
                                      container(rec::kSlideListWithText, {slide_persist(3, 0x200)}, 2)}));
  deck.edit(1000);
  // Entry 2 is skipped but still counted, so the second slide is number 3. It names the same notes
  // page, which slide 1 has already shown, and gets no Notes section.
  EXPECT_EQ(message_of(extract(deck.file())), "text: ## Slide 1\nFirst\n### Notes\nShared notes\n\n## Slide 3\nSecond");
}

// A notes page whose boxes all show one long list text: the budget stops the
// gathering inside the page, yet every answer stays what the budget's rule
// gives (the slides up to the one whose section, plus 2, reaches maxChars,
// then cut) and the request's cut gives the full text's.
TEST(Ppt, StoppingInsideAPageKeepsEveryAnswer) {
  std::vector<std::string> boxes;
  // Every third box, starting with the first, refers to the blank list text, and the others to the
  // repeated one. Of the 40 boxes 14 show nothing and 26 add a line, so stops can fall before,
  // between and after blank boxes.
  for (int i = 0; i < 40; ++i) boxes.push_back(shape({outline_ref(i % 3 == 0 ? 1 : 0)}));
  Deck deck;
  deck.put_persisted(1, slide({shape({chars("  Title  ")}), shape({chars(" \r ")}), shape({chars("Body")})}, 0x200));
  deck.put_persisted(2, notes(boxes));
  deck.put_persisted(3, slide({shape({chars("Next")})}));
  deck.put_persisted(1000, container(rec::kDocumentContainer,
                                     {container(rec::kSlideListWithText, {slide_persist(1, 1), slide_persist(3, 3)}, 0),
                                      container(rec::kSlideListWithText,
                                                {slide_persist(2, 0x200), chars(" said again \r "), chars("   ")}, 2)}));
  deck.edit(1000);
  const std::string file = deck.file();
  auto full = extract(file);
  ASSERT_TRUE(full);
  // The slide's boxes are joined first and trimmed as a whole: "Title" keeps its trailing spaces
  // and the blank box keeps its lines, because text follows them. The notes are trimmed one by one
  // and blank ones disappear.
  ASSERT_EQ(full.value().rfind("## Slide 1\nTitle  \n \n \nBody\n### Notes\nsaid again\nsaid again\n", 0), 0u) << full.value();
  ASSERT_TRUE(full.value().ends_with("said again\n\n## Slide 2\nNext")) << full.value();
  const uint64_t units = utf16_length(full.value());
  const std::string first = full.value().substr(0, full.value().find("\n\n## Slide 2"));
  // Every budget is tried, from one unit to two past the full length, so a stop at any point of
  // the notes page is covered.
  for (uint64_t k = 1; k <= units + 2; ++k) {
    const std::string cut(truncate_utf16_units(full.value(), k));
    auto by_max_chars = extract(file, k);
    ASSERT_TRUE(by_max_chars);
    // If the first section plus 2 reaches k, only slide 1 is returned, cut to k. With k one more
    // than its length, that answer is the whole section, while cutting the full text would add a
    // line end from the separator.
    EXPECT_EQ(by_max_chars.value(), utf16_length(first) + 2 >= k ? truncate_utf16_units(first, k) : cut)
        << "maxChars " << k;
    // The second limit may stop the reader early, but the returned text need not be cut yet. Only
    // its first k units are compared.
    auto stopped = extract_ppt(BufferedReader(file_with_bytes(file)), TextBudget{std::nullopt, k}, CancelFlag(false));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(truncate_utf16_units(stopped.value(), k), cut) << "cut " << k;
  }
}

TEST(Ppt, TextRunesAreNormalised) {
  // The literals are split after \x1e and \x1f because a hex escape would otherwise take the
  // following letter as another digit.
  EXPECT_EQ(normalize_ppt_runes("a\r\nb\rc\vd\x1e" "e\x1f" "f\n"), "a\nb\nc\nd e f\n");
  // Bytes are read as Windows-1252, where 0xE9 is é and 0x80 is the euro sign, and the line-end
  // rules are applied in the same call.
  EXPECT_EQ(decode_ppt_bytes("caf\xe9\r\x80"), "café\n€");
  // A body of spaces adds no empty line between the headings, and the notes are trimmed.
  EXPECT_EQ(format_slide_section(3, "  ", " notes "), "## Slide 3\n### Notes\nnotes");
  EXPECT_EQ(format_slide_section(1, "", ""), "## Slide 1");
}

namespace {

// The text rules one character at a time, as they are defined.
std::string normalized_by_definition(std::string_view text) {
  std::string out;
  // Going byte by byte is correct for UTF-8 too: the characters replaced here are all ASCII, and
  // such bytes never occur inside a longer sequence.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += '\n';
      // Skips the LF of a CR LF pair so that it gives one line end, not two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\v') {
      out += '\n';
    } else if (c == '\x1e' || c == '\x1f') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Texts of the characters the decoders and the text rules treat apart,
// long enough to take the paths that handle eight bytes at a time.
std::vector<std::string> mixed_texts() {
  // The NUL is built with an explicit length, since a string made from the literal "\0" would be
  // empty.
  const std::string pieces[] = {"a", "plain ascii ", "\r", "\n", "\r\n", "\v", "\x1e", "\x1f", "\t", " ",
                                "\x80", "\xe9", "\x9d", "\xff", "\xa0", std::string(1, '\0')};
  std::vector<std::string> texts;
  // A fixed seed gives the same texts on every run, so a failure can be repeated. The unsigned
  // arithmetic wraps by definition, and the upper bits are used because the low bits of such a
  // generator repeat quickly.
  uint32_t seed = 12345;
  for (int n = 0; n < 400; ++n) {
    std::string text;
    // From 0 to 39 pieces, so the empty text and many lengths that are no multiple of eight are
    // included.
    const int parts = n % 40;
    for (int k = 0; k < parts; ++k) {
      seed = seed * 1103515245 + 12345;
      text += pieces[(seed >> 16) % std::size(pieces)];
    }
    texts.push_back(text);
  }
  return texts;
}

}  // namespace

// The table decoder and the text rules that move runs give what the legacy
// decoder and the rules applied one character at a time give.
TEST(Ppt, DecodersAgreeWithTheirDefinitions) {
  // Adds a text with each byte value once, because the pieces above hold only a few of the bytes
  // from 0x80 up.
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  std::vector<std::string> texts = mixed_texts();
  texts.push_back(every_byte);
  for (const std::string& text : texts) {
    // The reference decodes first and applies the rules to the result; the reader's own function
    // does both and must give the same string.
    EXPECT_EQ(decode_ppt_bytes(text), normalized_by_definition(decode_legacy(LegacyEncoding::Windows1252, text).text))
        << text;
    EXPECT_EQ(normalize_ppt_runes(text), normalized_by_definition(text)) << text;
  }
  // UTF-16 text atoms, surrogates (paired, lone, cut by a line end) and an
  // odd last byte included, read through a slide list.
  const uint16_t units[] = {0x41, 0x20, 0x0D, 0x0A, 0x0B, 0x1E, 0x1F, 0x09, 0x00, 0xE9, 0x20AC, 0x4E2D,
                            0xD83D, 0xDE00, 0xDC00};
  uint32_t seed = 99;
  for (int n = 0; n < 400; ++n) {
    std::string utf16;
    for (int k = 0; k < n % 50; ++k) {
      seed = seed * 1103515245 + 12345;
      utf16 += u16le(units[(seed >> 16) % std::size(units)]);
    }
    // Every seventh text gets one more byte, which leaves half a UTF-16 unit at the end of the
    // atom.
    if (n % 7 == 0) utf16 += 'x';
    const std::string list =
        container(rec::kSlideListWithText, {slide_persist(1, 1), record(rec::kTextCharsAtom, utf16)});
    auto parsed = parse_slide_list_with_text(list, parse_record_at(list, 0, list.size()).value(), CancelFlag(false));
    ASSERT_TRUE(parsed);
    // An atom without any bytes, as at n = 50, must still count as one text, or the index below
    // would be out of range.
    ASSERT_EQ(parsed.value()[0].texts.size(), 1u);
    EXPECT_EQ(parsed.value()[0].texts[0], normalized_by_definition(decode_utf16le(utf16))) << n;
  }
}

// A slide's lines are joined and trimmed without joining them first: the
// section is what trimming the joined text gives.
TEST(Ppt, SlideLinesAreTrimmedAsTheirJoin) {
  // The pieces include the no-break space and the ideographic space, which take two and three
  // bytes in UTF-8, next to plain spaces, line ends and empty strings.
  const std::string pieces[] = {"", " ", "\n", "Text", " padded ", "\xc2\xa0", "\xe3\x80\x80word", "x\n"};
  uint32_t seed = 7;
  for (int n = 0; n < 2000; ++n) {
    std::vector<std::string> lines;
    for (int k = 0; k < n % 6; ++k) {
      seed = seed * 1103515245 + 12345;
      // Two pieces are taken from different bits of one number, so a line can be blank, padded on
      // either side or hold a line end of its own.
      lines.push_back(pieces[(seed >> 16) % std::size(pieces)] + pieces[(seed >> 8) % std::size(pieces)]);
    }
    TextList list;
    for (const std::string& line : lines) list.add_listed(line);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    // Trimming has to cross line borders: lines that are blank at the start or end vanish
    // entirely, while blank lines between texts stay.
    EXPECT_EQ(format_slide_section(1, list, " notes ", {}), format_slide_section(1, joined, " notes ")) << joined;
  }
}

// The benchmark's deck: every slide, with its notes and its comments.
TEST(Ppt, TheGeneratedDeckIsReadWhole) {
  auto text = extract(generated_deck(300));
  ASSERT_TRUE(text) << text.error().message();
  size_t slides = 0;
  // Each search starts one character after the last heading found, so no heading is counted twice
  // and the loop moves on.
  for (size_t at = text.value().find("## Slide "); at != std::string::npos; at = text.value().find("## Slide ", at + 1)) {
    ++slides;
  }
  EXPECT_EQ(slides, 300u);
  EXPECT_NE(text.value().find("## Slide 300\nSlide 300: quarterly results"), std::string::npos);
  EXPECT_NE(text.value().find("### Notes\nSpeaker notes for slide 300:"), std::string::npos);
  EXPECT_NE(text.value().find("### Comments\n- Reviewer 291 ("), std::string::npos);
  // A line holding only "*" would be the box of a field that should have been dropped.
  EXPECT_EQ(text.value().find("\n*\n"), std::string::npos);
}

TEST(Ppt, CorpusDecksGiveTheirPhrases) {
  const auto listed = corpus_manifest_by_path("ppt/");
  ASSERT_FALSE(listed.empty());
  const std::vector<std::string> decks = corpus_documents("ppt", ".ppt");
  // The folder may hold decks the manifest doesn't list. Those are still read and checked for
  // their first heading, and only the phrase checks are skipped.
  EXPECT_GE(decks.size(), listed.size());
  for (const std::string& name : decks) {
    auto text = extract_file(corpus_path(name));
    // The one deck in this folder that must be refused: the older format counts as corrupt, with
    // its own message.
    if (name == "ppt/PPT95.ppt") {
      ASSERT_FALSE(text) << name;
      EXPECT_EQ(text.error().kind, OleError::Kind::Corrupt) << name;
      EXPECT_EQ(text.error().message(), kPowerPoint95Message) << name;
      continue;
    }
    ASSERT_TRUE(text) << name << ": " << text.error().message();
    EXPECT_EQ(text.value().rfind("## Slide 1", 0), 0u) << name;
    const auto found = listed.find(name);
    if (found == listed.end()) continue;
    for (const std::string& fault : phrase_faults(found->second, text.value())) ADD_FAILURE() << fault;
    // These phrases are known to stay out of the extracted text. If one appears, the reader has
    // changed and the manifest row no longer describes it.
    for (const std::string& phrase : found->second.unread_phrases) {
      EXPECT_EQ(text.value().find(phrase), std::string::npos) << name << " holds the unread «" << phrase << "»";
    }
  }
  // Slides and their notes, in order.
  auto basic = extract_file(corpus_path("ppt/basic_test_ppt_file.ppt"));
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic.value().find("## Slide 1\nThis is a test title\nThis is a test subtitle\nThis is on page 1\n"
                               "### Notes\nThese are the notes for page 1\n\n## Slide 2\n"),
            0u)
      << basic.value();
}

TEST(Ppt, RealCurrentUserStreamsGoOnAfterTheirAtom) {
  auto opened = File::open_read(corpus_path("ppt/basic_test_ppt_file.ppt"));
  ASSERT_TRUE(opened);
  auto container = open_ole(BufferedReader(std::move(opened.value())), CancelFlag(false));
  ASSERT_TRUE(container) << container.error().message();
  auto stream = container.value().read_stream_capped("/Current User", kOleStreamCap, CancelFlag(false));
  ASSERT_TRUE(stream) << stream.error().message();
  // Only the first record is parsed here, to show that the atom comes first and where its body
  // ends.
  auto atom = parse_record_at(stream.value(), 0, stream.value().size());
  ASSERT_TRUE(atom);
  EXPECT_EQ(atom.value().type, rec::kCurrentUserAtom);
  // The user's name follows, and it does not read as a record.
  ASSERT_LT(atom.value().body_end, stream.value().size());
  // A strict walk over the whole stream fails on the name after the atom. parse_current_user must
  // therefore stop once it has its atom, or it would refuse this real deck.
  EXPECT_FALSE(walk_records_strict(stream.value(), 0, stream.value().size(), CancelFlag(false)));
  auto offset = parse_current_user(stream.value(), CancelFlag(false));
  ASSERT_TRUE(offset) << offset.error().message();
  EXPECT_GT(offset.value(), 0u);
}

TEST(Ppt, EncryptedCorpusDecksArePasswordProtected) {
  const std::vector<std::string> decks = corpus_documents("encrypted", ".ppt");
  // A lower bound on the number of decks, so that an empty or wrongly named folder can't make the
  // loop pass without checking anything.
  EXPECT_GE(decks.size(), 6u);
  for (const std::string& name : decks) {
    auto text = extract_file(corpus_path(name));
    ASSERT_FALSE(text) << name;
    EXPECT_EQ(text.error().kind, OleError::Kind::PasswordProtected) << name << ": " << text.error().message();
  }
}

TEST(Ppt, DamagedCorpusDecksAreCorrupt) {
  for (const std::string& name : corpus_documents("malformed", ".ppt")) {
    auto text = extract_file(corpus_path(name));
    // A damaged deck may still give text, and that is accepted. If it is refused, the kind must be
    // Corrupt, not an I/O or password error.
    if (!text) {
      EXPECT_EQ(text.error().kind, OleError::Kind::Corrupt) << name;
    }
  }
  // Its newest edits are whole; the one before them names itself.
  auto chain = extract_file(corpus_path("malformed/57272_corrupted_usereditatom.ppt"));
  // The chain ends at the edit that names itself, and the entries gathered before it are enough to
  // reach the text of slide 2.
  ASSERT_TRUE(chain) << chain.error().message();
  EXPECT_NE(chain.value().find("## Slide 2\nRISPETTO DAO 100%\n"), std::string::npos) << chain.value();
}
