#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/encoding.hpp"
#include "support/paths.hpp"
#include "utf8.hpp"

using namespace tessel;
using namespace std::literals;

namespace {

class Collector final : public CodePointSink {
 public:
  bool take(const CodePointBlock& block) override {
    code_points.append(block.code_points.begin(), block.code_points.end());
    return true;
  }
  std::u32string code_points;
};

std::u32string code_points_of(LegacyEncoding encoding, std::string_view bytes, bool* malformed = nullptr) {
  Collector collector;
  const bool bad = decode_legacy_to(encoding, bytes, collector);
  if (malformed) *malformed = bad;
  return collector.code_points;
}

std::string utf8_of(std::u32string_view code_points) {
  std::string out;
  for (char32_t cp : code_points) append_utf8(out, cp);
  return out;
}

std::string hex_of(std::u32string_view code_points) {
  std::ostringstream out;
  for (char32_t cp : code_points) out << "U+" << std::hex << std::uppercase << static_cast<uint32_t>(cp) << ' ';
  return out.str();
}


struct Case {
  LegacyEncoding encoding;
  std::string_view bytes;
  std::u32string_view expected;
  bool malformed;
};

// Expected values follow the Standard's decoder steps; the comments name the
// rule a case exercises.
const Case kCases[] = {
    // UTF-16: pairs, lone surrogates (the unit after a lone lead is read again),
    // odd trailing bytes and a lead surrogate cut off by the end (one U+FFFD).
    {LegacyEncoding::Utf16Le, "A\0\xE9\0"sv, U"A\u00E9", false},
    {LegacyEncoding::Utf16Le, "\x3D\xD8\x00\xDE"sv, U"\U0001F600", false},
    {LegacyEncoding::Utf16Le, "A"sv, U"\uFFFD", true},
    {LegacyEncoding::Utf16Le, "A\0B"sv, U"A\uFFFD", true},
    {LegacyEncoding::Utf16Le, "\x3D\xD8"sv, U"\uFFFD", true},
    {LegacyEncoding::Utf16Le, "\x3D\xD8\x00"sv, U"\uFFFD", true},
    {LegacyEncoding::Utf16Le, "\x3D\xD8" "A\0"sv, U"\uFFFDA", true},
    {LegacyEncoding::Utf16Le, "\x3D\xD8\x3D\xD8\x00\xDE"sv, U"\uFFFD\U0001F600", true},
    {LegacyEncoding::Utf16Le, "\x00\xDC" "A\0"sv, U"\uFFFDA", true},
    {LegacyEncoding::Utf16Be, "\0A\x30\x42"sv, U"A\u3042", false},
    {LegacyEncoding::Utf16Be, "\xD8\x3D\xDE\x00"sv, U"\U0001F600", false},
    {LegacyEncoding::Utf16Be, "\xDC\x00\0A"sv, U"\uFFFDA", true},
    // Shift_JIS: single bytes, halfwidth katakana, user-defined area, empty
    // pointers (an ASCII trail byte is read again, any other is consumed).
    {LegacyEncoding::ShiftJis, "\x5C\x7E\x80"sv, U"\\~\u0080", false},
    {LegacyEncoding::ShiftJis, "\xA1\xDF"sv, U"\uFF61\uFF9F", false},
    {LegacyEncoding::ShiftJis, "\x82\xA0\x88\x9F"sv, U"\u3042\u4E9C", false},
    {LegacyEncoding::ShiftJis, "\xF0\x40\xF9\xFC"sv, U"\uE000\uE757", false},
    {LegacyEncoding::ShiftJis, "\x81"sv, U"\uFFFD", true},
    {LegacyEncoding::ShiftJis, "\x81\x20"sv, U"\uFFFD ", true},
    {LegacyEncoding::ShiftJis, "\x81\x7F"sv, U"\uFFFD\u007F", true},
    {LegacyEncoding::ShiftJis, "\x85\x40"sv, U"\uFFFD@", true},
    {LegacyEncoding::ShiftJis, "\x85\x80" "a"sv, U"\uFFFDa", true},
    {LegacyEncoding::ShiftJis, "\x81\xFD" "a"sv, U"\uFFFDa", true},
    {LegacyEncoding::ShiftJis, "\xA0\xFD\xFF"sv, U"\uFFFD\uFFFD\uFFFD", true},
    // EUC-KR: KS X 1001, the UHC extension, user-defined rows, bad trails.
    {LegacyEncoding::EucKr, "\xB0\xA1\x81\x41\xA1\xA1"sv, U"\uAC00\uAC02\u3000", false},
    {LegacyEncoding::EucKr, "\xC9\xA1" "a"sv, U"\uFFFDa", true},
    {LegacyEncoding::EucKr, "\xB0\x40"sv, U"\uFFFD@", true},
    {LegacyEncoding::EucKr, "\xB0"sv, U"\uFFFD", true},
    {LegacyEncoding::EucKr, "\x80\xFF"sv, U"\uFFFD\uFFFD", true},
    // Big5: HKSCS rows, plane-2 code points, the four two-code-point pointers.
    {LegacyEncoding::Big5, "\xA4\x40\xA1\x40\x87\x40"sv, U"\u4E00\u3000\u43F0", false},
    {LegacyEncoding::Big5, "\x87\x45"sv, U"\U00027267", false},
    {LegacyEncoding::Big5, "\x88\x62\x88\x64\x88\xA3\x88\xA5",
     U"\u00CA\u0304\u00CA\u030C\u00EA\u0304\u00EA\u030C", false},
    {LegacyEncoding::Big5, "\xA4\x7F"sv, U"\uFFFD\u007F", true},
    {LegacyEncoding::Big5, "\xA4\x80" "a"sv, U"\uFFFDa", true},
    {LegacyEncoding::Big5, "\x80\xFF\xA4"sv, U"\uFFFD\uFFFD\uFFFD", true},
    // gb18030: two- and four-byte forms, the ranges, the current mappings,
    // and the restore rules of the four-byte form.
    {LegacyEncoding::Gb18030, "\x80\xB0\xA1\x81\x40"sv, U"\u20AC\u554A\u4E02", false},
    {LegacyEncoding::Gb18030, "\xFE\x59\xA6\xD9\xA8\xBF\xFE\x51"sv, U"\u9FB4\uFE10\u01F9\uE816", false},
    {LegacyEncoding::Gb18030, "\x81\x30\x81\x30\x84\x31\xA4\x39"sv, U"\u0080\uFFFF", false},
    {LegacyEncoding::Gb18030, "\x81\x35\xF4\x37"sv, U"\uE7C7", false},
    {LegacyEncoding::Gb18030, "\x90\x30\x81\x30\xE3\x32\x9A\x35"sv, U"\U00010000\U0010FFFF", false},
    {LegacyEncoding::Gb18030, "\x84\x31\xA5\x30" "a"sv, U"\uFFFDa", true},
    {LegacyEncoding::Gb18030, "\xE3\x32\x9A\x36"sv, U"\uFFFD", true},
    {LegacyEncoding::Gb18030, "\x81\x30\x20"sv, U"\uFFFD0 ", true},
    {LegacyEncoding::Gb18030, "\x81\x30\x81\x20"sv, U"\uFFFD0\uFFFD ", true},
    {LegacyEncoding::Gb18030, "\x81\x30"sv, U"\uFFFD", true},
    {LegacyEncoding::Gb18030, "\x81\x30\x81"sv, U"\uFFFD", true},
    {LegacyEncoding::Gb18030, "\x81\x7F\x81\xFF\xFF"sv, U"\uFFFD\u007F\uFFFD\uFFFD", true},
    // windows-1252: every byte has a code point.
    {LegacyEncoding::Windows1252, "\x80\x81\x9F\xE9" "a"sv, U"\u20AC\u0081\u0178\u00E9a", false},
};

}  // namespace

