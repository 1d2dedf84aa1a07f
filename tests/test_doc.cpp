// The Word 97 reader: documents built in the test (a FIB, a piece table,
// property pages) for the checks and the text rules, and the corpus's .doc
// files for the phrases their manifest rows name.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "extract/doc/doc.hpp"
#include "extract/doc/word97.hpp"
#include "support/le_bytes.hpp"
#include "support/manifest.hpp"
#include "utf8.hpp"
#include "support/ole_writer.hpp"
#include "support/paths.hpp"
#include "support/word_document.hpp"
#include "support/zip_writer.hpp"

using namespace tessel;
using namespace tessel::test;
using namespace tessel::doc;

namespace {

// The default FIB ends at byte 898: 32 bytes of base, 2 + 2 * 14, 2 + 4 * 22 and 2 + 8 * 93. The
// text therefore starts clear of it, on a 512-byte boundary.
constexpr uint32_t kTextStart = 1024;  // where the fixture puts the first piece

struct PieceSpec {
  std::string text;  // bytes as stored: Windows-1252 when compressed, UTF-16LE otherwise
  bool compressed = true;
  // Counts UTF-16 units, the unit of every CP below, so a surrogate pair counts as two characters.
  uint32_t chars() const { return static_cast<uint32_t>(compressed ? text.size() : text.size() / 2); }
};

// Widens by adding a zero high byte, which is right for ASCII only. Anything else has to be
// appended as ready-made UTF-16LE bytes.
std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A small Word 97 document: the FIB, the pieces' text from kTextStart on,
// then the property pages; the table stream holds the CLX and the page tables.
struct DocSpec {
  uint16_t ident = 0xA5EC;
  uint16_t nfib = 0x00C1;
  // Stored at byte 11 of the FIB. Bit 0 marks the document encrypted, bit 1 chooses between the
  // two table streams.
  uint8_t flags = 0x02;  // the table stream is 1Table
  // This count and the next two are in elements, not bytes: 2-byte words here, then 4-byte dwords,
  // then 8-byte offset and length pairs. Changing one moves everything after it.
  uint16_t csw = 14;
  uint16_t cslw = 22;
  uint16_t pairs = 93;
  std::vector<PieceSpec> pieces;
  // Overrides only the count written to the FIB. The pieces stay as they are, so a test can make
  // the two disagree.
  std::optional<uint32_t> ccp_text;  // default: every character
  // Lengths of the other stories, in characters. Their text has to follow the main text in the
  // pieces, in the order footnotes, headers, comments, endnotes, text boxes, header text boxes.
  uint32_t ccp_ftn = 0, ccp_hdd = 0, ccp_atn = 0, ccp_edn = 0, ccp_txbx = 0, ccp_hdr_txbx = 0;
  std::map<unsigned, std::string> lists;  // FIB pair → its bytes, after the page tables
  std::string prc;                   // Prc records before the Pcdt
  // A spec that sets this should leave the page lists empty, because table_core() then writes no
  // page tables for the FIB to point at.
  std::optional<std::string> clx;    // replaces the whole CLX
  // Each string has to be exactly 512 bytes, since the page tables address pages by number.
  std::vector<std::string> chpx_pages, papx_pages;
  // Replaces the CLX length recorded in the FIB and leaves the CLX bytes alone.
  std::optional<uint32_t> lcb_clx;

