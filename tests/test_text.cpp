#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "extract/text/text.hpp"
#include "platform/encoding.hpp"
#include "support/paths.hpp"
#include "utf8.hpp"

using namespace tessel;
using namespace std::literals;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string corpus(const std::string& name) { return read_file(test::corpus_path("text/" + name)); }
std::string fixture(const std::string& name) { return read_file(test::source_dir() + "/tests/data/text/" + name); }

std::string as(LegacyEncoding encoding, std::string_view bytes) { return decode_legacy(encoding, bytes).text; }

const std::string kUtf32Refused = "<nothing>";
std::string shown(const std::optional<std::string>& text) { return text ? *text : kUtf32Refused; }

}  // namespace

namespace {

// The best guess as written: every candidate scored in full, in order, ties
// kept by the earlier one. decode_csv_bytes must choose the same.
std::string reference_best_guess(std::string_view bytes) {
  std::string best = utf8_lossy(bytes);
  int64_t best_score = score_decoded(best);
  for (auto encoding : {LegacyEncoding::Utf16Le, LegacyEncoding::Utf16Be, LegacyEncoding::Gb18030,
                        LegacyEncoding::ShiftJis, LegacyEncoding::Big5, LegacyEncoding::EucKr,
                        LegacyEncoding::Windows1252}) {
    std::string text = as(encoding, bytes);
    const int64_t score = score_decoded(text);
    if (score > best_score) {
      best = std::move(text);
      best_score = score;
    }
  }
  return best;
}

std::string repeated(std::string_view part, size_t at_least) {
  std::string out;
  if (part.empty()) {
    ADD_FAILURE() << "nothing to repeat (is ../shared/corpus missing?)";
    return out;
  }
  while (out.size() < at_least) out.append(part);
  return out;
}

}  // namespace

TEST(Text, ScoreCountsEachCodePoint) {
  struct Case {
    std::string_view text;
    int64_t score;
  };
  const Case cases[] = {
      {"", 0},
      {"a b~\t\r\n", 7},
      {"\x01\x1F"sv, -20},
      {"\x7F\xC2\x80\xC3\xA9", 0},                 // DEL, U+0080, e-acute
      {"\xEF\xBF\xBD", -20},                       // U+FFFD
      {"\xEF\xBD\xA1\xEF\xBE\x9F", -4},            // U+FF61, U+FF9F
      {"\xEF\xBD\xA0\xEF\xBF\xAF", 4},             // U+FF60, U+FFEF
      {"\xE3\x80\x80\xE9\xBF\xBF\xEA\xB0\x80\xED\x9E\xAF", 8},  // U+3000, U+9FFF, U+AC00, U+D7AF
      {"\xE2\xBF\xBF\xEA\x80\x80\xED\x9E\xB0", 0},  // U+2FFF, U+A000, U+D7B0
      {"\xF0\x9F\x98\x80", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(score_decoded(c.text), c.score) << testing::PrintToString(std::string(c.text));
}

TEST(Text, PlainTextHonoursMarksThenUtf8ThenWindows1252) {
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"\xFF\xFE\x00\x00" "A\0\0\0"sv, kUtf32Refused},
      {"\x00\x00\xFE\xFF"sv, kUtf32Refused},
      {"\xFF\xFE" "A\0"sv, "A"},
      {"\xFF\xFE\x00"sv, "\xEF\xBF\xBD"},  // FF FE 00: too short for UTF-32, an odd UTF-16 byte
      {"\xFE\xFF\0A"sv, "A"},
      {"\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf\xC3\xA9"},                    // never the best guess
      {"\xEF\xBB\xBF" "\x93q\x94", "\xE2\x80\x9Cq\xE2\x80\x9D"},  // mark dropped, rest windows-1252
      {"a\0b"sv, "a\0b"s},                          // zero bytes do not make UTF-16 here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(decode_text_bytes(std::string(c.bytes))), c.expected) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(Text, CsvHonoursMarksAndFindsUtf16WithoutOne) {
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"\xFF\xFE\x00\x00"sv, kUtf32Refused},
      {"\x00\x00\xFE\xFF" "abc"sv, kUtf32Refused},
      {"\xEF\xBB\xBF" "a,\xFF,b", "a,\xEF\xBF\xBD,b"},   // bad sequence after the mark: U+FFFD, rest kept
      {"\xEF\xBB\xBF" "a\0b,c"sv, "a\0b,c"s},          // the mark wins over zero bytes
      {"\xFF\xFE" "a\0,\0"sv, "a,"},
      {"\xFE\xFF\0a\0,"sv, "a,"},
      {"a\0b\0c\0"sv, "abc"},                           // zeros at odd offsets: little-endian
      {"\0a\0b\0c"sv, "abc"},                           // zeros at even offsets: big-endian
      {"a\0b"sv, "a\0b"s},                              // under 4 bytes: no UTF-16 test
      {"caf\xC3\xA9,1\n", "caf\xC3\xA9,1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(decode_csv_bytes(std::string(c.bytes))), c.expected) << testing::PrintToString(std::string(c.bytes));
  }
}