TEST(Encoding, DecodesSequencesAsTheStandardDoes) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(encoding_name(c.encoding)) + " " + testing::PrintToString(std::string(c.bytes)));
    bool malformed = false;
    EXPECT_EQ(hex_of(code_points_of(c.encoding, c.bytes, &malformed)), hex_of(c.expected));
    EXPECT_EQ(malformed, c.malformed);
    const DecodedText decoded = decode_legacy(c.encoding, c.bytes);
    EXPECT_EQ(decoded.text, utf8_of(c.expected));
    EXPECT_EQ(decoded.malformed, c.malformed);
  }
}

// Inputs far longer than one block: characters and errors straddling block
// ends decode as they do alone, and the text is the UTF-8 of the code points.
TEST(Encoding, LongInputsDecodeLikeTheirParts) {
  for (const auto& c : kCases) {
    std::string bytes;
    std::u32string expected;
    // Separate repeats with an ASCII byte so an unfinished sequence ends the same way.
    const bool utf16 = c.encoding == LegacyEncoding::Utf16Le || c.encoding == LegacyEncoding::Utf16Be;
    if (utf16 && c.bytes.size() % 2 != 0) continue;
    const std::string_view separator = !utf16 ? std::string_view("\n")
                                       : c.encoding == LegacyEncoding::Utf16Le ? std::string_view("\n\0", 2)
                                                                                : std::string_view("\0\n", 2);
    // Cut-off sequences would swallow the separator; only complete ones repeat.
    if (c.malformed && code_points_of(c.encoding, std::string(c.bytes) + std::string(separator)) !=
                           std::u32string(c.expected) + U"\n") {
      continue;
    }
    for (int i = 0; i < 3001; ++i) {
      bytes.append(c.bytes);
      bytes.append(separator);
      expected.append(c.expected);
      expected.push_back(U'\n');
    }
    SCOPED_TRACE(std::string(encoding_name(c.encoding)) + " " + testing::PrintToString(std::string(c.bytes)));
    EXPECT_TRUE(code_points_of(c.encoding, bytes) == expected);
    EXPECT_TRUE(decode_legacy(c.encoding, bytes).text == utf8_of(expected));
  }
}

