#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

#include "tokenize.hpp"

using namespace tessel;

namespace {

// The tokenizer written the plain way, over the whole text at once, as a
// reference for the piecewise one.
TokenizedStrings reference_tokens(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString s = icu::Normalizer2::getNFKCInstance(status)->normalize(icu::UnicodeString::fromUTF8(text), status);
  s.toLower(icu::Locale::getRoot());
  const std::pair<UChar32, UChar32> east_asian[] = {
      {0x1100, 0x11FF}, {0x2E80, 0x2FDF}, {0x3005, 0x3007}, {0x3040, 0x318F}, {0x31A0, 0x31FF}, {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF}, {0xA960, 0xA97F}, {0xAC00, 0xD7FF}, {0xF900, 0xFAFF}, {0xFF66, 0xFF9F}, {0x20000, 0x323AF}};
  auto classify = [&](UChar32 c) {
    for (auto [lo, hi] : east_asian) {
      if (c >= lo && c <= hi) return 2;
    }
    return (U_MASK(u_charType(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) ? 1 : 0;
  };
  std::vector<std::string> bi, uni;
  std::vector<std::string> run;
  int run_class = 0;
  auto close = [&] {
    if (run_class == 1) {
      std::string word;
      for (auto& c : run) word += c;
      bi.push_back(word);
      uni.push_back(word);
    } else if (run_class == 2) {
      for (auto& c : run) uni.push_back(c);
      if (run.size() == 1) bi.push_back(run[0]);
      for (size_t k = 1; k < run.size(); ++k) bi.push_back(run[k - 1] + run[k]);
    }
    run.clear();
    run_class = 0;
  };
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
    const UChar32 c = s.char32At(i);
    const int cls = classify(c);
    if (cls != run_class) close();
    if (cls == 0) continue;
    run_class = cls;
    std::string bytes;
    icu::UnicodeString(c).toUTF8String(bytes);
    run.push_back(bytes);
  }
  close();
  auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& t : list) out += (out.empty() ? "" : " ") + t;
    return out;
  };
  return {join(bi), join(uni)};
}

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

TEST(Tokenize, MatchesThePlainWayOnLongMixedText) {
  // Every class and its borders: ASCII, capitals, accents, Greek sigma,
  // combining marks, kana, Hangul, ideographs inside and outside the first
  // plane, fullwidth and halfwidth forms, ligatures, emoji, punctuation.
  const char* const palette[] = {
      "a", "Z", "7", " ", " ", "\n", ",", ".", "'", "_", "-", "é", "Σ", "σ", "Ω", "\xCC\x81", "ß", "İ",
      "東", "京", "字", "ア", "ぁ", "・", "ｶ", "ﾞ", "한", "ᄀ", "ㄱ", "々", "〇", "、", "。", "　", "Ａ", "ｚ",
      "１", "ﬁ", "①", "ﷺ", "😀", "𠀀", "𪚥", "\xEF\xBF\xBD", "\t", "\xE2\x80\x8B", "ǅ", "Ⅻ", "٣", "ก",
  };
  std::mt19937 random(12345);
  std::uniform_int_distribution<size_t> pick(0, std::size(palette) - 1);
  // With white space, and without (pieces then end before other characters).
  for (bool with_space : {true, false}) {
    std::string text;
    while (text.size() < 400'000) {
      const std::string_view c = palette[pick(random)];
      if (with_space || (c != " " && c != "\n" && c != "\t")) text += c;
    }
    const TokenizedStrings expected = reference_tokens(text);
    const TokenizedStrings actual = tokenize_text(text);
    EXPECT_EQ(actual.uni, expected.uni) << "with_space=" << with_space;
    EXPECT_EQ(actual.bi, expected.bi) << "with_space=" << with_space;
  }
}

TEST(Tokenize, PieceCutsNeverChangeTheResult) {
  // A Greek word whose capital sigma ends the first piece exactly: the
  // sigma is inside the word, so it is not final.
  std::string word;
  for (int i = 0; i < 600'000; ++i) word += (i == 32767) ? "Σ" : "α";
  ASSERT_EQ(word.find("Σ") + 2, kTokenizePieceBytes);
  EXPECT_EQ(tokenize_text(word).uni, reference_tokens(word).uni);

  // Cuts everywhere, a few bytes apart, over text where every context
  // rule and normalisation step has something to do.
  const char* const palette[] = {"a", "Σ", "σ", "ς", " ", "'", "\xCC\x81", "\xCC\x96", "\xCD\x85", "é", "ﬁ",
                                 "İ", "ᄀ", "\xE1\x85\xA1", "\xE1\x86\xA8", "東", "ｶ", "ﾞ", "😀", "."};
  std::mt19937 random(777);
  std::uniform_int_distribution<size_t> pick(0, std::size(palette) - 1);
  std::string text;
  while (text.size() < 20'000) text += palette[pick(random)];
  const TokenizedStrings expected = reference_tokens(text);
  const CancelFlag never{false};
  for (size_t piece : {4, 5, 7, 13, 64, 1000}) {
    const std::optional<TokenizedStrings> actual = tokenize_text(text, never, piece);
    ASSERT_TRUE(actual.has_value());
    EXPECT_EQ(actual->uni, expected.uni) << piece;
    EXPECT_EQ(actual->bi, expected.bi) << piece;
  }
}

TEST(Tokenize, LongRunsOfMarksAreBrokenEveryThirtyMarks) {
  // "a" and alternating marks of two classes, which canonical ordering sorts:
  // after every 30 marks comes U+034F, cuts inside the run or not.
  const std::string below = "\xCC\x96";  // U+0316, class 220
  const std::string above = "\xCC\x81";  // U+0301, class 230
  std::string text = "a";
  std::string stream_safe = "a";
  for (int i = 0; i < 2000; ++i) {
    if (i > 0 && i % 30 == 0) stream_safe += "\xCD\x8F";
    text += (i % 2 == 0) ? below : above;
    stream_safe += (i % 2 == 0) ? below : above;
  }
  const TokenizedStrings expected = reference_tokens(stream_safe);
  std::string sorted_run = "\xCD\x8F";
  for (int i = 0; i < 15; ++i) sorted_run += below;
  EXPECT_NE(expected.uni.find(sorted_run + above), std::string::npos) << "the reference sorts each run";
  const CancelFlag never{false};
  for (size_t piece : {kTokenizePieceBytes, size_t{5}, size_t{101}}) {
    const std::optional<TokenizedStrings> actual = tokenize_text(text, never, piece);
    ASSERT_TRUE(actual.has_value());
    EXPECT_EQ(actual->uni, expected.uni) << piece;
  }
}

TEST(Tokenize, CancelledBetweenPieces) {
  const CancelFlag cancelled{true};
  EXPECT_FALSE(tokenize_text(std::string(200'000, 'a'), cancelled).has_value());
}

TEST(Utf16Budget, CutNeverSplitsACodePoint) {
  EXPECT_EQ(truncate_utf16_units("a😀b", 2), "a");
  EXPECT_EQ(truncate_utf16_units("a😀b", 3), "a😀");
  EXPECT_EQ(truncate_utf16_units("a😀b", 4), "a😀b");
  EXPECT_EQ(truncate_utf16_units("a😀b", 0), "");
}
