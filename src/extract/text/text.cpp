#include "extract/text/text.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "ascii.hpp"
#include "platform/encoding.hpp"
#include "utf8.hpp"

namespace tessel {
namespace {

// The 700 Hangul syllables most frequent in Korean text; a file decoded as
// EUC-KR that is mostly made of them is taken as Korean without scoring.
constexpr std::string_view kCommonSyllables =
    "이다는의에한로을하가서기은대지고사어으국를인도시년과적수자정구제있부리학교전나일주되해스장역경라었화"
    "들원아중만공상계와며성관문동등여그보개선유식용세비영민위조명회했게터산분치연소면방반거통된울미발음생"
    "업재행법월단진육체간드러운우포피종요것였양르할차무당강모신데실작커후오마심프현료물내트따병표설특남외"
    "초야점같른력각타축건권함본또술형출안천립많때준려두류별더래바예록카급입호평금매태근능임크향불추최레목"
    "환결약파독루및군노까합말북속않광배석론열격니직히처았언품판컴퓨달험증키받악활령규곳철디련접질편알존람"
    "높메족든확집청복습량늘없감변헌승저졌필던율총토난새항채택럽져골쓰버팀름측순페코란쟁네박송림탄올날범번"
    "린칙참션볼베줄퍼브온창책투견백맞뒤균쳐황패글겨절색쪽농랑담티플효누억객칭넘픽왔득너뜻워께징률왕써갈찰"
    "얻협밀낮탐츠획례앙암벌돌탈테랜념램충큰났검논망혁취응착친밖삼층융잡될완곡궁즈김락갖휘폐킥극널걸넓컵애"
    "살럼블침클못맥훈탕꾸케머앞움길찾먹링센떤므막롯텔잔맹빈잠폭닌런털엔혼봉빌옮손슬잘찬허륙팅몇숙압킨템좌"
    "뿐염좋떻풍즉렸빠겼핵촉갔놓느잉웨넷끝희켰덕첫틴볶익윤욱켜먼녹턴잇춘씨팔째퇴긴흐둘낸홍힘괄둔흔흥몰맛풋"
    "휴척릴맡톤렵슈헤렇괴섭쇄혹씩끼콩뉴캐넣섰릉웃뀌렌븐쳤몽밍벨즘벽떨엄섬냉콘돈옥액읍혈떠묘옛헐눈텍숫덜킹"
    "렀붙략귀뉘쿠겪촌녀쓴읽푸틀밝앗랐웠싸값롭뉜갑왜졸랫콜셈킬잎혀룬혜곤슷텐욕랍컨릭큼홈칼얼듬헬셀끌엑님델"
    "폴놀십몸칠짓짧춰셔빛좁촬낱삶땅붕맺엇힌빼낙됨썼멘궐죄핑즐돕핸윈뢰짐룹멸탁겸답뤄싱봄켓굴춤롤곽죽흑쇼냈"
    "닥낳핀혔섞샤멀꽃흡듣쉬폰뜨쿨굽뛰옐곧맨됐벗돼빚섯늦컬꼽풀칸밤꺼멈팬앤즌튜낼짜깔렬낀눌깊뚜싼찍빨젠뽑톨";

constexpr char32_t kFirstSyllable = 0xAC00;
constexpr char32_t kLastSyllable = 0xD7A3;

struct SyllableSet {
  std::array<uint64_t, (kLastSyllable - kFirstSyllable + 64) / 64> bits{};
  size_t count = 0;

  constexpr bool contains(char32_t cp) const {
    const char32_t i = cp - kFirstSyllable;
    return (bits[i / 64] >> (i % 64)) & 1;
  }
};

// Every syllable is three UTF-8 bytes.
constexpr SyllableSet make_common_syllables() {
  SyllableSet set;
  for (size_t i = 0; i + 3 <= kCommonSyllables.size(); i += 3) {
    const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(kCommonSyllables[i + k])); };
    const char32_t cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    const char32_t index = cp - kFirstSyllable;
    if (cp < kFirstSyllable || cp > kLastSyllable || set.contains(cp)) return SyllableSet{};
    set.bits[index / 64] |= uint64_t{1} << (index % 64);
    ++set.count;
  }
  return set;
}
constexpr SyllableSet kCommon = make_common_syllables();
static_assert(kCommon.count == 700 && kCommonSyllables.size() == 2100, "the list holds 700 distinct syllables");

