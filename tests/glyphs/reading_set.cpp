/*
 * Pairs ImageMagick recipes with the text they show, has the shell run convert on them, and
 * measures how far a reading strays from the drawn text. The small builders return argument
 * strings, which reading_set() combines with the expected text, and draw_sample() turns one entry
 * into an image. The recipe is shell input, so the builders pass the colours, fonts and texts they
 * are given through shell_quoted(). The functions after it judge the reading side: document_text()
 * pulls the text out of a result, character_error_rate() and holds_cjk() assess it. No state is
 * kept between calls.
 */
#include "reading_set.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tessel::glyphs::test {

namespace {

// The Latin faces are given by file path, the CJK ones further down by name; -font accepts both.
constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// fontconfig's names for the faces of the Noto CJK collection.
constexpr const char* kKorean = "Noto-Sans-CJK-KR";
constexpr const char* kJapanese = "Noto-Sans-CJK-JP";
constexpr const char* kChinese = "Noto-Sans-CJK-SC";

// The line breaks belong to the string because -annotate does not wrap. The same constant is both
// drawn and used as the truth, so the two cannot drift apart.
const char* const kEnglishParagraph =
    "Our quarterly report shows steady growth.\n"
    "Customer feedback about delivery improved\n"
    "after we opened a second warehouse near\n"
    "the harbour in March.";
const char* const kKoreanParagraph =
    "오늘은 날씨가 맑고 따뜻합니다.\n"
    "회의는 오후 세 시에 시작합니다.\n"
    "자료를 미리 읽어 주시기 바랍니다.";
const char* const kJapaneseParagraph =
    "今日は天気がとても良いです。\n"
    "会議は午後三時に始まります。\n"
    "資料を事前に読んでください。";
const char* const kChineseParagraph =
    "今天的天气非常好。\n"
    "会议将在下午三点开始。\n"
    "请提前阅读这些资料。";

const char* const kTwoLines = "Quarterly report\nfor the harbour office";
// Japanese words with their English names: more Latin letters than kana.
const char* const kMenu =
    "おちゃ Tea\nスープ Soup\nやさい Greens\nケーキ Cake\nごはん Rice\nメニュー Menu\nランチ Lunch\n"
    "コーヒー Coffee\nサラダ Salad\nジュース Juice\nパン Bread\nさかな Fish\nたまご Eggs\nくだもの Fruit";
// The first entry is the heading and the other three the body. notice() and notice_text() index
// these four entries directly, so both must change with the array.
const char* const kNotice[] = {"EAS TEST", "THIS IS A TEST OF THE NATIONAL", "EMERGENCY ALERT SYSTEM",
                               "THIS IS ONLY A TEST"};

// A canvas of `size` in `background` with `text` in `fill` at (x, y), the
// baseline of the first line.
std::string canvas(const std::string& size, const std::string& background, const std::string& font, int points,
                   const std::string& fill, int x, int y, const std::string& text) {
  // convert works through its arguments in order: -size has to precede the xc: canvas, and font,
  // point size and fill have to precede the -annotate they apply to. These settings stay in force
  // afterwards, so callers can append further options to the returned string.
  return "-size " + size + " " + shell_quoted("xc:" + background) + " -font " + shell_quoted(font) + " -pointsize " +
         std::to_string(points) + " -fill " + shell_quoted(fill) + " -annotate +" + std::to_string(x) + "+" +
         std::to_string(y) + " " + shell_quoted(text);
}

std::string paragraph(const std::string& font, const std::string& text) {
  return canvas("1000x420", "white", font, 40, "black", 40, 80, text);
}

std::string english_page() { return canvas("1200x500", "white", kSans, 36, "black", 40, 80, kEnglishParagraph); }

// Three panels: white on blue, black on amber, white on green.
std::string panels() {
  // Each -fill colours what follows it, a rectangle or a label, until the next one. The two upper
  // labels share the baseline 95, which is why the sample's truth puts them on one line.
  return "-size 1000x300 xc:white -fill '#1565c0' -draw 'rectangle 20,20 480,140' -fill '#ffb300' "
         "-draw 'rectangle 520,20 980,140' -fill '#2e7d32' -draw 'rectangle 20,160 980,280' -font " +
         shell_quoted(kSans) +
         " -pointsize 32 -fill white -annotate +50+95 'Download report' -fill black -annotate +550+95 'Cancel order' "
         "-fill white -annotate +50+235 'Your changes have been saved'";
}

// `text` in `font` at `points` drawn at (x, y) over what `recipe` drew.
std::string over(const std::string& recipe, const std::string& font, int points, int x, int y,
                 const std::string& text) {
  // Sets no fill, so the text takes the colour `recipe` left in force.
  return recipe + " -font " + shell_quoted(font) + " -pointsize " + std::to_string(points) + " -annotate +" +
         std::to_string(x) + "+" + std::to_string(y) + " " + shell_quoted(text);
}

// Two lines of English at `points`, on a canvas that just holds them.
std::string english_at(int points) {
  // Both sizes grow with the point size: 16 points give 208 x 74, 160 points give 2080 x 564. The
  // height multiplies before it divides, since 34 / 10 alone would be cut to 3.
  const int width = points * 13;
  const int height = points * 34 / 10 + 20;
  return canvas(std::to_string(width) + "x" + std::to_string(height), "white", kSans, points, "black", points / 2,
                points + 10, kTwoLines);
}

// A notice in capitals as a camera or a scanner gives it: a 2000 x 1850
// page, empty in its top half, a heading of `heading` points and three lines
// of `body` points below it.
std::string notice(const char* font, int heading, int body) {
  std::string recipe = "-size 2000x1850 xc:white -fill black";
  recipe = over(recipe, font, heading, 350, 1150, kNotice[0]);
  // Baselines fall at 1330, 1480 and 1630, below the heading's 1150 and inside the 1850 pixel
  // page.
  for (int line = 1; line < 4; ++line) recipe = over(recipe, font, body, 150, 1180 + 150 * line, kNotice[line]);
  return recipe + " -quality 85";
}

// Must list the lines in the order notice() draws them from top to bottom, as it is the truth for
// those pages.
std::string notice_text() {
  return std::string(kNotice[0]) + "\n" + kNotice[1] + "\n" + kNotice[2] + "\n" + kNotice[3];
}

}  // namespace