  std::string fib_prefix() const;
  std::string word() const;
  std::string table() const;
  std::string table_core() const;  // the table stream before the lists
  std::string file(const char* table_name = nullptr) const;
};

// Returns a page number, not a byte offset: the first 512-byte page at or after the end of the
// text. For 6 bytes of text the end is 1030, (1030 + 511) / 512 is 3, and the pages start at byte
// 1536.
uint32_t pages_start(const std::vector<PieceSpec>& pieces) {
  uint64_t end = kTextStart;
  for (const PieceSpec& p : pieces) end += p.text.size();
  return static_cast<uint32_t>((end + 511) / 512);
}

std::string DocSpec::table() const {
  std::string out = table_core();
  // The map iterates in ascending pair order, and fib_prefix() walks it the same way to work out
  // each list's offset. Both loops have to keep one order.
  for (const auto& [pair, bytes] : lists) out += bytes;
  return out;
}

std::string DocSpec::table_core() const {
  // A replaced CLX is the whole core, with no page tables behind it, so that its damaged length is
  // also the end of the data.
  if (clx) return *clx;
  // The PlcPcd holds k + 1 character positions followed by k piece descriptors of 8 bytes. One
  // piece of 6 characters gives CPs 0 and 6 and 16 bytes in all.
  std::string plc;
  uint32_t cp = 0;
  for (const PieceSpec& p : pieces) {
    plc += le32(cp);
    cp += p.chars();
  }
  plc += le32(cp);
  uint32_t offset = kTextStart;
  for (const PieceSpec& p : pieces) {
    std::string pcd(8, '\0');
    // The file offset sits at byte 2 of the descriptor. Compressed pieces store it doubled with
    // bit 30 set, so 1024 becomes 0x40000800; UTF-16 pieces store it as it is.
    put32(pcd, 2, p.compressed ? (offset * 2) | 0x40000000u : offset);
    plc += pcd;
    // Advances by bytes while the CPs above advance by characters. The two differ as soon as a
    // piece is UTF-16.
    offset += static_cast<uint32_t>(p.text.size());
  }
  std::string out = prc;
  // The Pcdt is a type byte of 2, a 4-byte length and the PlcPcd. It has to come after any Prc
  // records.
  out += '\x02';
  out += le32(static_cast<uint32_t>(plc.size()));
  out += plc;
  // Page tables: k + 1 FCs (unused here) and k page numbers.
  uint32_t page = pages_start(pieces);
  // The page counter runs on from the CHPX list into the PAPX list, matching the order in which
  // word() appends the pages. A table without pages still writes its single closing FC, 4 bytes
  // that fib_prefix() has to allow for.
  for (const auto* pages : {&chpx_pages, &papx_pages}) {
    for (size_t i = 0; i <= pages->size(); ++i) out += le32(0);
    for (size_t i = 0; i < pages->size(); ++i) out += le32(page++);
  }
  return out;
}

// Builds the FIB front to back, each array placed by the counts before it. It calls table_core()
// to learn the sizes of the CLX and the page tables, so the offsets it records follow from the
// bytes that table() really writes.
std::string DocSpec::fib_prefix() const {
  std::string w;
  put16(w, 0, ident);
  put16(w, 2, nfib);
  w.resize(32, '\0');
  // The base has to be at full size before this indexed write.
  w[11] = static_cast<char>(flags);
  put16(w, 32, csw);
  // Start of the dword array: 34 bytes up to the words, the words themselves, and the 2-byte count
  // of dwords. With csw 14 this is 64.
  const size_t lw = 34 + 2 * size_t{csw} + 2;
  put16(w, 34 + 2 * size_t{csw}, cslw);
  w.resize(lw + 4 * size_t{cslw}, '\0');
  uint32_t all = 0;
  for (const PieceSpec& p : pieces) all += p.chars();
  const auto set_lw = [&](unsigned i, uint32_t v) {
    // With a count cut short by a test, a dword outside the array is dropped; written anyway, it
    // would land on the pair count or beyond.
    if (i < cslw) put32(w, lw + 4 * i, v);
  };
  // Dword 3 is the main text's length and 4 to 10 are the other stories', except 6, which stays
  // zero.
  set_lw(3, ccp_text.value_or(all));
  set_lw(4, ccp_ftn);
  set_lw(5, ccp_hdd);
  set_lw(7, ccp_atn);
  set_lw(8, ccp_edn);
  set_lw(9, ccp_txbx);
  set_lw(10, ccp_hdr_txbx);
  const size_t cb = lw + 4 * size_t{cslw};
  put16(w, cb, pairs);
  w.resize(cb + 2 + 8 * size_t{pairs}, '\0');
  const std::string t = table_core();
  // Takes the page tables off the core to get the CLX size. A table of n pages has n + 1 FCs and n
  // page numbers, 4 * (2n + 1) bytes; without pages that is 4 bytes for each of the two tables.
  const size_t clx_size = clx ? clx->size() : t.size() - 4 * (chpx_pages.size() * 2 + 1 + papx_pages.size() * 2 + 1);
  const auto set_pair = [&](unsigned i, uint32_t fc, uint32_t lcb) {
    // Pairs beyond the declared count are left out, so a spec with 33 pairs has no CLX entry at
    // all.
    if (i >= pairs) return;
    put32(w, cb + 2 + 8 * i, fc);
    put32(w, cb + 2 + 8 * i + 4, lcb);
  };
  // Pair 33 locates the CLX, which opens the table stream at offset 0. This is why a FIB needs at
  // least 34 pairs.
  set_pair(33, 0, lcb_clx.value_or(static_cast<uint32_t>(clx_size)));
  // For an empty CHPX list this is 4, the lone FC that table_core() still writes, so the PAPX
  // offset below holds with or without CHPX pages.
  const uint32_t chpx_lcb = static_cast<uint32_t>(8 * chpx_pages.size() + 4);
  if (!chpx_pages.empty()) set_pair(12, static_cast<uint32_t>(clx_size), chpx_lcb);
  if (!papx_pages.empty()) set_pair(13, static_cast<uint32_t>(clx_size + chpx_lcb), static_cast<uint32_t>(8 * papx_pages.size() + 4));
  // Lists begin where the core ends, and each one moves the offset on by its own length.
  uint32_t at = static_cast<uint32_t>(t.size());
  for (const auto& [pair, bytes] : lists) {
    set_pair(pair, at, static_cast<uint32_t>(bytes.size()));
    at += static_cast<uint32_t>(bytes.size());
  }
  return w;
}

std::string DocSpec::word() const {
  std::string w = fib_prefix();
  // Pads a normal FIB up to the text, and cuts one that has grown past it. The cut is what makes
  // oversized counts run past the end of the stream in the header test.
  w.resize(kTextStart, '\0');
  for (const PieceSpec& p : pieces) w += p.text;
  // Fills the last text page with zeros, because the page numbers in the table stream count whole
  // 512-byte units from the start of this stream.
  w.resize(size_t{pages_start(pieces)} * 512, '\0');
  for (const auto* pages : {&chpx_pages, &papx_pages}) {
    for (const std::string& page : *pages) w += page;
  }
  return w;
}

// A table_name replaces only the stream's name. The flag in the FIB stays, so a test can store the
// table under a name the document does not ask for.
std::string DocSpec::file(const char* table_name) const {
  OleWriter writer;
  writer.add_stream("/WordDocument", word());
  writer.add_stream(table_name ? table_name : (flags & 2 ? "/1Table" : "/0Table"), table());
  return writer.finish();
}

// Runs the whole reader over the bytes of a compound file. Only the max_chars half of the budget
// can be set here; tests of the early stop build a TextBudget themselves.
OleResult<std::string> extract(const std::string& file, std::optional<uint64_t> max_chars = std::nullopt,
                               const CancelFlag& cancel = CancelFlag(false)) {
  return extract_doc(BufferedReader(file_with_bytes(file)), TextBudget{max_chars, std::nullopt}, cancel);
}

// One compressed piece, so each byte of the text is one character and CPs equal byte offsets from
// kTextStart.
DocSpec simple(std::string text) {
  DocSpec spec;
  spec.pieces.push_back({std::move(text)});
  return spec;
}

// A CHPX page: runs over [fcs[i], fcs[i+1]), those flagged carry sprmCFRMarkDel.
std::string chpx_page(const std::vector<uint32_t>& fcs, const std::vector<bool>& deleted) {
  // The page starts with runs + 1 file offsets, then one byte for each run, and its last byte
  // holds the run count. Property data begins at 400, far above the arrays of the few runs used
  // here.
  std::string page(512, '\0');
  const size_t runs = deleted.size();
  for (size_t i = 0; i < fcs.size(); ++i) put32(page, 4 * i, fcs[i]);
  size_t props = 400;
  for (size_t i = 0; i < runs; ++i) {
    // A zero offset byte means the run has no properties.
    if (!deleted[i]) continue;
    // The offset is stored halved to fit one byte, 400 as 200, so property data has to start at an
    // even position. Steps of 8 keep it so, and leave room for 14 flagged runs before the page
    // ends.
    page[4 * (runs + 1) + i] = static_cast<char>(props / 2);
    page[props] = 3;  // cb: sprm (2 bytes) + operand (1 byte)
    put16(page, props + 1, 0x0800);
    page[props + 3] = 1;
    props += 8;
  }
  page[511] = static_cast<char>(runs);
  return page;
}

// A PAPX page: paragraphs over [fcs[i], fcs[i+1]), those flagged end a table row.
std::string papx_page(const std::vector<uint32_t>& fcs, const std::vector<bool>& row_end) {
  // Laid out like a CHPX page, except that each paragraph has a 13-byte entry after the file
  // offsets. Only the first byte of the entry is filled in, with the halved position of the
  // properties.
  std::string page(512, '\0');
  const size_t count = row_end.size();
  for (size_t i = 0; i < fcs.size(); ++i) put32(page, 4 * i, fcs[i]);
  size_t props = 400;
  for (size_t i = 0; i < count; ++i) {
    if (!row_end[i]) continue;
    page[4 * (count + 1) + 13 * i] = static_cast<char>(props / 2);
    page[props] = 3;  // 2 * 3 - 1 = 5 bytes: style index, sprmPFTtp and its operand
    // Style index 0 comes first in paragraph properties, so the sprm starts two bytes later than
    // it does on a CHPX page.
    put16(page, props + 1, 0);
    put16(page, props + 3, 0x2417);
    page[props + 5] = 1;
    props += 8;
  }
  page[511] = static_cast<char>(count);
  return page;
}

}  // namespace

