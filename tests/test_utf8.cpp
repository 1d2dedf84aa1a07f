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
