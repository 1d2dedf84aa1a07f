#include <gtest/gtest.h>

#include "platform/encoding.hpp"
#include "utf8.hpp"

using namespace tessel;

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // Truncated 3-byte sequence is one replacement, the next byte survives.
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      // Surrogates encoded in UTF-8 are invalid: ED then two lone continuations.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Overlong form of '/'.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8, Utf16CutNeverSplitsACodePoint) {
  const std::string text = "\xF0\x9F\x98\x80" "ab\xC3\xA9";  // emoji (2 units), a, b, e-acute
  EXPECT_EQ(utf16_length(text), 5u);
  EXPECT_EQ(truncate_utf16_units(text, 0), "");
  EXPECT_EQ(truncate_utf16_units(text, 1), "");
  EXPECT_EQ(truncate_utf16_units(text, 2), "\xF0\x9F\x98\x80");
  EXPECT_EQ(truncate_utf16_units(text, 4), "\xF0\x9F\x98\x80" "ab");
  EXPECT_EQ(truncate_utf16_units(text, 99), text);
  // The cut in place gives the same prefix, whether it keeps most of the text or little.
  for (uint64_t limit = 0; limit <= 6; ++limit) {
    std::string cut = text;
    cut_to_utf16_units(cut, limit);
    EXPECT_EQ(cut, truncate_utf16_units(text, limit)) << limit;
  }
}

// Byte cuts: back to a floor (utf8_cut_back), by at most one character's
// tail (utf8_prefix_cut), and one code point back (last_code_point_start).
TEST(Utf8, ByteCutsNeverSplitAWellFormedCharacter) {
  const std::string_view text = "a\xF0\x9F\x98\x80" "b";  // a, emoji, b
  struct Case {
    size_t max_bytes;
    size_t prefix;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 5}, {6, 6}, {99, 6}};
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_prefix_cut(text, c.max_bytes), c.prefix) << c.max_bytes;
    if (c.max_bytes < text.size()) {
      EXPECT_EQ(utf8_cut_back(text, c.max_bytes), c.prefix) << c.max_bytes;
    }
  }
  EXPECT_EQ(utf8_cut_back(text, 4, 3), 3u);  // never before the floor
  // Stray continuation bytes: the prefix cut stops three bytes back, so a
  // piece is never empty; the cut back goes on to the floor.
  const std::string stray(10, '\x80');
  EXPECT_EQ(utf8_prefix_cut(stray, 8), 5u);
  EXPECT_EQ(utf8_cut_back(stray, 8), 0u);

  EXPECT_EQ(last_code_point_start(text, 5), 1u);
  EXPECT_EQ(last_code_point_start(text, 1), 0u);
  EXPECT_EQ(last_code_point_start(text, 5, 2), std::nullopt);  // starts before the floor
  EXPECT_EQ(last_code_point_start(text, 4), std::nullopt);     // inside the emoji
  EXPECT_EQ(last_code_point_start(stray, 8), std::nullopt);
}

namespace {

bool valid_by_steps(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

}  // namespace

// Long inputs are validated in pieces; a fault placed anywhere, including
// across the places where the pieces meet, must still be found.
TEST(Utf8, ValidationAgreesWithTheDecoderOnLongInputs) {
  const std::string_view pieces[] = {"a",  "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80", "\xED\x9F\xBF",
                                     "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "0123456789abcdef"};
  const std::string_view faults[] = {"\x80", "\xC3", "\xE3\x81", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                     "\xC0\xAF", "\xF8", "\xE0\x80\x80", "\xF0\x8F\xBF\xBF", "\x80\x80\x80\x80"};
  uint32_t seed = 1;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t target = 4096 + next() % 20000;
    while (text.size() < target) text += pieces[next() % std::size(pieces)];
    ASSERT_TRUE(is_valid_utf8(text));
    std::string bad = text;
    // Near a quarter point half the time, anywhere otherwise.
    const size_t quarter = bad.size() / 4 * (1 + next() % 3);
    size_t at = next() % 2 ? quarter - std::min<size_t>(quarter, next() % 8) : next() % bad.size();
    bad.insert(at, faults[next() % std::size(faults)]);
    EXPECT_EQ(is_valid_utf8(bad), valid_by_steps(bad)) << "round " << round << " at " << at;
    EXPECT_FALSE(is_valid_utf8(text.substr(0, text.size() - 1) + "\xE3\x81"));
  }
}

namespace {

// The trim as first defined: every code point decoded from the front, the
// text kept from the first to the last that is not white space.
std::string_view trim_by_decoding_everything(std::string_view text) {
  size_t start = 0;
  size_t end = 0;
  bool leading = true;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8_step(text, pos);
    if (!step.valid || !is_unicode_white_space(step.code_point)) {
      if (leading) start = pos;
      leading = false;
      end = pos + step.length;
    }
    pos += step.length;
  }
  if (leading) return text.substr(0, 0);
  return text.substr(start, end - start);
}

}  // namespace