// Each case spoils the header in one of two ways: change edits the spec before the bytes are
// built, damage edits the finished stream. A message is compared by its start, because some end in
// the stream's length.
TEST(Doc, BrokenFibHeadersAreRefusedWithTheirMessages) {
  const DocSpec base = simple("Hello\r");
  struct Case {
    const char* what;
    std::function<void(DocSpec&)> change;
    std::function<void(std::string&)> damage;
    const char* message;
    // Unsupported versions share the Corrupt kind and are told apart by their message alone. Only
    // the encrypted case names another kind.
    OleError::Kind kind = OleError::Kind::Corrupt;
  };
  const auto none = [](DocSpec&) {};
  const auto as_is = [](std::string&) {};
  // The ranges in the messages are start plus size in bytes: 60000 words give 34+120000, 4000
  // dwords give 64+16000, and 9000 pairs give 154+72000, where 154 is 64 + 4 * 22 + 2. The 33-byte
  // stream leaves one byte of the two that hold csw.
  const Case cases[] = {
      {"short", none, [](std::string& w) { w.resize(31); },
       "corrupt .doc: WordDocument stream (31 bytes) is shorter than 32-byte FibBase"},
      {"magic", [](DocSpec& d) { d.ident = 0xA59B; }, as_is, "corrupt .doc: invalid Word magic 0xa59b (expected 0xa5ec)"},
      {"Word 6", [](DocSpec& d) { d.ident = 0xA5DC, d.nfib = 0x0065; }, as_is,
       "unsupported legacy .doc format: Word 6.0/95 document (nFib 0x0065) is older than Word 97"},
      {"Word 95", [](DocSpec& d) { d.ident = 0xA5DC, d.nfib = 0x0068; }, as_is,
       "unsupported legacy .doc format: Word 6.0/95 document (nFib 0x0068) is older than Word 97"},
      {"old", [](DocSpec& d) { d.nfib = 0x00C0; }, as_is, "unsupported legacy .doc format: nFib 0x00c0 is older than Word 97"},
      {"new", [](DocSpec& d) { d.nfib = 0x0113; }, as_is, "unsupported .doc binary version: nFib 0x0113"},
      {"encrypted", [](DocSpec& d) { d.flags |= 1; }, as_is,
       "Password-protected .doc: open it in its editor with the password, or remove the password and attach it again",
       OleError::Kind::PasswordProtected},
      {"csw", none, [](std::string& w) { w.resize(33); }, "corrupt .doc: truncated before Fib.csw"},
      {"FibRgW97", [](DocSpec& d) { d.csw = 60000; }, as_is, "corrupt .doc: FibRgW97 range (34+120000) exceeds stream length ("},
      {"cslw", [](DocSpec& d) { d.cslw = 3; }, as_is, "corrupt .doc: FibRgLw97 has 3 dwords, missing ccpText"},
      {"FibRgLw97", [](DocSpec& d) { d.cslw = 4000; }, as_is, "corrupt .doc: FibRgLw97 range (64+16000) exceeds stream length ("},
      {"pairs", [](DocSpec& d) { d.pairs = 33; }, as_is, "corrupt .doc: FibRgFcLcb has 33 pairs (minimum 34)"},
      {"FibRgFcLcb", [](DocSpec& d) { d.pairs = 9000; }, as_is, "corrupt .doc: FibRgFcLcb range (154+72000) exceeds stream length ("},
      {"lcbClx", [](DocSpec& d) { d.lcb_clx = 0; }, as_is, "corrupt .doc: missing CLX piece table (lcbClx is 0)"},
  };
  for (const Case& c : cases) {
    DocSpec spec = base;
    c.change(spec);
    std::string word = spec.word();
    c.damage(word);
    auto fib = parse_fib(word);
    ASSERT_FALSE(fib) << c.what;
    EXPECT_EQ(fib.error().kind, c.kind) << c.what;
    EXPECT_TRUE(fib.error().message().starts_with(c.message)) << c.what << ": " << fib.error().message();
  }
  // The two ends of the accepted nFib range. The cases above take the values just outside it,
  // 0x00C0 and 0x0113.
  for (uint16_t nfib : {uint16_t{0x00C1}, uint16_t{0x0112}}) {
    DocSpec spec = base;
    spec.nfib = nfib;
    auto text = extract(spec.file());
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(text.value(), "Hello");
  }
}