constexpr int code_point_score(char32_t cp) {
  if (cp == kReplacementChar) return -20;
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D ? 1 : -10;
  if (cp < 0x7F) return 1;
  if (cp >= 0xFF61 && cp <= 0xFF9F) return -2;
  if ((cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFFEF)) return 2;
  return 0;
}

bool has_prefix(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

constexpr std::string_view kUtf8Mark{"\xEF\xBB\xBF", 3};
constexpr std::string_view kUtf16LeMark{"\xFF\xFE", 2};
constexpr std::string_view kUtf16BeMark{"\xFE\xFF", 2};

bool has_utf32_mark(std::string_view bytes) {
  return has_prefix(bytes, std::string_view("\xFF\xFE\x00\x00", 4)) ||
         has_prefix(bytes, std::string_view("\x00\x00\xFE\xFF", 4));
}

std::string decode_whole(LegacyEncoding encoding, std::string_view bytes) {
  return decode_legacy(encoding, bytes).text;
}

// When the size of the text is known already: one pass, one allocation.
std::string decode_sized(LegacyEncoding encoding, std::string_view bytes, size_t utf8_bytes) {
  std::string text;
  text.reserve(utf8_bytes);
  decode_legacy_append(encoding, bytes, text);
  return text;
}

// Feeds the code points of `bytes` read as UTF-8 (U+FFFD per maximal invalid
// subpart) to a sink, in the same blocks the legacy decoders use.
void decode_utf8_lossy_to(std::string_view bytes, CodePointSink& sink) {
  constexpr size_t kBlock = 2048;
  std::array<char32_t, kBlock> block;
  size_t pos = 0;
  bool malformed = false;
  while (pos < bytes.size()) {
    size_t used = 0;
    for (; pos < bytes.size() && used < kBlock; ++used) {
      const auto byte = static_cast<unsigned char>(bytes[pos]);
      if (byte < 0x80) {
        block[used] = byte;
        ++pos;
        continue;
      }
      const Utf8Step step = decode_utf8_step(bytes, pos);
      block[used] = step.code_point;
      malformed = malformed || !step.valid;
      pos += step.length;
    }
    if (!sink.take({std::span(block.data(), used), pos, malformed})) return;
  }
}

constexpr std::array<int8_t, 128> make_ascii_scores() {
  std::array<int8_t, 128> scores{};
  for (char32_t cp = 0; cp < 128; ++cp) scores[cp] = static_cast<int8_t>(code_point_score(cp));
  return scores;
}
constexpr std::array<int8_t, 128> kAsciiScores = make_ascii_scores();

// Sums code-point scores and the size of the text in UTF-8. With a score to
// reach, it stops as soon as the rest of the input cannot get there: no code
// point scores more than the bytes it was decoded from, so `score + bytes
// left` bounds the final score. It can keep the text as well, within a
// capacity reserved up front; a text that would outgrow it is dropped (and
// decoded again later at its exact size) rather than reallocated.
class Scorer final : public CodePointSink {
 public:
  Scorer(size_t total_bytes, std::optional<int64_t> must_reach) : total_(total_bytes), must_reach_(must_reach) {}

  void keep_text(size_t capacity) {
    text_.reserve(capacity);
    keeping_ = true;
  }

  bool take(const CodePointBlock& block) override {
    size_t bytes = 0;
    for (char32_t cp : block.code_points) {
      if (cp < 0x80) {
        score_ += kAsciiScores[cp];
        bytes += 1;
        continue;
      }
      score_ += code_point_score(cp);
      bytes += 2 + (cp >= 0x800) + (cp >= 0x10000);
    }
    utf8_bytes_ += bytes;
    if (keeping_) keep(block, bytes);
    const auto left = static_cast<int64_t>(total_ - block.bytes_done);
    if (must_reach_ && score_ + left < *must_reach_) {
      hopeless_ = true;
      return false;
    }
    return true;
  }
  int64_t score() const { return score_; }
  bool hopeless() const { return hopeless_; }
  // Size of the text in UTF-8, once the whole input was taken.
  size_t utf8_bytes() const { return utf8_bytes_; }
  // The kept text, if it fitted.
  std::optional<std::string> text() && {
    if (!keeping_) return std::nullopt;
    return std::move(text_);
  }

 private:
  void keep(const CodePointBlock& block, size_t bytes) {
    if (text_.capacity() - text_.size() < bytes) {
      keeping_ = false;
      std::string().swap(text_);
      return;
    }
    append_utf8_block(text_, block.code_points);
  }

  size_t total_;
  std::optional<int64_t> must_reach_;
  int64_t score_ = 0;
  size_t utf8_bytes_ = 0;
  bool hopeless_ = false;
  bool keeping_ = false;
  std::string text_;
};

// UTF-8 with each invalid sequence replaced, allocated at its exact size.
std::string lossy_utf8(std::string_view bytes) {
  Scorer sizer(bytes.size(), std::nullopt);
  decode_utf8_lossy_to(bytes, sizer);
  std::string text;
  text.reserve(sizer.utf8_bytes());
  append_utf8_lossy(text, bytes);
  return text;
}

// Valid UTF-8 after `skip` bytes: the buffer itself, moved, with the first
// bytes cut off in place. Invalid: a lossy copy.
std::string utf8_from_owned(std::string bytes, size_t skip) {
  const std::string_view rest = std::string_view(bytes).substr(skip);
  if (!is_valid_utf8(rest)) return lossy_utf8(rest);
  bytes.erase(0, skip);
  return bytes;
}

// Counts the non-ASCII code points of one decoding for a script check, and
// stops at the first malformed sequence, which rules the encoding out.
// `Script` counts what its check looks at in count(cp) and judges in passes().
template <class Script>
class ScriptCounter final : public CodePointSink {
 public:
  bool take(const CodePointBlock& block) override {
    if (block.malformed) return false;
    any_ = any_ || !block.code_points.empty();
    utf8_bytes_ += utf8_size(block.code_points);
    for (char32_t cp : block.code_points) {
      if (cp < 0x80) continue;
      ++non_ascii_;
      script_.count(cp);
    }
    return true;
  }
  bool passes() const { return any_ && script_.passes(non_ascii_); }
  size_t utf8_bytes() const { return utf8_bytes_; }

 private:
  Script script_;
  bool any_ = false;
  size_t utf8_bytes_ = 0;
  uint64_t non_ascii_ = 0;
};

// The UTF-8 size of the text when the bytes decode without a malformed
// sequence and pass the script's check.
template <class Script>
std::optional<size_t> checked_text_size(LegacyEncoding encoding, std::string_view bytes) {
  ScriptCounter<Script> counter;
  if (decode_legacy_to(encoding, bytes, counter)) return std::nullopt;
  if (!counter.passes()) return std::nullopt;
  return counter.utf8_bytes();
}

// Korean: at least six Hangul syllables, most non-ASCII code points Hangul,
// most of the syllables common ones.
class KoreanScript {
 public:
  void count(char32_t cp) {
    if (cp < kFirstSyllable || cp > kLastSyllable) return;
    ++hangul_;
    if (kCommon.contains(cp)) ++common_;
  }
  bool passes(uint64_t non_ascii) const {
    if (hangul_ < 6) return false;
    const double hangul = static_cast<double>(hangul_);
    return hangul / static_cast<double>(non_ascii) >= 0.8 && static_cast<double>(common_) / hangul >= 0.75;
  }

 private:
  uint64_t hangul_ = 0;
  uint64_t common_ = 0;
};

// ---- Western European text -------------------------------------------------
//
// In a windows-1252 file the bytes above 0x7F are accented letters inside
// words of ASCII letters ("M\xFCller", "N\xFA\xF1ez") and typographic
// punctuation between words; in the double-byte encodings they come in
// pairs and runs, and in UTF-16 without zero bytes nothing separates words.
// Thresholds, from the corpus and the samples of tests/test_text.cpp: every
// Western sample scores 1.0 on both shares and 0.12 or more on separators;
// Japanese reaches 0.86 on shape but at most 0.81 on letters; Chinese,
// Korean, Hebrew, Arabic and Cyrillic at most 0.48 on shape; UTF-16 reaches
// 1.0 on both shares but has no separators (a UTF-16 file whose ASCII gave
// 5 percent of separators would have as many zero bytes, and was read as
// UTF-16 before this).
constexpr double kMinWesternShape = 0.8;
constexpr double kMinWesternLetters = 0.95;
constexpr double kMinSeparators = 0.05;

// Letters of the Western languages in windows-1252.
constexpr bool is_western_letter(unsigned char byte) {
  if (byte >= 0xC0) return byte != 0xD7 && byte != 0xF7;  // not the signs for times and division
  switch (byte) {
    case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:  // Š Œ Ž š œ ž Ÿ
    case 0xAA: case 0xBA:  // ª º
      return true;
    default:
      return false;
  }
}

// Typographic punctuation and the signs of Western text in windows-1252:
// € ‚ „ … ‹ ‘ ’ “ ” • – — › no-break space ¡ £ § © « ® ° ´ · » ¿.
constexpr bool is_western_punctuation(unsigned char byte) {
  switch (byte) {
    case 0x80: case 0x82: case 0x84: case 0x85: case 0x8B: case 0x91: case 0x92: case 0x93: case 0x94:
    case 0x95: case 0x96: case 0x97: case 0x9B: case 0xA0: case 0xA1: case 0xA3: case 0xA7: case 0xA9:
    case 0xAB: case 0xAE: case 0xB0: case 0xB4: case 0xB7: case 0xBB: case 0xBF:
      return true;
    default:
      return false;
  }
}

constexpr bool is_field_separator(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
}

// Whether the bytes read as windows-1252 look like Western text: most bytes
// above 0x7F stand in runs of at most three that touch an ASCII letter (or
// are one punctuation mark), nearly all of them read as Western letters or
// punctuation, and ASCII separators break the text into words and fields.
bool looks_western(std::string_view bytes) {
  constexpr size_t kMaxRun = 3;
  size_t high = 0;
  size_t shaped = 0;
  size_t western = 0;
  size_t separators = 0;
  const auto byte_at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  size_t i = 0;
  while (i < bytes.size()) {
    if (byte_at(i) < 0x80) {
      separators += is_field_separator(bytes[i]);
      ++i;
      continue;
    }
    const size_t start = i;
    for (; i < bytes.size() && byte_at(i) >= 0x80; ++i) {
      western += is_western_letter(byte_at(i)) || is_western_punctuation(byte_at(i));
    }
    const size_t run = i - start;
    high += run;
    const bool touches_letter =
        (start > 0 && is_ascii_alpha(bytes[start - 1])) || (i < bytes.size() && is_ascii_alpha(bytes[i]));
    if ((run <= kMaxRun && touches_letter) || (run == 1 && is_western_punctuation(byte_at(start)))) shaped += run;
  }
  if (high == 0) return false;
  const auto share = [](size_t part, size_t whole) { return static_cast<double>(part) / static_cast<double>(whole); };
  return share(shaped, high) >= kMinWesternShape && share(western, high) >= kMinWesternLetters &&
         share(separators, bytes.size()) >= kMinSeparators;
}

// ---- Japanese text ---------------------------------------------------------
//
// Japanese writes kana between its kanji; Chinese and Korean have none.
// Read as Shift_JIS, Chinese and Korean double-byte text turns into
// half-width katakana, so those count towards the share only while they are
// not more than the full-width kana. Japanese samples have 0.58 or more;
// the Shift_JIS reading of Chinese and Korean samples without a malformed
// sequence has no full-width kana at all.
constexpr double kMinKanaShare = 0.3;
constexpr uint64_t kMinFullWidthKana = 2;

class JapaneseScript {
 public:
  void count(char32_t cp) {
    if (cp >= 0x3040 && cp <= 0x30FF) ++full_width_;
    if (cp >= 0xFF61 && cp <= 0xFF9F) ++half_width_;
  }
  bool passes(uint64_t non_ascii) const {
    if (full_width_ < kMinFullWidthKana || half_width_ > full_width_) return false;
    return static_cast<double>(full_width_ + half_width_) / static_cast<double>(non_ascii) >= kMinKanaShare;
  }

 private:
  uint64_t full_width_ = 0;
  uint64_t half_width_ = 0;
};

// Kanji with few or no kana (names and addresses) have no kana to count, and
// their double-byte characters read as gb18030 too, where they score the
// same. The lead bytes tell them apart. Shift_JIS puts its signs, kana and
// common kanji (all of JIS level 1, the start of level 2) at lead bytes 0x81
// to 0x9F. GB2312, Big5 and KS X 1001 use no byte from 0x81 to 0xA0: read as
// Shift_JIS, their double-byte characters lead with 0xE0 and above, and
// their bytes 0xA1 to 0xDF turn into half-width katakana between those. Only
// the GBK and UHC extensions (traditional hanzi written in GBK, rare Hangul
// syllables) lead with 0x81 to 0xA0, and the ordinary characters beside them
// leave half-width katakana glued to them; Japanese writes half-width
// katakana as words of their own (a reading in its own field, or inside
// full-width brackets). Measured on generated files (samples of each in
// tools/make_text_fixtures.py): rows of Japanese names and addresses
// (mecab-ipadic names and places, weighted by frequency) have 0.77 or more
// of their double-byte characters at 0x81 to 0x9F, 0.996 over all, and all
// pass; simplified Chinese names and places (jieba) have 0.003 over all, and
// none passes; of traditional Chinese in GBK, 0.2 to 0.5 percent of files
// of one word or one row pass (words of extension characters alone), none
// from three rows on.
constexpr double kMinLowLeadShare = 0.7;
// Kana or kanji, not only signs: row 0x81 holds the full-width punctuation,
// which a few rare Hangul syllables of UHC also read as.
constexpr uint64_t kMinLetters = 2;

// What the lead-byte test counts in a Shift_JIS reading without a malformed
// sequence.
struct ShiftJisLeads {
  uint64_t double_byte = 0;
  uint64_t low_lead = 0;  // lead byte 0x81 to 0x9F
  uint64_t letters = 0;   // lead byte 0x82 to 0x9F: kana, kanji and the other letters
  bool glued_half_width = false;  // half-width katakana next to a double-byte character outside row 0x81
};

// Walks the characters of bytes that decode as Shift_JIS without a malformed
// sequence: a lead byte (0x81 to 0x9F, 0xE0 to 0xFC) and its trail byte make
// one character, every other byte is one.
ShiftJisLeads count_shift_jis_leads(std::string_view bytes) {
  enum class Kind { Other, HalfWidth, Punctuation, DoubleByte };
  ShiftJisLeads leads;
  Kind previous = Kind::Other;
  size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    Kind kind = Kind::Other;
    if (byte >= 0xA1 && byte <= 0xDF) {
      kind = Kind::HalfWidth;
      i += 1;
    } else if ((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) {
      kind = byte == 0x81 ? Kind::Punctuation : Kind::DoubleByte;
      ++leads.double_byte;
      leads.low_lead += byte <= 0x9F;
      leads.letters += byte >= 0x82 && byte <= 0x9F;
      i += 2;
    } else {
      i += 1;
    }
    if ((kind == Kind::HalfWidth && previous == Kind::DoubleByte) ||
        (kind == Kind::DoubleByte && previous == Kind::HalfWidth)) {
      leads.glued_half_width = true;
    }
    previous = kind;
  }
  return leads;
}

bool japanese_lead_bytes(std::string_view bytes) {
  const ShiftJisLeads leads = count_shift_jis_leads(bytes);
  if (leads.letters < kMinLetters || leads.glued_half_width) return false;
  return static_cast<double>(leads.low_lead) / static_cast<double>(leads.double_byte) >= kMinLowLeadShare;
}

// The UTF-8 size of the Shift_JIS text when the bytes decode without a
// malformed sequence and carry kana, or kanji at Shift_JIS's lead bytes.
std::optional<size_t> japanese_text_size(std::string_view bytes) {
  ScriptCounter<JapaneseScript> counter;
  if (decode_legacy_to(LegacyEncoding::ShiftJis, bytes, counter)) return std::nullopt;
  if (!counter.passes() && !japanese_lead_bytes(bytes)) return std::nullopt;
  return counter.utf8_bytes();
}

// Best-guess candidates in their order of precedence; index 0 is UTF-8.
constexpr std::array<LegacyEncoding, 7> kLegacyCandidates = {
    LegacyEncoding::Utf16Le, LegacyEncoding::Utf16Be, LegacyEncoding::Gb18030,    LegacyEncoding::ShiftJis,
    LegacyEncoding::Big5,    LegacyEncoding::EucKr,   LegacyEncoding::Windows1252};
constexpr size_t kCandidateCount = kLegacyCandidates.size() + 1;

void decode_candidate_to(size_t candidate, std::string_view bytes, CodePointSink& sink) {
  if (candidate == 0) {
    decode_utf8_lossy_to(bytes, sink);
    return;
  }
  decode_legacy_to(kLegacyCandidates[candidate - 1], bytes, sink);
}

// The text of a candidate whose UTF-8 size is known from its scoring,
// allocated once at that size.
std::string decode_candidate(size_t candidate, std::string_view bytes, size_t utf8_bytes) {
  if (candidate != 0) return decode_sized(kLegacyCandidates[candidate - 1], bytes, utf8_bytes);
  std::string text;
  text.reserve(utf8_bytes);
  append_utf8_lossy(text, bytes);
  return text;
}

struct SampleScores {
  std::array<int64_t, kCandidateCount> scores{};
  std::array<size_t, kCandidateCount> utf8_bytes{};
  std::array<size_t, kCandidateCount> order{};  // best first, ties in precedence order
};

SampleScores score_sample(std::string_view sample) {
  SampleScores out;
  for (size_t i = 0; i < kCandidateCount; ++i) {
    Scorer scorer(sample.size(), std::nullopt);
    decode_candidate_to(i, sample, scorer);
    out.scores[i] = scorer.score();
    out.utf8_bytes[i] = scorer.utf8_bytes();
    out.order[i] = i;
  }
  std::stable_sort(out.order.begin(), out.order.end(),
                   [&](size_t a, size_t b) { return out.scores[a] > out.scores[b]; });
  return out;
}

// Scores computed on a prefix decide the order in which the whole input is
// scored: once the likely winner has its full score, the other candidates
// usually fall out after a few blocks, and the likely winner keeps its text
// while it is scored. The choice is the same as scoring every candidate in
// precedence order. At most one decoded text is held at a time.
constexpr size_t kSampleBytes = 64 * 1024;

std::string best_guess(std::string_view bytes) {
  const std::string_view sample = bytes.substr(0, kSampleBytes);
  const SampleScores sampled = score_sample(sample);
  const size_t likely = sampled.order[0];
  if (sample.size() == bytes.size()) return decode_candidate(likely, bytes, sampled.utf8_bytes[likely]);

  Scorer first(bytes.size(), std::nullopt);
  // Room for the text: its size scaled from the sample, with a margin.
  const double per_byte = static_cast<double>(sampled.utf8_bytes[likely]) / static_cast<double>(sample.size());
  first.keep_text(static_cast<size_t>(per_byte * 1.02 * static_cast<double>(bytes.size())) + 4096);
  decode_candidate_to(likely, bytes, first);
  size_t best = likely;
  size_t best_utf8_bytes = first.utf8_bytes();
  int64_t best_score = first.score();
  std::optional<std::string> best_text = std::move(first).text();
  for (size_t k = 1; k < kCandidateCount; ++k) {
    const size_t candidate = sampled.order[k];
    // An earlier candidate wins a tie, a later one must score strictly higher.
    Scorer scorer(bytes.size(), candidate < best ? best_score : best_score + 1);
    decode_candidate_to(candidate, bytes, scorer);
    if (scorer.hopeless()) continue;
    best = candidate;
    best_utf8_bytes = scorer.utf8_bytes();
    best_score = scorer.score();
    best_text.reset();
  }
  if (best_text) return std::move(*best_text);
  return decode_candidate(best, bytes, best_utf8_bytes);
}

enum class Utf16Order { Little, Big };

// UTF-16 without a mark: zero bytes make at least 5 percent of the first
// 1024 bytes; more zeros at odd offsets means little-endian.
std::optional<Utf16Order> sniff_utf16(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const size_t looked = std::min<size_t>(bytes.size(), 1024) & ~size_t{1};
  size_t even = 0;
  size_t odd = 0;
  for (size_t i = 0; i < looked; i += 2) {
    even += bytes[i] == '\0';
    odd += bytes[i + 1] == '\0';
  }
  // (even + odd) / looked >= 0.05, in integers.
  if ((even + odd) * 20 < looked) return std::nullopt;
  return odd >= even ? Utf16Order::Little : Utf16Order::Big;
}

}  // namespace