std::vector<Sample> reading_set() {
  // The wide gaps are only drawn; the truth has single spaces. The difference costs nothing
  // because character_error_rate() drops white space.
  const std::string ui_ko = "파일   편집   보기   도움말";
  // Fields follow the order of Sample's members. Give a new entry its own name, because
  // reading_sample() returns the first match. Entries marked "no language" leave the language
  // empty, several of them reusing an earlier recipe. The fixed -seed of the noisy page keeps its
  // noise repeatable, and its white background fills the corners that the rotation opens.
  return {
      {"en line", "en-US", "eng", "The quick brown fox jumps",
       canvas("1000x160", "white", kSans, 48, "black", 24, 100, "The quick brown fox jumps"), "png"},
      {"en paragraph", "en-US", "eng", kEnglishParagraph, english_page(), "png"},
      {"ko line", "ko-KR", "kor", "한국어 문서", canvas("900x160", "white", kKorean, 56, "black", 28, 98, "한국어 문서"),
       "png"},
      {"ko paragraph", "ko-KR", "kor", kKoreanParagraph, paragraph(kKorean, kKoreanParagraph), "png"},
      {"ja line", "ja-JP", "jpn", "東京駅から電車で行きます",
       canvas("1000x200", "white", kJapanese, 56, "black", 28, 120, "東京駅から電車で行きます"), "png"},
      {"ja paragraph", "ja-JP", "jpn", kJapaneseParagraph, paragraph(kJapanese, kJapaneseParagraph), "png"},
      {"zh-Hans line", "zh-Hans", "chi_sim", "简体中文的文件很好",
       canvas("1000x200", "white", kChinese, 56, "black", 28, 120, "简体中文的文件很好"), "png"},
      {"zh-Hans paragraph", "zh-Hans", "chi_sim", kChineseParagraph, paragraph(kChinese, kChineseParagraph), "png"},
      {"ko menu 16 px", "ko-KR", "kor", "파일 편집 보기 도움말", canvas("600x40", "white", kKorean, 16, "black", 10, 26, ui_ko),
       "png"},
      {"en menu 16 px", "en-US", "eng", "File Edit View Window Help",
       canvas("520x40", "#f0f0f0", kSans, 16, "black", 10, 26, "File    Edit    View    Window    Help"), "png"},
      {"white on dark", "en-US", "eng", "Settings saved successfully\nRestart the app to apply changes",
       canvas("900x200", "#1e1e1e", kSans, 40, "white", 30, 80, "Settings saved successfully") +
           " -pointsize 28 -fill '#cccccc' -annotate +30+150 'Restart the app to apply changes'",
       "png"},
      {"coloured panels", "en-US", "eng", "Download report Cancel order\nYour changes have been saved", panels(), "png"},
      {"noisy slanted jpeg", "en-US", "eng", kEnglishParagraph,
       english_page() + " -seed 7 -attenuate 1.5 +noise Gaussian -background white -rotate 2 -quality 35", "jpeg"},
      {"upside-down page", "en-US", "eng", kEnglishParagraph, english_page() + " -rotate 180", "png"},
      {"page turned 90", "en-US", "eng", kEnglishParagraph, english_page() + " -rotate 90", "png"},
      {"ko paragraph, no language", "", "kor", kKoreanParagraph, paragraph(kKorean, kKoreanParagraph), "png"},
      {"ja paragraph, no language", "", "jpn", kJapaneseParagraph, paragraph(kJapanese, kJapaneseParagraph), "png"},
      {"ko line, no language", "", "kor", "한국어 문서",
       canvas("900x160", "white", kKorean, 56, "black", 28, 98, "한국어 문서"), "png"},
      {"en paragraph, no language", "", "eng", kEnglishParagraph, english_page(), "png"},
      {"zh-Hans paragraph, no language", "", "chi_sim", kChineseParagraph, paragraph(kChinese, kChineseParagraph),
       "png"},
      {"ja line, no language", "", "jpn", "東京駅から電車で行きます",
       canvas("1000x200", "white", kJapanese, 56, "black", 28, 120, "東京駅から電車で行きます"), "png"},
      {"zh-Hans line, no language", "", "chi_sim", "简体中文的文件很好",
       canvas("1000x200", "white", kChinese, 56, "black", 28, 120, "简体中文的文件很好"), "png"},
      // Sure of Japanese (1.51), read mostly Latin letters in Japanese data.
      {"ja menu with English, no language", "", "jpn", kMenu,
       canvas("580x932", "white", kJapanese, 40, "black", 60, 100, kMenu), "png"},
      {"en 16 px, no language", "", "eng", kTwoLines, english_at(16), "png"},
      {"en 40 px, no language", "", "eng", kTwoLines, english_at(40), "png"},
      {"en 100 px, no language", "", "eng", kTwoLines, english_at(100), "png"},
      {"en 160 px, no language", "", "eng", kTwoLines, english_at(160), "png"},
      // The script detection calls this one Japanese (confidence 0.20) and
      // upside down (0.25); Japanese data read it "EAS 「EST".
      {"sparse capitals, no language", "", "eng", notice_text(), notice(kMono, 160, 70), "jpeg"},
      {"sparse capitals halved, no language", "", "eng", notice_text(), notice(kMono, 160, 70) + " -resize 50%",
       "jpeg"},
      {"sparse capitals 140, no language", "", "eng", notice_text(), notice(kMono, 140, 60), "jpeg"},
      {"sparse capitals sans, no language", "", "eng", notice_text(), notice(kSans, 150, 68), "jpeg"},
      {"white space over half, no language", "", "eng", kEnglishParagraph,
       canvas("1800x2200", "white", kMono, 36, "black", 60, 1700, kEnglishParagraph), "png"},
      {"mixed heading sizes, no language", "", "eng", std::string("ANNUAL REVIEW\nSales and Staff\n") + kEnglishParagraph,
       over(over(over("-size 1600x1100 xc:white -fill black", kMono, 120, 60, 170, "ANNUAL REVIEW"), kMono, 72, 60, 330,
                 "Sales and Staff"),
            kMono, 40, 60, 450, kEnglishParagraph),
       "png"},
  };
}