TEST(Doc, BrokenPieceTablesAreRefusedWithTheirMessages) {
  // Builds a CLX holding just a Pcdt, with the CPs and raw descriptor offsets given. Nothing is
  // checked, so CPs may repeat or start above zero and the offsets may carry any bits.
  const auto pcdt = [](std::vector<uint32_t> cps, std::vector<uint32_t> fcs) {
    std::string plc;
    for (uint32_t cp : cps) plc += le32(cp);
    for (uint32_t fc : fcs) {
      std::string pcd(8, '\0');
      put32(pcd, 2, fc);
      plc += pcd;
    }
    return "\x02" + le32(static_cast<uint32_t>(plc.size())) + plc;
  };
  // A valid descriptor offset for compressed text at kTextStart, for the cases where something
  // else is wrong.
  const uint32_t compressed = (kTextStart * 2) | 0x40000000u;
  struct Case {
    const char* what;
    std::string clx;
    std::optional<uint32_t> ccp_text;
    uint32_t ccp_txbx;
    const char* message;
  };
  // A PlcPcd of k pieces is 4 * (k + 1) + 8 * k = 12k + 4 bytes: 7 fits no k, and 12 * 1000001 + 4
  // gives a count just above the limit. In the textbox case the main text's 2 and the boxes' 4
  // characters end at CP 6, while the pieces end at 3. In the range case three UTF-16 characters
  // make the 6 bytes.
  const Case cases[] = {
      {"small", std::string("\x02\x00\x00\x00", 4), {}, 0, "corrupt .doc: CLX length 4 is too small"},
      {"only Prc", std::string("\x01\x02\x00xx\x01\x00\x00", 8), {}, 0, "corrupt .doc: CLX contains no Pcdt piece table"},
      {"Prc past", std::string("\x01\x09\x00xx\x00", 6), {}, 0, "corrupt .doc: Prc record extends past CLX"},
      {"Prc header", std::string("\x01\x00\x00\x01\x00", 5), {}, 0, "corrupt .doc: truncated Prc record header in CLX"},
      {"type", std::string("\x03\x00\x00\x00\x00\x00", 6), {}, 0, "corrupt .doc: unknown CLX record type 0x03"},
      {"Pcdt header", std::string("\x01\x00\x00\x02\x00\x00", 6), {}, 0, "corrupt .doc: truncated Pcdt header in CLX"},
      {"payload", "\x02" + le32(100) + "xx", {}, 0, "corrupt .doc: Pcdt payload extends past CLX"},
      {"PlcPcd length", "\x02" + le32(7) + "1234567", {}, 0, "corrupt .doc: invalid PlcPcd length 7"},
      {"empty with text", pcdt({0}, {}), 5, 0, "corrupt .doc: empty piece table with non-zero ccpText"},
      {"first CP", pcdt({1, 5}, {compressed}), 4, 0, "corrupt .doc: piece table first CP is 1, expected 0"},
      {"increasing", pcdt({0, 3, 3}, {compressed, compressed}), 3, 0,
       "corrupt .doc: piece table CPs are not strictly increasing (3 -> 3)"},
      {"ends early", pcdt({0, 3}, {compressed}), 5, 0, "corrupt .doc: piece table ends at CP 3, before ccpText 5"},
      {"textbox", pcdt({0, 3}, {compressed}), 2, 4, "corrupt .doc: textbox story end CP 6 exceeds piece table end 3"},
      {"bit 31", pcdt({0, 3}, {0x80000000u}), 3, 0, "corrupt .doc: piece 0 has reserved fc bit 31 set"},
      {"odd", pcdt({0, 3}, {compressed | 1}), 3, 0, "corrupt .doc: compressed piece 0 has odd byte offset"},
      {"range", pcdt({0, 3}, {0x00FFFFF0}), 3, 0, "corrupt .doc: piece 0 range (16777200+6) exceeds WordDocument stream ("},
      {"count", "\x02" + le32(12 * 1000001 + 4) + std::string(12 * 1000001 + 4, '\0'), {}, 0,
       "corrupt .doc: piece table count 1000001 exceeds limit"},
  };
  for (const Case& c : cases) {
    DocSpec spec = simple("Hello\r");
    spec.clx = c.clx;
    // The default of 5 is non-zero, which the case of the empty table relies on.
    spec.ccp_text = c.ccp_text.value_or(5);
    spec.ccp_txbx = c.ccp_txbx;
    const std::string word = spec.word();
    auto fib = parse_fib(word);
    // The header has to parse, so that the refusal below comes from the piece table and not from
    // the FIB.
    ASSERT_TRUE(fib) << c.what << ": " << fib.error().message();
    auto pieces = parse_clx_pieces(spec.table(), word, fib.value(), CancelFlag(false));
    ASSERT_FALSE(pieces) << c.what;
    EXPECT_TRUE(pieces.error().message().starts_with(c.message)) << c.what << ": " << pieces.error().message();
  }
  // An empty table is refused only when the FIB promises text. With ccpText 0 a lone CP of 0 is a
  // valid, empty document.
  DocSpec empty = simple("");
  empty.clx = pcdt({0}, {});
  empty.ccp_text = 0;
  auto text = extract(empty.file());
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text.value(), "");
}

TEST(Doc, PiecesDecodeInBothEncodingsAfterPrcRecords) {
  DocSpec spec;
  // Two Prc records, one with 2 bytes of data and one with none. The reader has to step over both
  // by their lengths to reach the Pcdt.
  spec.prc = std::string("\x01\x02\x00xy\x01\x00\x00", 8);
  spec.pieces.push_back({"\x93quoted\x94 "});
  // The first piece is 9 bytes long, so this one starts at the odd offset 1033, which is allowed
  // for UTF-16. The four raw bytes are the surrogate pair D83D DE00, U+1F600, which has to come
  // out as one 4-byte UTF-8 character.
  spec.pieces.push_back({utf16("wide ") + std::string("\x3D\xD8\x00\xDE", 4) + utf16("\r"), false});
  auto text = extract(spec.file());
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text.value(), "\xE2\x80\x9Cquoted\xE2\x80\x9D wide \xF0\x9F\x98\x80");
}

TEST(Doc, DeletedRevisionsGoAndTableRowsBreak) {
  DocSpec spec = simple("keep gone kept\rA\x07" "B\x07\x07" "after\r");
  const uint32_t t = kTextStart;
  // The middle run covers characters 5 to 9, "gone " with its space. Text after the last run's end
  // at 20 has no entry and is kept.
  spec.chpx_pages.push_back(chpx_page({t, t + 5, t + 10, t + 20}, {false, true, false}));
  // Paragraphs: the first line, cell A, cell B, the row end, the last line.
  spec.papx_pages.push_back(papx_page({t, t + 15, t + 17, t + 19, t + 20, t + 26}, {false, false, false, true, false}));
  auto text = extract(spec.file());
  ASSERT_TRUE(text) << text.error().message();
  // Cell marks become tabs. Only the third 0x07, the one in the paragraph flagged as a row end,
  // becomes a line break.
  EXPECT_EQ(text.value(), "keep kept\nA\tB\t\nafter");
}

// Fast-saved files list a row end whose byte range also covers the cells'
// text: only the row mark that ends the range becomes a line break, in
// either encoding, and a range that ends on anything else changes nothing.
TEST(Doc, OnlyTheRowMarkEndsATableRow) {
  struct Case {
    bool compressed;
    uint32_t row_end_chars;  // the row end's range, from the start
    const char* expected;
  };
  // The row mark is character 6, so a range of 7 characters ends just behind it. With 5 the last
  // character is C and with 9 it is the f of "after"; the row mark then reads as a plain cell mark
  // and gives a tab.
  const Case cases[] = {
      {true, 7, "A\tB\tC\t\nafter"},
      {false, 7, "A\tB\tC\t\nafter"},
      {true, 5, "A\tB\tC\t\tafter"},  // ends on a letter
      {true, 9, "A\tB\tC\t\tafter"},  // ends inside the next paragraph
  };
  for (const Case& c : cases) {
    const std::string text = "A\x07" "B\x07" "C\x07\x07" "after\r";
    DocSpec spec;
    spec.pieces.push_back({c.compressed ? text : utf16(text), c.compressed});
    // Page offsets count bytes, so the same 7 characters end at t + 7 in compressed text and at t
    // + 14 in UTF-16.
    const uint32_t width = c.compressed ? 1 : 2;
    const uint32_t t = kTextStart;
    const uint32_t end = t + width * static_cast<uint32_t>(text.size());
    spec.papx_pages.push_back(papx_page({t, t + width * c.row_end_chars, end}, {true, false}));
    auto extracted = extract(spec.file());
    ASSERT_TRUE(extracted) << extracted.error().message();
    EXPECT_EQ(extracted.value(), c.expected) << c.compressed << " " << c.row_end_chars;
  }
}