TEST(Encoding, EmptyInputIsEmptyText) {
  for (auto encoding : {LegacyEncoding::Utf16Le, LegacyEncoding::Utf16Be, LegacyEncoding::Gb18030,
                        LegacyEncoding::ShiftJis, LegacyEncoding::Big5, LegacyEncoding::EucKr,
                        LegacyEncoding::Windows1252}) {
    const DecodedText decoded = decode_legacy(encoding, "");
    EXPECT_EQ(decoded.text, "");
    EXPECT_FALSE(decoded.malformed);
  }
}

namespace {

uint32_t fnv(uint32_t hash, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    hash ^= (value >> shift) & 0xFF;
    hash *= 16777619u;
  }
  return hash;
}

uint32_t digest_of(LegacyEncoding encoding, const std::vector<std::string>& sequences) {
  uint32_t hash = 2166136261u;
  for (const auto& bytes : sequences) {
    for (char32_t cp : code_points_of(encoding, bytes)) hash = fnv(hash, cp);
    hash = fnv(hash, 0xFFFFFFFFu);
  }
  return hash;
}

std::vector<std::string> sequences_from(unsigned first, bool four_byte) {
  std::vector<std::string> out;
  const char lead = static_cast<char>(first);
  if (!four_byte) {
    for (unsigned second = 0; second < 256; ++second) out.push_back({lead, static_cast<char>(second)});
    return out;
  }
  for (unsigned b2 = 0x30; b2 <= 0x39; ++b2)
    for (unsigned b3 = 0x81; b3 <= 0xFE; ++b3)
      for (unsigned b4 = 0x30; b4 <= 0x39; ++b4)
        out.push_back({lead, static_cast<char>(b2), static_cast<char>(b3), static_cast<char>(b4)});
  return out;
}

}  // namespace

// Every two-byte sequence of each CJK decoder (and every four-byte gb18030
// sequence) against digests of what the reference implementation of the same
// index data decodes; see tools/gen_encoding_tables.mjs.
TEST(Encoding, EveryPointerMatchesTheReferenceDecoder) {
  const std::map<std::string, LegacyEncoding> decoders = {
      {"shift_jis", LegacyEncoding::ShiftJis}, {"euc-kr", LegacyEncoding::EucKr},
      {"big5", LegacyEncoding::Big5},          {"gb18030", LegacyEncoding::Gb18030},
      {"gb18030-4", LegacyEncoding::Gb18030},  {"windows-1252", LegacyEncoding::Windows1252}};
  std::ifstream in(test::source_dir() + "/tests/data/encoding_digests.txt");
  ASSERT_TRUE(in) << "tests/data/encoding_digests.txt";
  std::map<std::string, int> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    unsigned first = 0;
    uint32_t expected = 0;
    fields >> name >> std::hex >> first >> expected;
    ASSERT_TRUE(fields && decoders.count(name)) << line;
    EXPECT_EQ(digest_of(decoders.at(name), sequences_from(first, name == "gb18030-4")), expected) << line;
    ++rows[name];
  }
  EXPECT_EQ(rows["shift_jis"], 128);
  EXPECT_EQ(rows["euc-kr"], 128);
  EXPECT_EQ(rows["big5"], 128);
  EXPECT_EQ(rows["gb18030"], 128);
  EXPECT_EQ(rows["gb18030-4"], 126);
  EXPECT_EQ(rows["windows-1252"], 128);
}