// The UTF-16 test looks at the first 1024 bytes only and needs 5 percent of
// them to be zero, even in a file that is valid UTF-8.
TEST(Text, CsvZeroByteShareDecidesUtf16) {
  const auto with_zeros = [](size_t zeros) {
    std::string bytes(1024, 'x');
    for (size_t i = 0; i < zeros; ++i) bytes[2 * i + 1] = '\0';
    return bytes + std::string(4000, '\0');  // beyond the window: never counted
  };
  // 51 of 1024 is under 5 percent, 52 is not.
  EXPECT_EQ(*decode_csv_bytes(with_zeros(51)), with_zeros(51));
  const std::string utf16 = *decode_csv_bytes(with_zeros(52));
  EXPECT_EQ(utf16, as(LegacyEncoding::Utf16Le, with_zeros(52)));
  EXPECT_EQ(utf16.substr(0, 55), std::string(52, 'x') + "\u7878");  // (x, 0) pairs, then (x, x)
}

TEST(Text, KoreanCheckNeedsSixMostlyCommonSyllables) {
  EXPECT_EQ(*decode_csv_bytes(fixture("ko_common.euc_kr.csv")), fixture("ko_common.euc_kr.utf8"));
  // Five syllables go to the best guess, where gb18030 ties EUC-KR and, being
  // earlier, wins.
  const std::string five = fixture("ko_five.euc_kr.csv");
  EXPECT_EQ(score_decoded(as(LegacyEncoding::Gb18030, five)), score_decoded(as(LegacyEncoding::EucKr, five)));
  EXPECT_EQ(*decode_csv_bytes(five), as(LegacyEncoding::Gb18030, five));
  // Uncommon syllables fail the check as well.
  std::string rare;
  for (int i = 0; i < 8; ++i) rare += "\x81\x41,";  // U+AC02, not a common syllable
  EXPECT_EQ(*decode_csv_bytes(rare), as(LegacyEncoding::Gb18030, rare));
}