TEST(Doc, PropertyPagesThatDoNotFitAreSkipped) {
  DocSpec spec = simple("plain text\r");
  std::string page = chpx_page({kTextStart, kTextStart + 5}, {true});
  // 102 runs need 4 * 103 + 102 = 514 bytes, more than the 511 before the count byte. 101 would
  // need 509 and fit.
  page[511] = 102;  // more runs than a page holds
  spec.chpx_pages.push_back(page);
  std::string papx = papx_page({kTextStart, kTextStart + 5}, {true});
  // 30 paragraphs need 4 * 31 + 13 * 30 = 514 bytes, again just too many; 29 would need 497.
  papx[511] = 30;
  spec.papx_pages.push_back(papx);
  auto text = extract(spec.file());
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text.value(), "plain text");
}

TEST(Doc, WordCharactersAndFields) {
  // Inputs are already UTF-8, not stored bytes. Literals are split after an escape where the next
  // letter is a hex digit, which would otherwise be read as part of it. The case with NULs passes
  // its length, since a plain literal would end at the first one. White space at the ends stays:
  // trimming belongs to normalize_text.
  const std::pair<std::string, std::string> cases[] = {
      {"a\rb\x0B" "c\x0C" "d", "a\nb\nc\nd"},
      {"cell\x07", "cell\t"},
      {"non\x1E" "break", "non\xE2\x80\x91" "break"},
      {"op\x1Ftional\x08\x02\x05", "optional"},
      {"see \x13 HYPERLINK \"http://x\" \x14the site\x15 now", "see the site now"},
      {"page \x13 PAGE \x15!", "page !"},
      {"\x13 outer \x13 inner \x14" "in\x15 \x14out\x15", "out"},
      {"\x13 nested \x13 code \x14" "shown\x15 tail\x15", ""},
      {"open \x13 code", "open \x13 code"},
      {"stray \x15 end", "stray \x15 end"},
      {std::string("nul\0 and \x01\x03", 12), "nul and "},
      {"left\x0Eright", "left\nright"},  // column break
      // Phonetic guides: an EQ overstrike without a result keeps its base.
      {"\x13 EQ \\* jc2 \\* \"Font:MS Mincho\" \\* hps11 \\o\\ad(\\s\\up 10(\xE3\x81\xA8\xE3\x81\x86),\xE6\x9D\xB1)\x15\xE4\xBA\xAC",
       "\xE6\x9D\xB1\xE4\xBA\xAC"},
      {"a\x13" "eq \\o(\\s\\up 9(x\\,y), b (c) )\x15!", "ab (c)!"},
      {"\x13 EQ \\o\\ac(\xE2\x97\x8B,\xE5\xAD\x97)\x14shown\x15", "shown"},  // a result wins
      {"\x13 EQ \\f(1,2)\x15", ""},               // other EQ codes go
      {"\x13 EQUATION \\o(a,b)\x15", ""},
      {"\x13 EQ \\o(a,\\s\\up 9(b))\x15", ""},  // the last argument is not text
      {"\x13 EQ \\o(a,b\x15", ""},                 // no closing parenthesis
      {"\x13 QUOTE \\o(a,b)\x15", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_word_text(in), out) << in;
  // Fields nested deeper than 64 keep their text: the deeper marks stay as
  // characters, and every result is kept.
  std::string deep;
  std::string shown;
  // Each field opens inside the result of the one before it, so all 66 are open at once before the
  // closing marks come.
  for (int i = 0; i < 66; ++i) deep += "\x13k\x14r" + std::to_string(i);
  for (int i = 0; i < 64; ++i) shown += "r" + std::to_string(i);
  // Fields 0 to 63 fill the 64 levels and lose their marks and codes. Fields 64 and 65 come out
  // untouched, with their code "k" and their closing marks.
  shown += "\x13k\x14r64\x13k\x14r65\x15\x15";
  EXPECT_EQ(clean_word_text(deep + std::string(66, '\x15')), shown);
  // CR LF and a lone CR both become one LF, and white space goes from the two ends of the text.
  EXPECT_EQ(normalize_text(" \r\n a\r\nb\rc \n"), "a\nb\nc");
}

TEST(Doc, TextBoxesFollowTheMainText) {
  // "Main" and its mark are characters 0 to 4, and the box story is the 10 after them. The counts
  // alone separate the stories, as all the text is in one piece.
  DocSpec spec = simple("Main\rBox text\r\r");
  spec.ccp_text = 5;
  spec.ccp_txbx = 10;
  auto text = extract(spec.file());
  ASSERT_TRUE(text) << text.error().message();
  // The main text keeps its last paragraph end; the join adds one more.
  EXPECT_EQ(text.value(), "Main\n\nBox text");

  // A main text of nothing but white space leaves no blank lines in front of the box.
  DocSpec blank = simple(" \r\rBox only\r\r");
  blank.ccp_text = 3;
  blank.ccp_txbx = 10;
  auto alone = extract(blank.file());
  ASSERT_TRUE(alone) << alone.error().message();
  EXPECT_EQ(alone.value(), "Box only");
}

namespace {

std::string cp_list(std::initializer_list<uint32_t> cps) {
  std::string out;
  for (uint32_t cp : cps) out += le32(cp);
  return out;
}

// A document with every story: two footnotes (the second of two
// paragraphs), one endnote, the header stories of one section (an odd
// header and footer, a blank first-page header), a text box, a header text
// box and two comments. Each note and header story ends with a mark of its
// own, and each story with one more.
DocSpec every_story() {
  const std::string main = "Body text\r";
  const std::string footnotes = std::string("\x02 Note one\r") + "\x02 Note two\rsecond para\r" + "\r";
  const std::string headers = std::string("\x03\r") + "Head line\r\r" + "Foot line\r\r" + "\r" + "\r";
  const std::string comments = std::string("\x05" "Comment A\r") + "\x05" "Comment B\r" + "\r";
  const std::string endnotes = std::string("\x02 End one\r") + "\r";
  const std::string textboxes = "Box\r\r";
  const std::string header_boxes = "Header box\r\r";
  // The reader finds a story by adding up the counts of those before it, so this order has to
  // match the FIB's and not the order of the sections in the output.
  DocSpec spec = simple(main + footnotes + headers + comments + endnotes + textboxes + header_boxes);
  spec.ccp_text = static_cast<uint32_t>(main.size());
  spec.ccp_ftn = static_cast<uint32_t>(footnotes.size());
  spec.ccp_hdd = static_cast<uint32_t>(headers.size());
  spec.ccp_atn = static_cast<uint32_t>(comments.size());
  spec.ccp_edn = static_cast<uint32_t>(endnotes.size());
  spec.ccp_txbx = static_cast<uint32_t>(textboxes.size());
  spec.ccp_hdr_txbx = static_cast<uint32_t>(header_boxes.size());
  // CPs in these lists count from the start of their own story. Note one is 11 characters, note
  // two with its second paragraph 23, ending at 34, and the story's own mark makes 35.
  spec.lists[3] = cp_list({0, 11, 34, 35});
  // Six separator stories (one written), then even and odd header, even and
  // odd footer, first-page header and footer, then the story's last mark.
  spec.lists[11] = cp_list({0, 2, 2, 2, 2, 2, 2, 2, 13, 13, 24, 25, 25, 26});
  // One endnote of 10 characters, then the story's last mark.
  spec.lists[47] = cp_list({0, 10, 11});
  return spec;
}

// The sections come in another order than the stories are stored: text boxes directly after the
// body, endnotes after footnotes, comments at the end. A note's paragraphs join with a space to
// keep it on one line, and the blank first-page header gets no heading.
const std::string kEveryStoryText =
    "Body text\n\nBox\n## Footnotes\n Note one\n Note two second para\n## Endnotes\n End one\n"
    "## Header\nHead line\n## Footer\nFoot line\n## Header\nHeader box\n## Comments\nComment A\nComment B";

}  // namespace

TEST(Doc, StoriesFollowTheBodyInTheirSections) {
  auto text = extract(every_story().file());
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text.value(), kEveryStoryText);

  // Lists that do not fit, or that point past their stories, cost nothing
  // and break nothing: a note list that is unusable reads the notes as one line.
  struct Case {
    const char* what;
    // Changes one thing in an otherwise complete document, so the sections around the damage show
    // whether the rest still reads.
    std::function<void(DocSpec&)> change;
    const char* expected;
  };
  const Case cases[] = {
      {"notes list of odd length", [](DocSpec& d) { d.lists[3] = cp_list({0, 11}) + "xx"; },
       "## Footnotes\n Note one  Note two second para\n## Endnotes"},
      {"notes past their story", [](DocSpec& d) { d.lists[3] = cp_list({0, 11, 900, 4000000000u}); },
       "## Footnotes\n Note one\n Note two second para\n## Endnotes"},
      {"header list out of order", [](DocSpec& d) { d.lists[11] = cp_list({0, 0, 0, 0, 0, 0, 0, 24, 13, 2, 26, 26}); },
       "## Endnotes\n End one\n## Header\n\nHead line\n\nFoot line\n## Header\nHeader box"},  // each CP read once
      {"no header list", [](DocSpec& d) { d.lists.erase(11); }, "## Endnotes\n End one\n## Header\nHeader box"},
      {"stories past the pieces", [](DocSpec& d) { d.ccp_hdr_txbx = 5000; }, "## Header\nHeader box\n## Comments"},
  };
  for (const Case& c : cases) {
    DocSpec spec = every_story();
    c.change(spec);
    auto changed = extract(spec.file());
    ASSERT_TRUE(changed) << c.what << ": " << changed.error().message();
    // Looks only for the sections next to the change instead of repeating the whole text for every
    // case.
    EXPECT_NE(changed.value().find(c.expected), std::string::npos) << c.what << ":\n" << changed.value();
  }

  // The budget stops in any section, and every answer is the full text's cut.
  const std::string file = every_story().file();
  const uint64_t units = utf16_length(kEveryStoryText);
  // Tries every length from nothing to two units beyond the end, so the stop falls inside each
  // heading, break and story in turn.
  for (uint64_t k = 0; k <= units + 2; ++k) {
    auto cut = extract(file, k);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut.value(), truncate_utf16_units(kEveryStoryText, k)) << "maxChars " << k;
    auto stopped = extract_doc(BufferedReader(file_with_bytes(file)), TextBudget{std::nullopt, k}, CancelFlag(false));
    ASSERT_TRUE(stopped);
    // With only a stop set, the reader may hand back more than k units. What has to hold is that
    // the first k agree, so both sides are cut before comparing.
    EXPECT_EQ(truncate_utf16_units(stopped.value(), k), truncate_utf16_units(kEveryStoryText, k)) << "cut " << k;
  }
}