std::optional<std::string> decode_text_bytes(std::string bytes) {
  const std::string_view view = bytes;
  if (has_utf32_mark(view)) return std::nullopt;
  if (has_prefix(view, kUtf16LeMark)) return decode_whole(LegacyEncoding::Utf16Le, view.substr(2));
  if (has_prefix(view, kUtf16BeMark)) return decode_whole(LegacyEncoding::Utf16Be, view.substr(2));
  const size_t skip = has_prefix(view, kUtf8Mark) ? kUtf8Mark.size() : 0;
  if (!is_valid_utf8(view.substr(skip))) return decode_whole(LegacyEncoding::Windows1252, view.substr(skip));
  bytes.erase(0, skip);
  return bytes;
}

std::optional<std::string> decode_csv_bytes(std::string bytes) {
  const std::string_view view = bytes;
  if (has_utf32_mark(view)) return std::nullopt;
  if (has_prefix(view, kUtf8Mark)) return utf8_from_owned(std::move(bytes), kUtf8Mark.size());
  if (has_prefix(view, kUtf16LeMark)) return decode_whole(LegacyEncoding::Utf16Le, view.substr(2));
  if (has_prefix(view, kUtf16BeMark)) return decode_whole(LegacyEncoding::Utf16Be, view.substr(2));
  if (const auto order = sniff_utf16(view)) {
    return decode_whole(*order == Utf16Order::Little ? LegacyEncoding::Utf16Le : LegacyEncoding::Utf16Be, view);
  }
  if (is_valid_utf8(view)) return bytes;
  if (const auto size = checked_text_size<KoreanScript>(LegacyEncoding::EucKr, view)) {
    return decode_sized(LegacyEncoding::EucKr, view, *size);
  }
  if (looks_western(view)) return decode_whole(LegacyEncoding::Windows1252, view);
  if (const auto size = japanese_text_size(view)) {
    return decode_sized(LegacyEncoding::ShiftJis, view, *size);
  }
  return best_guess(view);
}

int64_t score_decoded(std::string_view text) {
  int64_t score = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8_step(text, pos);
    score += code_point_score(step.code_point);
    pos += step.length;
  }
  return score;
}

}  // namespace tessel
