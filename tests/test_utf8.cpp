#include <gtest/gtest.h>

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