// The benchmark's documents, smaller: every paragraph comes out as a line,
// across the blocks the decode works in, in both encodings.
TEST(Doc, GeneratedDocumentsReadWhole) {
  for (const WordText script : {WordText::Unicode, WordText::Latin}) {
    const LargeWordDocument doc = large_word_document(200000, script);
    auto text = extract(doc.file);
    ASSERT_TRUE(text) << text.error().message();
    // The last paragraph has no line break after it, as the end of the text is trimmed, hence the
    // + 1.
    EXPECT_EQ(static_cast<uint64_t>(std::count(text.value().begin(), text.value().end(), '\n')) + 1, doc.paragraphs);
    // The expected line is trimmed too, because the extracted text loses the white space at its
    // end.
    EXPECT_TRUE(text.value().ends_with(trim_unicode_whitespace(doc.last_line))) << text.value().substr(text.value().size() - 80);
    // A link's field code has to vanish while its visible text, checked next, stays.
    EXPECT_EQ(text.value().find("HYPERLINK"), std::string::npos);
    EXPECT_NE(text.value().find("See the linked page for the details."), std::string::npos);
    if (script == WordText::Unicode) {
      EXPECT_NE(text.value().find("\xE5\xB9\xB4\xE5\xBA\xA6"), std::string::npos);  // 年度
    }
  }
}

TEST(Doc, BudgetCutsTheText) {
  const std::string file = simple("0123456789abcdef\r").file();
  // A budget of zero is a success with empty text, not an error.
  auto none = extract(file, 0);
  ASSERT_TRUE(none);
  EXPECT_EQ(none.value(), "");
  auto ten = extract(file, 10);
  ASSERT_TRUE(ten);
  EXPECT_EQ(ten.value(), "0123456789");
  // The zero budget still checks the structures first.
  DocSpec broken = simple("x\r");
  // The pieces end at CP 2 while the FIB claims 9 characters of text.
  broken.ccp_text = 9;
  auto refused = extract(broken.file(), 0);
  ASSERT_FALSE(refused);
}