// Kanji without kana are Japanese by their lead bytes when the Shift_JIS
// reading is clean, at least two of its characters are letters (lead 0x82 to
// 0x9F), 0.7 of its double-byte characters lead with 0x81 to 0x9F and no
// half-width katakana is glued to a double-byte character outside row 0x81.
TEST(Text, JapaneseLeadBytesDecide) {
  const std::string low = "\x96\xBC";   // 名: lead 0x96 (a GBK extension hanzi in gb18030)
  const std::string high = "\xE4\xB8";  // level-2 kanji, and a GB2312 hanzi: lead 0xE4
  const std::string half = "\xB1";       // ｱ
  const std::string sign = "\x81\x41";  // 、
  const auto times = [](const std::string& part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  struct Case {
    std::string bytes;
    bool japanese;
  };
  const Case cases[] = {
      {low + low + "\n", true},
      {low + "\n", false},                                   // one letter
      {times(low, 7) + "," + times(high, 3) + "\n", true},    // 0.7 at low lead bytes
      {times(low, 6) + "," + times(high, 3) + "\n", false},   // 0.67
      {times(sign, 6) + low + "\n", false},                  // signs and one letter
      {low + sign + low + "\n", true},
      {low + low + "," + half + half + "\n", true},          // a half-width reading in its own field
      {low + low + "\x81\x69" + half + half + "\x81\x6A\n", true},  // and in full-width brackets
      {low + low + half + "\n", false},                      // glued to a kanji
      {half + low + low + "\n", false},
      {low + low + "\x96\n"s, false},                        // a lead byte without its trail byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const std::string shift_jis = as(LegacyEncoding::ShiftJis, c.bytes);
    const std::string decoded = *decode_csv_bytes(c.bytes);
    if (c.japanese) {
      EXPECT_EQ(decoded, shift_jis);
      continue;
    }
    // Left to the best guess, which reads each of these otherwise.
    EXPECT_EQ(decoded, reference_best_guess(c.bytes));
    EXPECT_NE(decoded, shift_jis);
  }
}

// One table for the files that reach the checks after UTF-8 and the best
// guess: generated samples (tools/make_text_fixtures.py) and corpus files.
// Western and Japanese files are recognised before the best guess; Chinese,
// Korean and UTF-16 files keep the decoder the best guess gave them before
// those checks existed ("was" is that decoder where it differs).
// The name suffix of the samples written in an encoding.
std::string sample_suffix(LegacyEncoding encoding) {
  switch (encoding) {
    case LegacyEncoding::Utf16Le: return ".utf_16_le";
    case LegacyEncoding::Utf16Be: return ".utf_16_be";
    case LegacyEncoding::Gb18030: return ".gb18030";
    case LegacyEncoding::ShiftJis: return ".shift_jis";
    case LegacyEncoding::Big5: return ".big5";
    case LegacyEncoding::EucKr: return ".euc_kr";
    case LegacyEncoding::Windows1252: return ".windows_1252";
  }
  return "";
}

TEST(Text, CsvChecksAndBestGuessTable) {
  using E = LegacyEncoding;
  struct Case {
    std::string file;  // "corpus:" + name, else a fixture
    E decoder;         // what must read it now
    std::optional<E> was = std::nullopt;
    bool korean_check = false;  // read by the Korean check, before and now, not by the best guess
  };
  const Case cases[] = {
      // Western European spreadsheet exports: windows-1252.
      {"de_short.windows_1252", E::Windows1252, E::Gb18030},
      {"de.windows_1252", E::Windows1252},
      {"fr.windows_1252", E::Windows1252},
      {"es_short.windows_1252", E::Windows1252, E::Big5},
      {"es.windows_1252", E::Windows1252},
      {"pt.windows_1252", E::Windows1252},
      {"da_short.windows_1252", E::Windows1252, E::Utf16Be},
      {"no.windows_1252", E::Windows1252},
      {"sv.windows_1252", E::Windows1252, E::Gb18030},
      {"it.windows_1252", E::Windows1252},
      {"is.windows_1252", E::Windows1252, E::Gb18030},
      {"corpus:windows-1252___ude_2.txt", E::Windows1252},
      {"corpus:windows-1252__github_bug_9.txt", E::Windows1252},
      {"corpus:testTXT_win-1252.txt", E::Windows1252},
      {"corpus:test_latin1.csv", E::Windows1252},
      // Japanese with kana: Shift_JIS.
      {"ja_names.shift_jis", E::ShiftJis, E::Gb18030},
      {"ja_katakana.shift_jis", E::ShiftJis, E::Gb18030},
      {"ja_prose.shift_jis", E::ShiftJis, E::Gb18030},
      {"ja_halfwidth.shift_jis", E::ShiftJis},
      {"corpus:SHIFT_JIS___ude_1.txt", E::ShiftJis, E::Gb18030},
      {"corpus:SHIFT_JIS___ude_2.txt", E::ShiftJis, E::Gb18030},
      // Kanji with few or no kana, or with half-width readings: Shift_JIS by
      // their lead bytes, where gb18030 tied or won the best guess.
      {"ja_tie.shift_jis", E::ShiftJis, E::Gb18030},
      {"ja_kanji_header.shift_jis", E::ShiftJis, E::Gb18030},
      {"ja_kanji_names.shift_jis", E::ShiftJis, E::Gb18030},
      {"ja_kanji_few_kana.shift_jis", E::ShiftJis, E::Gb18030},
      {"ja_halfwidth_reading.shift_jis", E::ShiftJis, E::Utf16Be},
      {"ja_halfwidth_bracketed.shift_jis", E::ShiftJis, E::Gb18030},
      // Chinese, Korean and UTF-16 without zero bytes: as before.
      {"zh_simplified.gb18030", E::Gb18030},
      {"zh_traditional_gbk.gb18030", E::Gb18030},  // clean as Shift_JIS, leads 0x81 to 0x9F, glued half-width
      {"zh_names.gb18030", E::Gb18030},
      {"zh_prose.gb18030", E::Gb18030},
      {"zh_short.gb18030", E::Gb18030},
      {"corpus:GB2312___chromium_gb18030_with_no_encoding_specified.html.xml", E::Gb18030},
      {"zh_traditional.big5", E::Big5},
      {"zh_names.big5", E::Big5},
      {"zh_prose.big5", E::Big5},
      {"corpus:Big5___ude_1.txt", E::Big5},
      {"ko_common.euc_kr", E::EucKr, std::nullopt, true},
      {"ko_meeting.euc_kr", E::EucKr, std::nullopt, true},
      {"corpus:EUC-KR___ude_euc1.txt", E::EucKr, std::nullopt, true},
      {"corpus:EUC-KR___ude_euc2.txt", E::EucKr, std::nullopt, true},
      {"ko_five.euc_kr", E::Gb18030},  // too few syllables for the Korean check; gb18030 ties
      {"ko_four.euc_kr", E::Gb18030},
      {"zh_utf16le.utf_16_le", E::Utf16Le},
      {"ja_utf16be.utf_16_be", E::Utf16Be},
      // Other scripts, none of them a candidate: as before.
      {"corpus:EUC-JP___ude_1.txt", E::Gb18030},
      {"corpus:russian.cp866.txt", E::Windows1252},
      {"corpus:windows-1255-hebrew___ude_he2.txt", E::Windows1252},
      {"corpus:windows-1256-arabic___chromium_windows-1256_with_no_encoding_specified.html", E::Windows1252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const bool in_corpus = c.file.starts_with("corpus:");
    const std::string bytes = in_corpus ? corpus(c.file.substr(7)) : fixture(c.file + ".csv");
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(is_valid_utf8(bytes));
    const std::string decoded = *decode_csv_bytes(bytes);
    EXPECT_EQ(decoded, as(c.decoder, bytes)) << "wanted " << encoding_name(c.decoder);
    // A sample read by its own encoding gives the text Python's codecs wrote it from.
    if (!in_corpus && c.file.ends_with(sample_suffix(c.decoder))) {
      EXPECT_EQ(decoded, fixture(c.file + ".utf8"));
    }
    // Before the Western and Japanese checks the best guess read the file: it
    // still gives what "was" says.
    if (!c.korean_check) {
      EXPECT_EQ(reference_best_guess(bytes), as(c.was.value_or(c.decoder), bytes)) << "the best guess changed";
    }
  }
}

TEST(Text, CorpusFilesDecode) {
  enum class Route { Csv, Plain };
  struct Case {
    std::string name;
    Route route;
    std::optional<LegacyEncoding> encoding;  // the decoder that must have read the file; none: UTF-8
    std::string phrase;                      // text the result must hold (UTF-8)
  };
  const Case cases[] = {
      {"SHIFT_JIS___ude_1.txt", Route::Csv, LegacyEncoding::ShiftJis, "The Project Gutenberg Etext of Rashomon"},
      {"SHIFT_JIS___ude_2.txt", Route::Csv, LegacyEncoding::ShiftJis, "プロジェクトの概要"},
      {"EUC-KR___ude_euc1.txt", Route::Csv, LegacyEncoding::EucKr, "역사적 예수 연구자들은"},
      {"EUC-KR___ude_euc2.txt", Route::Csv, LegacyEncoding::EucKr, "북조선 사람들은"},
      {"Big5___ude_1.txt", Route::Csv, LegacyEncoding::Big5, "維基大典"},
      {"windows-1252___ude_2.txt", Route::Csv, LegacyEncoding::Windows1252, "Stipan Arkadiewitsch"},
      {"testTXT_win-1252.txt", Route::Csv, LegacyEncoding::Windows1252, "a \u201Cwindows\u201D encoding"},
      {"test_latin1.csv", Route::Csv, LegacyEncoding::Windows1252, "4,5,\u00A9"},
      {"UTF-16LE__nobom-utf16le.txt", Route::Csv, LegacyEncoding::Utf16Le, "DateTime,Bid,Ask"},
      {"UTF-16BE__nobom-utf16be.txt", Route::Csv, LegacyEncoding::Utf16Be, "DateTime,Bid,Ask"},
      {"UTF-16__bom-utf-16-le.srt", Route::Csv, std::nullopt, "About 2 months ago I found myself on"},
      {"UTF-16__bom-utf-16-be.srt", Route::Plain, std::nullopt, "About 2 months ago I found myself on"},
      {"test_utf16_little.csv", Route::Csv, std::nullopt, "4,5,\u02A4"},
      {"test_utf16_big.csv", Route::Plain, std::nullopt, "a,b,c"},
      {"test_utf8.csv", Route::Csv, std::nullopt, "4,5,\u02A4"},
      {"utf-8-sig___ude_4.txt", Route::Csv, std::nullopt, "プロジェクトの概要"},
      {"utf-8___ude_russian.txt", Route::Plain, std::nullopt, "В гимназии он не был в числе первых учеников"},
      {"determination.csv", Route::Csv, std::nullopt, ""},
      // Not valid UTF-8, and plain text never guesses: windows-1252.
      {"GB2312___chromium_gb18030_with_no_encoding_specified.html.xml", Route::Plain, LegacyEncoding::Windows1252, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = corpus(c.name);
    const auto decoded = c.route == Route::Csv ? decode_csv_bytes(bytes) : decode_text_bytes(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(is_valid_utf8(*decoded));
    EXPECT_NE(decoded->find(c.phrase), std::string::npos) << c.phrase;
    if (c.encoding) {
      EXPECT_EQ(*decoded, as(*c.encoding, bytes));
    }
    if (!c.encoding && c.phrase.empty()) {
      EXPECT_EQ(*decoded, bytes);
    }
    EXPECT_NE(decoded->substr(0, 3), "\xEF\xBB\xBF") << "the mark leaked into the text";
  }
  EXPECT_EQ(decode_csv_bytes(corpus("test_utf8_bom.csv"))->substr(0, 11), "foo,bar,baz");
}


// Large inputs take the ordered, early-stopping path of the best guess; its
// choice must not differ from scoring every candidate in full.
TEST(Text, CsvBestGuessMatchesFullScoring) {
  // Kanji glued to a half-width katakana: not Japanese by the checks, so
  // the best guess decides (UTF-16BE, ahead of Shift_JIS).
  const std::string sjis = "\x95\x69\x96\xBC\xB1\n";  // 品名ｱ
  const std::string big5 = corpus("Big5___ude_1.txt");
  const std::string halfwidth = fixture("ja_halfwidth.shift_jis.csv");
  const std::string latin = corpus("windows-1252___ude_2.txt");
  const std::string inputs[] = {
      repeated(sjis, 200000),
      repeated(big5, 100000),
      // The first 64 KiB point one way, the whole file another.
      repeated(big5, 70000) + repeated(halfwidth, 200000),
      repeated(halfwidth, 70000) + repeated(big5, 300000),
      repeated(latin, 66000) + repeated(big5, 100000),
      // A tie over the whole file between gb18030 and the readings after it:
      // hanzi of GB2312 rows 0xE4 to 0xE6, kanji of JIS level 2 in Shift_JIS.
      repeated("\xE4\xB8\xE5\xB9,\xE6\xBA\n", 150000),
      // The sample is nearly ASCII, so the text kept while scoring outgrows
      // the room reserved for it and is decoded again.
      repeated("id,value,\xB1\xB1\n", 70000) + repeated(fixture("zh_simplified.gb18030.csv"), 200000),
  };
  for (const auto& bytes : inputs) {
    ASSERT_FALSE(is_valid_utf8(bytes));
    EXPECT_TRUE(*decode_csv_bytes(bytes) == reference_best_guess(bytes)) << bytes.size();
  }
}

// A file that is already the text is handed back without a copy, and a mark
// is cut off in place: a large log file must not take twice its size.
TEST(Text, ValidUtf8IsMovedNotCopied) {
  std::string plain(1 << 20, 'a');
  const char* data = plain.data();
  EXPECT_EQ(decode_text_bytes(std::move(plain))->data(), data);

  std::string csv = "\xEF\xBB\xBF" + std::string(1 << 20, 'b');
  data = csv.data();
  const std::string text = *decode_csv_bytes(std::move(csv));
  EXPECT_EQ(text.data(), data);
  EXPECT_EQ(text.size(), size_t{1} << 20);
}