Sample reading_sample(std::string_view name) {
  for (Sample& sample : reading_set()) {
    // Returns a copy, since the vector holding the sample ends with this call. Each lookup builds
    // the whole list of recipes but draws nothing.
    if (sample.name == name) return sample;
  }
  throw std::out_of_range("no sample named " + std::string(name));
}

bool draw_sample(const Sample& sample, const std::filesystem::path& file) {
  // The recipe goes in as it is, because its parts are already quoted and quoting it again would
  // make it a single argument. The "png:" or "jpeg:" prefix selects the encoder whatever the
  // file's extension.
  const std::string command =
      "/usr/bin/convert " + sample.recipe + " " + shell_quoted(sample.format + ":" + file.string());
  // Waits for convert to finish. A shell that could not be started and a non-zero exit status both
  // give false.
  return std::system(command.c_str()) == 0;
}

std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  // Within single quotes the shell takes everything literally, line breaks included, except the
  // single quote itself. That one closes the string, adds an escaped quote and opens it again:
  // it's becomes 'it'\''s'. Empty text becomes '', which still counts as an argument.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

namespace {

std::u32string without_space(std::string_view text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::u32string out;
  // moveIndex32 steps by code point, so a character stored as a surrogate pair counts once.
  for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
    const UChar32 c = unicode.char32At(i);
    // Uses the Unicode white space property, so line breaks and the ideographic space are dropped
    // too.
    if (!u_isUWhiteSpace(c)) out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace

double character_error_rate(std::string_view truth, std::string_view read) {
  const std::u32string a = without_space(truth);
  const std::u32string b = without_space(read);
  // Levenshtein distance, one row at a time.
  std::vector<std::size_t> row(b.size() + 1);
  // Turning an empty truth into the first j characters read takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the single row has already overwritten by the
    // time it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three choices are a truth character missed, an extra character read, and a match or
      // substitution. row[j] on the right still belongs to the previous row, while row[j - 1] is
      // already from this one.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  // Truth "TEST" read as "TES T!" needs one edit over four characters, 0.25. The rate can exceed 1
  // when much extra text is read. An empty truth divides by 1, so the result is then the number of
  // characters read.
  return static_cast<double>(row[b.size()]) / static_cast<double>(std::max<std::size_t>(a.size(), 1));
}

bool holds_cjk(std::string_view text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
    const UChar32 c = unicode.char32At(i);
    // Reset for each character, because ICU functions do nothing when handed a status that already
    // reports a failure.
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    const UBlockCode block = ublock_getCode(c);
    // The script alone would miss signs such as 「 and the full-width !, which Unicode assigns to
    // the Common script, so their blocks are tested as well.
    if (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_HANGUL ||
        script == USCRIPT_BOPOMOFO || block == UBLOCK_CJK_SYMBOLS_AND_PUNCTUATION ||
        block == UBLOCK_HALFWIDTH_AND_FULLWIDTH_FORMS) {
      return true;
    }
  }
  return false;
}

std::string document_text(const std::string& document) {
  // With exceptions turned off, malformed input gives a discarded value, which is not an object
  // and so ends in the empty result below.
  const nlohmann::json doc = nlohmann::json::parse(document, nullptr, false);
  // contains() has to come before the lookup: operator[] on a const object must not be given a
  // missing key.
  if (!doc.is_object() || !doc.contains("lines") || !doc["lines"].is_array()) return {};
  std::string text;
  for (const nlohmann::json& line : doc["lines"]) {
    // Entries without a string "t" are skipped and the rest kept. Each text ends in a line break,
    // the last one too.
    if (line.contains("t") && line["t"].is_string()) text += line["t"].get<std::string>() + "\n";
  }
  return text;
}

}  // namespace tessel::glyphs::test