// A budget stops the decode early, yet every answer is the full text's cut:
// fields that close later, white space that may end the text, a surrogate
// pair split over two pieces and the text-box story all fall on either side
// of the stop. Pieces of one to three characters give the stop every chance.
TEST(Doc, StoppingEarlyKeepsEveryAnswer) {
  // The @ is a marker that add_pieces replaces with the emoji; it never reaches the document.
  // Without the break in the literal the text would be the same.
  const std::string main_text = std::string("  \r lead text \x13 HYPERLINK x \x14shown\x15 and \x13 PAGE \x15gone   ") +
                                "@" + " tail  \r\r";
  const std::string box_text = " box \x13 open field  \r";
  DocSpec spec;
  const auto add_pieces = [&spec](const std::string& text) {
    // Piece sizes go 1, 2, 3 and round again, so marks, white space and words are cut at shifting
    // places.
    for (size_t at = 0, size = 1; at < text.size(); at += size, size = size % 3 + 1) {
      if (text[at] == '@') {
        // U+1F600, its two halves in two UTF-16 pieces.
        spec.pieces.push_back({std::string("\x3D\xD8", 2), false});
        spec.pieces.push_back({std::string("\x00\xDE", 2), false});
        // Steps over the one marker byte, although two characters were stored for it.
        size = 1;
        continue;
      }
      // A piece ends before the next marker. With no marker left, find gives npos and the
      // subtraction stays huge, so the size decides.
      spec.pieces.push_back({text.substr(at, std::min(size, text.find('@', at) - at))});
      // Takes the length really stored, which may be shorter in front of a marker or at the end,
      // so the loop advances by exactly that much.
      size = spec.pieces.back().text.size();
    }
  };
  add_pieces(main_text);
  add_pieces(box_text);
  spec.ccp_text = static_cast<uint32_t>(main_text.size() + 1);  // the emoji is two characters
  spec.ccp_txbx = static_cast<uint32_t>(box_text.size());
  // "lead " is deleted by revision tracking; only compressed pieces precede it.
  const uint32_t lead = kTextStart + static_cast<uint32_t>(main_text.find("lead"));
  // The last run reaches well past the text, so everything after the deleted word is covered by an
  // unflagged run.
  spec.chpx_pages.push_back(chpx_page({kTextStart, lead, lead + 5, lead + 400}, {false, true, false}));
  const std::string file = spec.file();
  auto full = extract(file);
  ASSERT_TRUE(full) << full.error().message();
  // The main text ends in two paragraph marks and the join adds a third break. The box's field
  // never closes, so its opening mark and its code stay in the text.
  const std::string expected = "text shown and gone   \xF0\x9F\x98\x80 tail  \n\n\n box \x13 open field";
  ASSERT_EQ(full.value(), expected);
  const uint64_t units = utf16_length(expected);
  for (uint64_t k = 0; k <= units + 2; ++k) {
    const std::string cut(truncate_utf16_units(expected, k));
    auto by_max_chars = extract(file, k);
    ASSERT_TRUE(by_max_chars);
    EXPECT_EQ(by_max_chars.value(), cut) << "maxChars " << k;
    // The stop alone, then with max_chars three units above it, then three below, so that each of
    // the two limits is the tighter one once.
    for (const TextBudget budget : {TextBudget{std::nullopt, k}, TextBudget{k + 3, k}, TextBudget{k, k + 3}}) {
      auto stopped = extract_doc(BufferedReader(file_with_bytes(file)), budget, CancelFlag(false));
      ASSERT_TRUE(stopped);
      // The smaller limit decides the answer. Without max_chars the full length stands in for it
      // and changes nothing.
      const uint64_t answer_cut = std::min(*budget.stop_units, budget.max_chars.value_or(units));
      EXPECT_EQ(truncate_utf16_units(stopped.value(), *budget.stop_units), truncate_utf16_units(expected, answer_cut))
          << "maxChars " << budget.max_chars.value_or(0) << ", cut " << *budget.stop_units;
    }
  }
}

TEST(Doc, CorpusAnswersAreTheFullTextsCut) {
  for (const std::string& name : corpus_documents("doc", ".doc")) {
    auto opened = File::open_read(corpus_path(name));
    ASSERT_TRUE(opened) << name;
    auto full = extract_doc(BufferedReader(std::move(opened.value())), TextBudget{}, CancelFlag(false));
    // Documents that the reader refuses have no full text to compare with.
    if (!full) continue;
    const uint64_t units = utf16_length(full.value());
    for (uint64_t k : {uint64_t{1}, uint64_t{7}, uint64_t{40}, uint64_t{1000}, units / 2, units - 1, units + 1}) {
      for (const TextBudget budget : {TextBudget{k, std::nullopt}, TextBudget{std::nullopt, k}}) {
        // Opened afresh for each budget, because the reader takes the file over by move.
        auto again = File::open_read(corpus_path(name));
        ASSERT_TRUE(again);
        auto cut = extract_doc(BufferedReader(std::move(again.value())), budget, CancelFlag(false));
        ASSERT_TRUE(cut) << name;
        EXPECT_EQ(truncate_utf16_units(cut.value(), k), truncate_utf16_units(full.value(), k))
            << name << (budget.max_chars ? ", maxChars " : ", cut ") << k;
      }
    }
  }
}

// Pieces that name one stretch of text each give it again: every use counts,
// and the budget counts them all.
TEST(Doc, PiecesNamingOneStretchCountEveryUse) {
  DocSpec spec = simple("again ");
  // Three pieces of 6 characters each, with distinct CPs but one shared file offset, so the 6
  // stored bytes make up 18 characters of text.
  std::string plc = le32(0) + le32(6) + le32(12) + le32(18);
  for (int i = 0; i < 3; ++i) {
    std::string pcd(8, '\0');
    put32(pcd, 2, (kTextStart * 2) | 0x40000000u);
    plc += pcd;
  }
  spec.clx = "\x02" + le32(static_cast<uint32_t>(plc.size())) + plc;
  spec.ccp_text = 18;
  auto text = extract(spec.file());
  ASSERT_TRUE(text) << text.error().message();
  // The last space is trimmed as the end of the text.
  EXPECT_EQ(text.value(), "again again again");
  auto cut = extract(spec.file(), 8);
  ASSERT_TRUE(cut);
  // The cut at 8 falls in the second use of the same bytes: 6 units from the first and 2 from the
  // second.
  EXPECT_EQ(cut.value(), "again ag");
}

TEST(Doc, TheDecodeWatchesTheCancelFlag) {
  const DocSpec spec = simple(std::string(10000, 'a') + "\r");
  const std::string word = spec.word();
  auto fib = parse_fib(word);
  ASSERT_TRUE(fib);
  // Header and pieces are read with the flag unset, so the cancellation at the end can come only
  // from write_cp_range.
  auto pieces = parse_clx_pieces(spec.table(), word, fib.value(), CancelFlag(false));
  ASSERT_TRUE(pieces);
  const InputMeter input;
  const CancelFlag cancel(true);
  ReadBudget budget(TextBudget{}, input, cancel);
  WordTextWriter out(budget);
  auto done = write_cp_range(word, pieces.value().pieces, PieceMarks{}, 0, fib.value().ccp_text, budget, out);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is_cancelled());
}

TEST(Doc, MissingStreams) {
  const DocSpec spec = simple("Hello\r");
  // The FIB asks for 1Table while the file holds only 0Table. The reader has to name the missing
  // stream and not fall back on the other one.
  auto wrong_table = extract(spec.file("/0Table"));
  ASSERT_FALSE(wrong_table);
  EXPECT_EQ(wrong_table.error().message(), "corrupt .doc: missing 1Table stream");
  DocSpec zero = spec;
  // Clearing the flag byte turns the same mismatch round.
  zero.flags = 0;
  auto other = extract(zero.file("/1Table"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "corrupt .doc: missing 0Table stream");
  // Stream names match without regard to case.
  auto lower = extract(spec.file("/1table"));
  ASSERT_TRUE(lower) << lower.error().message();

  // An EncryptedPackage stream without any WordDocument is reported as protected, not as a missing
  // stream.
  OleWriter encrypted;
  encrypted.add_stream("/EncryptedPackage", "secret");
  auto locked = extract(encrypted.finish());
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind, OleError::Kind::PasswordProtected);
  OleWriter nothing;
  nothing.add_stream("/Other", "x");
  auto empty = extract(nothing.finish());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "corrupt .doc: missing WordDocument stream");

  auto cancelled = extract(spec.file(), std::nullopt, CancelFlag(true));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());
}

