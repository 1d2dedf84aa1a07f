#include <gtest/gtest.h>

#include <string>

#include "tokenize.hpp"

using namespace tessel;

namespace {

struct Case {
  std::string_view text;
  std::string_view bi;
  std::string_view uni;
};

}  // namespace

TEST(Tokenize, TokenTable) {
  const Case cases[] = {
      {"Hello, 世界!", "hello 世界", "hello 世 界"},
      {"東京都庁", "東京 京都 都庁", "東 京 都 庁"},
      {"a 字 b", "a 字 b", "a 字 b"},
      {"abc漢字def", "abc 漢字 def", "abc 漢 字 def"},
      // Fullwidth letters and digits fold to ASCII; the ligature "ﬁ" and the
      // circled digit are compatibility forms too.
      {"ＡＢＣ", "abc", "abc"},
      {"Ｗｉｎｄｏｗｓ１０ ﬁle ①", "windows10 file 1", "windows10 file 1"},
      // Halfwidth katakana compose into fullwidth (voiced mark included).
      {"ｶﾞｷﾞ", "ガギ", "ガ ギ"},
      {"snake_case", "snake case", "snake case"},
      {"don't", "don t", "don t"},
      {"版本2.0", "版本 2 0", "版 本 2 0"},
      {"", "", ""},
      {"...!? -- ___", "", ""},
      {"  lead  and   trail  ", "lead and trail", "lead and trail"},
      // Greek capital sigma lowercases to final sigma at the end of a word only.
      {"ΟΔΥΣΣΕΥΣ", "οδυσσευς", "οδυσσευς"},
      {"ΣΑΣ ΣΑΣ.", "σας σας", "σας σας"},
      // Marks stay inside words; Hangul syllables and kana are East Asian.
      {"Crème brûlée", "crème brûlée", "crème brûlée"},
      {"한국어 テスト", "한국 국어 テス スト", "한 국 어 テ ス ト"},
      // U+30FB (katakana middle dot) lies in the East Asian range.
      {"ア・イ", "ア・ ・イ", "ア ・ イ"},
      // Supplementary ideographs; an emoji separates.
      {"𠀀𠀁😀x", "𠀀𠀁 x", "𠀀 𠀁 x"},
      {"İstanbul", "i̇stanbul", "i̇stanbul"},
  };
  for (const auto& c : cases) {
    TokenizedStrings t = tokenize_text(c.text);
    EXPECT_EQ(t.bi, c.bi) << c.text;
    EXPECT_EQ(t.uni, c.uni) << c.text;
  }
}

TEST(Tokenize, IllFormedBytesSeparateAndNeverReachTheTokens) {
  TokenizedStrings t = tokenize_text("ab\xFF" "cd\xE6\x9D" "ef");
  EXPECT_EQ(t.uni, "ab cd ef");
  EXPECT_EQ(t.bi, "ab cd ef");
}

TEST(Tokenize, LongTextKeepsEveryToken) {
  // Large enough to be worked in several pieces.
  std::string text;
  for (int i = 0; i < 3'000'000; ++i) text += "Word 字 ";
  TokenizedStrings t = tokenize_text(text);
  std::string one = "word 字";
  EXPECT_EQ(t.uni.size(), 3'000'000 * (one.size() + 1) - 1);
  EXPECT_EQ(t.uni.substr(0, 2 * one.size() + 1), one + " " + one);
  EXPECT_EQ(t.bi, t.uni);
}

TEST(Tokenize, RunsCarryOnAcrossThePiecesOfALongText) {
  // Long texts are worked in pieces; no cut may split a token or change
  // the final-sigma context.
  std::string ideographs;
  for (int i = 0; i < 40'000; ++i) ideographs += "東京";
  TokenizedStrings t = tokenize_text(ideographs);
  EXPECT_EQ(t.uni.size(), 80'000 * 4 - 1);
  EXPECT_EQ(t.bi.size(), 79'999 * 7 - 1);
  EXPECT_EQ(t.bi.substr(0, 13), "東京 京東");

  const std::string word(5'000'000, 'A');
  t = tokenize_text(word + " b");
  EXPECT_EQ(t.uni, std::string(5'000'000, 'a') + " b");

  std::string sigmas;
  for (int i = 0; i < 100'000; ++i) sigmas += "Σ";
  t = tokenize_text("x" + sigmas + " y");
  std::string lowered;
  for (int i = 0; i < 99'999; ++i) lowered += "σ";
  EXPECT_EQ(t.uni, "x" + lowered + "ς y");
}

TEST(Utf16Budget, CutNeverSplitsACodePoint) {
  EXPECT_EQ(truncate_utf16_units("a😀b", 2), "a");
  EXPECT_EQ(truncate_utf16_units("a😀b", 3), "a😀");
  EXPECT_EQ(truncate_utf16_units("a😀b", 4), "a😀b");
  EXPECT_EQ(truncate_utf16_units("a😀b", 0), "");
}