// The trim looks only at the ends; it must cut exactly where decoding the
// whole text would, whatever invalid or cut sequences stand at the ends.
TEST(Utf8, TrimFromBothEndsAgreesWithDecodingEverything) {
  const std::string_view pieces[] = {
      " ", "\t", "\n", "\r", "\x0B", "\x0C",               // ASCII white space
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",              // U+0085, U+00A0, U+1680
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE3\x80\x80",      // U+200A, U+2028, U+3000
      "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xC2\xA9",          // U+200B, U+FEFF, U+00A9: not white space
      "\xE2\x80", "\xE3\x80", "\xC2", "\xF0\x9F\x98",      // cut sequences
      "\x80", "\xA8", "\x80\x80\x80\x80", "\xBF\xA8",      // lone continuation bytes
      "\xFF", "\xC0\xA0", "\xED\xA0\x80", "\xF4\x90\x80\x80",  // never valid
      "\xF0\x9F\x98\x80", "x", "\xE3\x81\x82",             // ordinary text
  };
  uint32_t seed = 7;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t count = next() % 9;
    for (size_t i = 0; i < count; ++i) text += pieces[next() % std::size(pieces)];
    const std::string_view expected = trim_by_decoding_everything(text);
    const std::string_view trimmed = trim_unicode_whitespace(text);
    ASSERT_EQ(trimmed.data() - text.data(), expected.data() - text.data()) << testing::PrintToString(text);
    ASSERT_EQ(trimmed.size(), expected.size()) << testing::PrintToString(text);
  }
  EXPECT_EQ(trim_unicode_whitespace(" \xE2\x80\xA8 a b\xE3\x80\x80\xE2\x80"), "a b\xE3\x80\x80\xE2\x80");
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\n"), "");
}

// The direct transcoder against the generic UTF-16LE decoder: units of every
// width and unpaired surrogates, fed whole and in blocks cut anywhere (also
// between the halves of a pair).
TEST(Utf16, TranscoderAgreesWithTheLegacyDecoderInAnyBlocks) {
  const char16_t units[] = {u'a', u'Z', 0x00E9, 0x07FF, 0x0800, 0x4E2D, 0xFFFD, 0xFFFF, 0xD83D, 0xDE00, 0xDBFF, 0xDC00, 0};
  uint32_t seed = 3;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const size_t count = next() % 40;
    for (size_t i = 0; i < count; ++i) {
      // Mostly ASCII runs, so the four-at-a-time path meets the others.
      const char16_t u = next() % 3 == 0 ? units[next() % std::size(units)] : static_cast<char16_t>('a' + next() % 26);
      bytes += static_cast<char>(u & 0xFF);
      bytes += static_cast<char>(u >> 8);
    }
    const std::string expected = decode_legacy(LegacyEncoding::Utf16Le, bytes).text;
    ASSERT_EQ(utf16le_to_utf8(bytes), expected) << testing::PrintToString(bytes);
    ASSERT_EQ(utf16le_to_utf8(bytes + "x"), expected) << "a last odd byte is ignored";
    std::string blocks;
    Utf16ToUtf8 utf16;
    for (size_t at = 0; at < bytes.size();) {
      const size_t take = std::min(bytes.size() - at, 2 * size_t{next() % 6});
      if (next() % 2) {
        utf16.append_le(blocks, std::string_view(bytes).substr(at, take));
      } else {
        std::u16string block;
        for (size_t i = at; i < at + take; i += 2) {
          block += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
        utf16.append(blocks, block);
      }
      at += take;
    }
    utf16.finish(blocks);
    ASSERT_EQ(blocks, expected) << testing::PrintToString(bytes);
  }
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xE3\x80\x80wide\xE3\x80\x80", "wide"},           // U+3000 at both ends
      {" \xE3\x80\x80 a \xE3\x80\x80 ", "a"},              // ASCII spaces around it
      {"a\xC2\xA0", "a"},                                  // U+00A0 last
      {"\xC3\xA9 ", "\xC3\xA9"},                           // a letter that is not ASCII
      {" \xE3\x80", "\xE3\x80"},                           // a cut sequence is no white space
      {"\x85 x", "\x85 x"},                                // nor is a lone continuation byte
      {"\xE2\x80\xA8 \xE2\x80\xA9", ""},                   // line and paragraph separators
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode_whitespace(text), trimmed) << text;
}