TEST(Doc, CorpusDocumentsGiveTheirPhrases) {
  std::map<std::string, ManifestEntry> listed;
  // The key is copied from entry.path before the entry itself is moved, as the map's pair builds
  // its first member first.
  for (ManifestEntry& entry : corpus_manifest("doc/")) listed.emplace(entry.path, std::move(entry));
  ASSERT_FALSE(listed.empty());
  // Word 6 and Word 95 files carry an older magic number.
  const std::set<std::string> older = {"doc/Word6.doc", "doc/Word95.doc", "doc/Bug49933.doc"};
  size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(corpus_path("doc"))) {
    const std::string name = "doc/" + item.path().filename().string();
    auto opened = File::open_read(item.path().string());
    ASSERT_TRUE(opened) << name;
    ++files;
    auto text = extract_doc(BufferedReader(std::move(opened.value())), TextBudget{std::nullopt, std::nullopt}, CancelFlag(false));
    // Older files have to fail with the message for their format, and are done with before any
    // phrase is looked up.
    if (older.count(name)) {
      ASSERT_FALSE(text) << name;
      EXPECT_EQ(text.error().kind, OleError::Kind::Corrupt) << name;
      EXPECT_TRUE(text.error().message().starts_with("unsupported legacy .doc format: Word 6.0/95 document (nFib 0x"))
          << name << ": " << text.error().message();
      continue;
    }
    ASSERT_TRUE(text) << name << ": " << text.error().message();
    auto found = listed.find(name);
    // A file without a manifest row still had to give text above; it just has no phrases to check.
    if (found == listed.end()) continue;
    for (const std::string& fault : phrase_faults(found->second, text.value())) ADD_FAILURE() << fault;
    // Phrases the manifest lists as unread must be absent, so text that starts to appear is
    // noticed as much as text that is lost.
    for (const std::string& phrase : found->second.unread_phrases) {
      EXPECT_EQ(text.value().find(phrase), std::string::npos) << name << " holds the unread «" << phrase << "»";
    }
  }
  // Fails when the manifest lists more documents than the folder holds.
  EXPECT_GE(files, listed.size());
}

TEST(Doc, EncryptedCorpusDocumentsArePasswordProtected) {
  for (const char* name : {"encrypted/PasswordProtected.doc", "encrypted/password_tika_binaryrc4.doc",
                           "encrypted/password_password_cryptoapi.doc", "encrypted/testWORD_protected_passtika.doc"}) {
    auto opened = File::open_read(corpus_path(name));
    ASSERT_TRUE(opened) << name;
    auto text = extract_doc(BufferedReader(std::move(opened.value())), TextBudget{std::nullopt, std::nullopt}, CancelFlag(false));
    ASSERT_FALSE(text) << name;
    EXPECT_EQ(text.error().kind, OleError::Kind::PasswordProtected) << name;
  }
}

// Rights-managed files keep a placeholder document beside the encrypted one:
// they are refused as protected, whatever the placeholder says.
TEST(Doc, RightsManagedDocumentsAreRefusedAsProtected) {
  // Both streams come from the same spec, so the placeholder is a complete, readable document and
  // any refusal is due to the extra streams alone.
  const std::string word = simple("Permission for this document is currently restricted.\r").word();
  const std::string table = simple("Permission for this document is currently restricted.\r").table();
  const std::string drm_message =
      "DRM-protected .doc: the document is protected by rights management and cannot be read; open it in its editor "
      "with an account that may read it, or attach an unprotected copy";
  struct Case {
    std::vector<std::string> extra;  // streams beside the document
    bool refused;
  };
  // Stream and storage names here begin with control characters, 0x06 or a tab, which are part of
  // the name. Refusal takes both a DataSpaces storage and a DRM name: the last two cases have one
  // without the other and are read as usual.
  const Case cases[] = {
      {{"/\x06" "DataSpaces/DataSpaceInfo/\tDRMDataSpace", "/\x06" "DataSpaces/Version"}, true},
      {{"/\x06" "DataSpaces/TransformInfo/\tDRMTransform/\x06" "Primary"}, true},
      {{"/\x06" "DataSpaces/Version", "/\tDRMContent"}, true},
      // Data spaces of another kind, or DRM-like names outside them, are not rights management.
      {{"/\x06" "DataSpaces/DataSpaceInfo/StrongEncryptionDataSpace"}, false},
      {{"/\tDRMContent"}, false},
  };
  for (const Case& c : cases) {
    OleWriter writer;
    writer.add_stream("/WordDocument", word);
    writer.add_stream("/1Table", table);
    for (const std::string& path : c.extra) writer.add_stream(path, "x");
    auto text = extract(writer.finish());
    if (!c.refused) {
      ASSERT_TRUE(text) << c.extra.front() << ": " << text.error().message();
      continue;
    }
    ASSERT_FALSE(text) << c.extra.front();
    // The kind is the one used for passwords, and the message tells the two apart.
    EXPECT_EQ(text.error().kind, OleError::Kind::PasswordProtected);
    EXPECT_EQ(text.error().message(), drm_message);
  }
  // The same message has to come from a real protected file, not only from the built ones.
  auto opened = File::open_read(corpus_path("encrypted/testWORD_protected_drm.doc"));
  ASSERT_TRUE(opened);
  auto corpus = extract_doc(BufferedReader(std::move(opened.value())), TextBudget{}, CancelFlag(false));
  ASSERT_FALSE(corpus);
  EXPECT_EQ(corpus.error().message(), drm_message);
}

TEST(Doc, DamagedCorpusDocumentsGiveTextOrCorrupt) {
  for (const auto& item : std::filesystem::directory_iterator(corpus_path("malformed"))) {
    if (item.path().extension() != ".doc") continue;
    auto opened = File::open_read(item.path().string());
    ASSERT_TRUE(opened);
    auto text = extract_doc(BufferedReader(std::move(opened.value())), TextBudget{std::nullopt, std::nullopt}, CancelFlag(false));
    if (!text) {
      // Damage may still leave readable text, so both outcomes pass. An error of any other kind,
      // such as protected or cancelled, does not.
      EXPECT_EQ(text.error().kind, OleError::Kind::Corrupt) << item.path();
    }
  }
}
