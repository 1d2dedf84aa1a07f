#include "tokenize.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace tessel {
namespace {

enum class CharClass : uint8_t { Separator, Word, EastAsian };

struct Range {
  char32_t first;
  char32_t last;
};

// Scripts split into single characters and pairs: Han, Kana, Hangul, Bopomofo.
constexpr Range kEastAsianRanges[] = {
    {0x1100, 0x11FF}, {0x2E80, 0x2FDF}, {0x3005, 0x3007}, {0x3040, 0x318F},
    {0x31A0, 0x31FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA960, 0xA97F},
    {0xAC00, 0xD7FF}, {0xF900, 0xFAFF}, {0xFF66, 0xFF9F}, {0x20000, 0x323AF},
};

constexpr std::array<CharClass, 128> make_ascii_classes() {
  std::array<CharClass, 128> table{};
  for (int c = 0; c < 128; ++c) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    table[c] = alnum ? CharClass::Word : CharClass::Separator;
  }
  return table;
}
constexpr std::array<CharClass, 128> kAsciiClasses = make_ascii_classes();

// One bit per code point of the first plane: set for the East Asian class.
using PlaneBits = std::array<uint64_t, 0x10000 / 64>;

constexpr PlaneBits make_east_asian_bits() {
  PlaneBits bits{};
  for (const Range& r : kEastAsianRanges) {
    for (char32_t cp = r.first; cp <= r.last && cp <= 0xFFFF; ++cp) bits[cp >> 6] |= uint64_t{1} << (cp & 63);
  }
  return bits;
}
constexpr PlaneBits kEastAsianBits = make_east_asian_bits();

inline bool is_east_asian_unit(UChar unit) { return (kEastAsianBits[unit >> 6] >> (unit & 63)) & 1; }

bool is_east_asian(UChar32 cp) {
  if (cp <= 0xFFFF) return is_east_asian_unit(static_cast<UChar>(cp));
  constexpr Range kSupplementary = kEastAsianRanges[std::size(kEastAsianRanges) - 1];
  return static_cast<char32_t>(cp) >= kSupplementary.first && static_cast<char32_t>(cp) <= kSupplementary.last;
}

constexpr uint32_t kWordCategories = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;

CharClass classify(UChar32 cp) {
  if (cp < 0x80) return kAsciiClasses[cp];
  if (is_east_asian(cp)) return CharClass::EastAsian;
  if ((U_MASK(u_charType(cp)) & kWordCategories) != 0) return CharClass::Word;
  return CharClass::Separator;
}

// A code point's UTF-8 bytes, encoded once and copied as one word (the
// output buffers have slack for the unused bytes).
struct Utf8Bytes {
  char bytes[4];
  size_t length;
};

inline Utf8Bytes encode_utf8(UChar32 cp) {
  const auto c = static_cast<uint32_t>(cp);
  if (c < 0x80) return {{static_cast<char>(c), 0, 0, 0}, 1};
  if (c < 0x800) return {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0, 0}, 2};
  if (c < 0x10000) {
    return {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
             static_cast<char>(0x80 | (c & 0x3F)), 0},
            3};
  }
  return {{static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
           static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))},
          4};
}

inline char* put(char* out, const Utf8Bytes& u) {
  std::memcpy(out, u.bytes, 4);
  return out + u.length;
}

// Worst case bytes per UTF-16 unit of a slice: "bi" gets a space and a pair
// of up to 4 + 4 bytes for one unit; "uni" a space and up to 3 bytes.
constexpr size_t kBiBytesPerUnit = 9;
constexpr size_t kUniBytesPerUnit = 4;
constexpr size_t kSlackBytes = 16;

// Where the walk stands between slices: a run may go on into the next one.
struct RunState {
  CharClass run = CharClass::Separator;
  size_t length = 0;    // code points so far, for East Asian runs
  Utf8Bytes previous{};  // the run's last code point, for East Asian runs
  bool bi_any = false;
  bool uni_any = false;
};

// Little-endian stores of bytes packed into an integer, lowest byte first.
template <class T>
inline void store_bytes(char* out, T packed) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t k = 0; k < sizeof(T); ++k) out[k] = static_cast<char>(packed >> (8 * k));
  } else {
    std::memcpy(out, &packed, sizeof(T));
  }
}

// The three UTF-8 bytes of a code point from U+0800 to U+FFFF, lowest first.
inline uint32_t pack_utf8_3(uint32_t c) {
  return (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
}

// The rest of an East Asian run of the first plane, where every character is
// three UTF-8 bytes and both lists already hold a token: fixed-size writes
// per character without branches. Returns where the run ends.
int32_t east_asian_run(const UChar* text, int32_t i, int32_t length, Utf8Bytes& previous, size_t& run_length,
                       char*& bi, char*& uni) {
  uint32_t prev = static_cast<uint8_t>(previous.bytes[0]) | (static_cast<uint8_t>(previous.bytes[1]) << 8) |
                  (static_cast<uint32_t>(static_cast<uint8_t>(previous.bytes[2])) << 16);
  const int32_t start = i;
  for (; i < length && is_east_asian_unit(text[i]); ++i) {
    const uint32_t cur = pack_utf8_3(text[i]);
    store_bytes<uint32_t>(uni, ' ' | (cur << 8));
    // Space, previous, current: seven bytes; the eighth lands in the slack.
    store_bytes<uint64_t>(bi, ' ' | (uint64_t{prev} << 8) | (uint64_t{cur} << 32));
    uni += 4;
    bi += 7;
    prev = cur;
  }
  run_length += static_cast<size_t>(i - start);
  previous = Utf8Bytes{{static_cast<char>(prev), static_cast<char>(prev >> 8), static_cast<char>(prev >> 16), 0}, 3};
  return i;
}

inline bool is_ascii_word(UChar c) { return c < 0x80 && kAsciiClasses[c] == CharClass::Word; }

// Appends the tokens of one slice at `bi` and `uni`, which have room for the
// slice's worst case; returns where each ends. A null slice marks the end of
// the text. Everything the loop touches is local, so the compiler keeps it in
// registers despite the byte stores.
std::pair<char*, char*> write_tokens(const UChar* text, int32_t length, RunState& state, char* bi, char* uni) {
  CharClass run = state.run;
  size_t run_length = state.length;
  Utf8Bytes previous = state.previous;
  bool bi_any = state.bi_any;
  bool uni_any = state.uni_any;

  auto space = [](char*& out, bool& any) {
    if (any) *out++ = ' ';
    any = true;
  };
  auto close_run = [&] {
    if (run == CharClass::EastAsian && run_length == 1) {
      space(bi, bi_any);
      bi = put(bi, previous);
    }
    run = CharClass::Separator;
  };
  auto start_word = [&] {
    if (run == CharClass::Word) return;
    close_run();
    space(bi, bi_any);
    space(uni, uni_any);
    run = CharClass::Word;
  };

  int32_t i = 0;
  while (i < length) {
    // Plain ASCII words are copied in one tight loop.
    if (is_ascii_word(text[i])) {
      start_word();
      do {
        *bi++ = static_cast<char>(text[i]);
        *uni++ = static_cast<char>(text[i]);
        ++i;
      } while (i < length && is_ascii_word(text[i]));
      continue;
    }
    if (text[i] < 0x80) {  // ASCII space or punctuation
      close_run();
      ++i;
      continue;
    }
    UChar32 cp;
    U16_NEXT(text, i, length, cp);
    const CharClass cls = classify(cp);
    if (cls == CharClass::Separator) {
      close_run();
      continue;
    }
    const Utf8Bytes bytes = encode_utf8(cp);
    if (cls == CharClass::Word) {
      start_word();
      bi = put(bi, bytes);
      uni = put(uni, bytes);
      continue;
    }
    if (run != CharClass::EastAsian) {
      close_run();
      run = CharClass::EastAsian;
      run_length = 0;
    }
    space(uni, uni_any);
    uni = put(uni, bytes);
    if (run_length > 0) {
      space(bi, bi_any);
      bi = put(put(bi, previous), bytes);
    }
    previous = bytes;
    ++run_length;
    if (bi_any && previous.length == 3) i = east_asian_run(text, i, length, previous, run_length, bi, uni);
  }
  if (text == nullptr) close_run();

  state = RunState{run, run_length, previous, bi_any, uni_any};
  return {bi, uni};
}

// Token bytes of each slice of text go to a scratch area sized for its worst
// case (so the walk checks no capacity), then to the end of the result.
class TokenWriter {
 public:
  // The expected size of the result, from the input's; the lists still grow
  // past it when normalisation expands the text.
  explicit TokenWriter(size_t input_bytes) {
    out_.bi.reserve(input_bytes / 3 * 7 + kSlackBytes);
    out_.uni.reserve(input_bytes / 3 * 4 + kSlackBytes);
  }

  // Walks the text in slices, so the scratch areas stay small whatever a
  // piece grows to in normalisation.
  void feed(const UChar* text, int32_t length) {
    int32_t start = 0;
    while (start < length) {
      int32_t end = std::min(length, start + kSliceUnits);
      if (end < length && U16_IS_LEAD(text[end - 1])) --end;  // keep a surrogate pair together
      walk_slice(text + start, end - start);
      start = end;
    }
  }

  TokenizedStrings finish() {
    walk_slice(nullptr, 0);
    return std::move(out_);
  }

 private:
  static constexpr int32_t kSliceUnits = 1 << 14;

  void walk_slice(const UChar* text, int32_t length) {
    const size_t units = static_cast<size_t>(length);
    if (bi_scratch_.size() < units * kBiBytesPerUnit + kSlackBytes) {
      bi_scratch_.resize(units * kBiBytesPerUnit + kSlackBytes);
      uni_scratch_.resize(units * kUniBytesPerUnit + kSlackBytes);
    }
    auto [bi_end, uni_end] = write_tokens(text, length, state_, bi_scratch_.data(), uni_scratch_.data());
    out_.bi.append(bi_scratch_.data(), static_cast<size_t>(bi_end - bi_scratch_.data()));
    out_.uni.append(uni_scratch_.data(), static_cast<size_t>(uni_end - uni_scratch_.data()));
  }

  TokenizedStrings out_;
  RunState state_;
  std::vector<char> bi_scratch_;
  std::vector<char> uni_scratch_;
};

// ---- Stream-safe text --------------------------------------------------------

constexpr UChar kGraphemeJoiner = 0x034F;  // COMBINING GRAPHEME JOINER
constexpr int kMaxNonStarters = 30;

// The non-starters of a code point's compatibility decomposition.
struct Shape {
  uint8_t leading = 0;
  uint8_t trailing = 0;
  uint8_t total = 1;  // code points in the decomposition
  bool all = false;   // all of them non-starters
  bool plain() const { return leading == 0 && trailing == 0; }
};

Shape compute_shape(const icu::Normalizer2& nfkd, UChar32 cp, icu::UnicodeString& decomposition) {
  Shape shape;
  if (nfkd.isInert(cp)) return shape;
  int leading = 0;
  int trailing = 0;
  int total = 0;
  auto look = [&](UChar32 c) {
    ++total;
    if (nfkd.getCombiningClass(c) != 0) {
      if (leading == total - 1) ++leading;
      ++trailing;
    } else {
      trailing = 0;
    }
  };
  if (nfkd.getDecomposition(cp, decomposition)) {
    for (int32_t k = 0; k < decomposition.length(); k = decomposition.moveIndex32(k, 1)) {
      look(decomposition.char32At(k));
    }
  } else {
    look(cp);
  }
  shape.leading = static_cast<uint8_t>(std::min(leading, 255));
  shape.trailing = static_cast<uint8_t>(std::min(trailing, 255));
  shape.total = static_cast<uint8_t>(std::min(total, 255));
  shape.all = leading == total;
  return shape;
}

// The shapes of every code point of the first plane, worked out once per
// process from the Unicode data (nothing of any request is kept here) and
// only read afterwards, by every thread. Packed in a byte: 0x80 | all << 6
// | leading << 3 | trailing, kUnknown where a shape does not fit (none in
// current Unicode) or for surrogates; those are worked out at each use.
class ShapeTable {
 public:
  static constexpr uint8_t kUnknown = 0;

  explicit ShapeTable(const icu::Normalizer2& nfkd) : packed_(0x10000, kUnknown), plain_(0x10000 / 64, 0) {
    icu::UnicodeString decomposition;
    for (UChar32 cp = 0; cp < 0x10000; ++cp) {
      if (U16_IS_SURROGATE(cp)) continue;
      const Shape shape = compute_shape(nfkd, cp, decomposition);
      if (shape.plain()) plain_[static_cast<size_t>(cp) >> 6] |= uint64_t{1} << (cp & 63);
      const bool fits = shape.leading < 8 && shape.trailing < 8 && (!shape.all || shape.total == shape.leading);
      if (fits) {
        packed_[static_cast<size_t>(cp)] =
            static_cast<uint8_t>(0x80 | (shape.all ? 0x40 : 0) | (shape.leading << 3) | shape.trailing);
      }
    }
  }

  // One bit per code unit whose shape is plain: small enough to stay in the
  // first-level cache, where the byte table does not.
  bool is_plain(UChar unit) const { return (plain_[unit >> 6] >> (unit & 63)) & 1; }
  uint8_t packed(UChar unit) const { return packed_[unit]; }

  static Shape unpack(uint8_t packed) {
    Shape shape;
    shape.all = (packed >> 6) & 1;
    shape.leading = (packed >> 3) & 7;
    shape.trailing = packed & 7;
    shape.total = shape.all ? shape.leading : 1;  // only read when all
    return shape;
  }

 private:
  std::vector<uint8_t> packed_;
  std::vector<uint64_t> plain_;
};

// Built on first use; prepare_tokenizer makes that first use happen at
// start-up, before any request.
const ShapeTable& shape_table(const icu::Normalizer2& nfkd) {
  static const ShapeTable table(nfkd);
  return table;
}

// The Stream-Safe Text Format of UAX #15: a run of more than 30 non-starters
// (counted in the compatibility decomposition) is broken with U+034F before
// normalising. Canonical reordering is quadratic in the length of a run, so
// this keeps normalisation linear, and it gives a normalisation boundary at
// least every 31 code points of such a run. The count goes on across calls.
class StreamSafe {
 public:
  explicit StreamSafe(const icu::Normalizer2& nfkd) : nfkd_(nfkd), table_(shape_table(nfkd)) {}

  // Makes the text at the end of `text` (from `from` on) stream-safe in
  // place; most text needs no joiner and is only looked at.
  void make_safe(std::vector<UChar>& text, size_t from, std::vector<UChar>& scratch) {
    const auto length = static_cast<int32_t>(text.size() - from);
    const int32_t first = walk(text.data() + from, length, nullptr);
    if (first < 0) return;
    scratch.assign(text.begin() + static_cast<std::ptrdiff_t>(from) + first, text.end());
    text.resize(from + static_cast<size_t>(first));
    walk(scratch.data(), static_cast<int32_t>(scratch.size()), &text);
  }

 private:
  // Counts the non-starters of `text`. Without `out`, stops before the first
  // code point that needs a joiner and gives its index (-1 when none does);
  // with it, appends the text to `out` with the joiners.
  int32_t walk(const UChar* text, int32_t length, std::vector<UChar>* out) {
    int non_starters = non_starters_;
    int32_t copied = 0;  // text before this is in `out`
    int32_t i = 0;
    while (i < length) {
      // Most text: plain code units, skipped four at a time while ASCII,
      // else with one load each.
      const int32_t plain_from = i;
      while (i + 4 <= length && is_ascii4(text + i)) i += 4;
      while (i < length && table_.is_plain(text[i])) ++i;
      if (i != plain_from) non_starters = 0;
      if (i == length) break;
      const UChar unit = text[i];
      const uint8_t packed = table_.packed(unit);
      const int32_t start = i;
      UChar32 cp;
      U16_NEXT(text, i, length, cp);
      const Shape shape = cp == unit && packed != ShapeTable::kUnknown ? ShapeTable::unpack(packed)
                                                                      : compute_shape(nfkd_, cp, decomposition_);
      if (shape.plain()) {
        non_starters = 0;
        continue;
      }
      if (non_starters + shape.leading > kMaxNonStarters) {
        if (out == nullptr) {
          non_starters_ = non_starters;
          return start;
        }
        out->insert(out->end(), text + copied, text + start);
        out->push_back(kGraphemeJoiner);
        copied = start;
        non_starters = 0;
      }
      non_starters = shape.all ? non_starters + shape.total : shape.trailing;
    }
    if (out != nullptr) out->insert(out->end(), text + copied, text + length);
    non_starters_ = non_starters;
    return -1;
  }

  static bool is_ascii4(const UChar* text) {
    uint64_t units;
    std::memcpy(&units, text, sizeof units);
    return (units & 0xFF80FF80FF80FF80u) == 0;
  }

  const icu::Normalizer2& nfkd_;
  const ShapeTable& table_;
  icu::UnicodeString decomposition_;
  int non_starters_ = 0;
};

// ---- Lowercasing across cuts ---------------------------------------------------

bool is_case_ignorable(UChar32 cp) { return u_hasBinaryProperty(cp, UCHAR_CASE_IGNORABLE); }
bool is_cased(UChar32 cp) { return u_hasBinaryProperty(cp, UCHAR_CASED); }

// Where the last code point of text[0..end) that is not case-ignorable
// starts, or -1 when there is none.
int32_t last_case_anchor(const UChar* text, int32_t end) {
  int32_t i = end;
  while (i > 0) {
    UChar32 cp;
    U16_PREV(text, 0, i, cp);
    if (!is_case_ignorable(cp)) return i;
  }
  return -1;
}

UChar32 code_point_at(const UChar* text, int32_t at, int32_t length) {
  UChar32 cp;
  U16_NEXT(text, at, length, cp);
  return cp;
}

// The full lowercase mapping of the normalised text, fed to the token walk
// in stretches. The only context rule of the root locale is the final sigma:
// a capital sigma's form depends on the nearest code points on either side
// that are not case-ignorable. So a stretch always ends just before such a
// code point (an anchor), and is lowered between stand-ins for its context:
// a cased letter ("a", which lowers to itself) before it when the last
// anchor before the stretch is cased, and after it when the anchor that
// follows is. The stand-ins are cut off again afterwards.
class Lowerer {
 public:
  explicit Lowerer(TokenWriter& writer) : writer_(writer) {}

  // `text` continues the normalised text; false only when ICU fails.
  bool feed(const UChar* text, int32_t length) {
    const int32_t anchor = last_case_anchor(text, length);
    if (anchor < 0) {
      // Case-ignorable only: nothing here settles the context yet.
      carry_.insert(carry_.end(), text, text + length);
      return true;
    }
    // The anchor before the new one sets the left context of what follows.
    const int32_t before = last_case_anchor(text, anchor);
    bool next_left_cased = left_cased_;
    if (before >= 0) {
      next_left_cased = is_cased(code_point_at(text, before, length));
    } else if (carry_anchored_) {
      next_left_cased = is_cased(code_point_at(carry_.data(), 0, static_cast<int32_t>(carry_.size())));
    }
    const bool right_cased = is_cased(code_point_at(text, anchor, length));
    bool ok = true;
    if (!has_capital_sigma(carry_.data(), carry_.size()) && !has_capital_sigma(text, static_cast<size_t>(anchor))) {
      // Without a capital sigma the context changes nothing: no stand-ins, no copy.
      ok = lower(carry_.data(), static_cast<int32_t>(carry_.size()), 0, 0) && lower(text, anchor, 0, 0);
    } else {
      source_.clear();
      if (left_cased_) source_.push_back('a');
      source_.insert(source_.end(), carry_.begin(), carry_.end());
      source_.insert(source_.end(), text, text + anchor);
      ok = lower_source(right_cased);
    }
    carry_.assign(text + anchor, text + length);
    carry_anchored_ = true;
    left_cased_ = next_left_cased;
    return ok;
  }

  // The end of the text: whatever is carried is lowered with nothing after it.
  bool finish() {
    source_.clear();
    if (left_cased_) source_.push_back('a');
    source_.insert(source_.end(), carry_.begin(), carry_.end());
    carry_.clear();
    return lower_source(/*right_cased=*/false);
  }

 private:
  static bool has_capital_sigma(const UChar* text, size_t length) {
    constexpr UChar kCapitalSigma = 0x03A3;
    return std::find(text, text + length, kCapitalSigma) != text + length;
  }

  bool lower_source(bool right_cased) {
    const int32_t left = left_cased_ ? 1 : 0;
    if (right_cased) source_.push_back('a');
    return lower(source_.data(), static_cast<int32_t>(source_.size()), left, right_cased ? 1 : 0);
  }

  // Lowers `text` and feeds it on without its first `drop_front` and last
  // `drop_back` units (the stand-ins, which lower to one unit each).
  bool lower(const UChar* text, int32_t length, int32_t drop_front, int32_t drop_back) {
    if (length <= drop_front + drop_back) return true;  // nothing but stand-ins
    const auto needed = static_cast<size_t>(length);
    if (lowered_.size() < needed + 16) lowered_.resize(needed + needed / 4 + 16);
    UErrorCode status = U_ZERO_ERROR;
    int32_t lowered_length =
        u_strToLower(lowered_.data(), static_cast<int32_t>(lowered_.size()), text, length, "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      status = U_ZERO_ERROR;
      lowered_.resize(static_cast<size_t>(lowered_length) + 1);
      lowered_length = u_strToLower(lowered_.data(), static_cast<int32_t>(lowered_.size()), text, length, "", &status);
    }
    if (U_FAILURE(status)) return false;
    writer_.feed(lowered_.data() + drop_front, lowered_length - drop_front - drop_back);
    return true;
  }

  TokenWriter& writer_;
  std::vector<UChar> carry_;    // normalised, not yet lowered
  bool carry_anchored_ = false;  // carry_ starts with an anchor (else it is all case-ignorable)
  bool left_cased_ = false;      // the last anchor before carry_ is cased
  std::vector<UChar> source_;
  std::vector<UChar> lowered_;
};

// ---- Normalising across cuts ---------------------------------------------------

// Where no composition boundary comes for this long (a run of Hangul vowel
// jamo, say), the text is cut before a starter instead.
constexpr size_t kMaxUnboundedUnits = size_t{1} << 16;

// NFKC of the stream-safe text, worked up to the last composition boundary
// seen: the code point there never interacts with what precedes it, so the
// part before it normalises alone with the same result, and the rest waits
// for more text.
class Normalizer {
 public:
  Normalizer(const icu::Normalizer2& nfkc, const icu::Normalizer2& nfkd, Lowerer& lowerer)
      : nfkc_(nfkc), nfkd_(nfkd), stream_safe_(nfkd), lowerer_(lowerer) {}

  // One piece of UTF-8 (ending on a code point boundary or inside ill-formed
  // bytes); ill-formed UTF-8 becomes U+FFFD. False only when ICU fails.
  bool feed(std::string_view piece) {
    UErrorCode status = U_ZERO_ERROR;
    // Straight onto the end of what waits; every UTF-8 byte gives at most
    // one UTF-16 unit.
    const size_t from = pending_.size();
    pending_.resize(from + piece.size() + 1);
    int32_t utf16_length = 0;
    u_strFromUTF8WithSub(pending_.data() + from, static_cast<int32_t>(piece.size() + 1), &utf16_length, piece.data(),
                         static_cast<int32_t>(piece.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return false;
    pending_.resize(from + static_cast<size_t>(utf16_length));
    stream_safe_.make_safe(pending_, from, scratch_);
    const size_t cut = cut_point();
    if (cut == 0) return true;
    const bool ok = normalize(cut);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(cut));
    searched_ = pending_.size();
    return ok;
  }

  bool finish() {
    const bool ok = pending_.empty() || normalize(pending_.size());
    pending_.clear();
    return ok && lowerer_.finish();
  }

 private:
  // The last composition boundary after the start of pending_, looked for
  // only in what came since the last search; 0 when none.
  size_t cut_point() {
    const UChar* text = pending_.data();
    auto i = static_cast<int32_t>(pending_.size());
    const auto floor = static_cast<int32_t>(std::max<size_t>(searched_, 1));
    while (i > floor) {
      UChar32 cp;
      U16_PREV(text, 0, i, cp);
      if (i > 0 && nfkc_.hasBoundaryBefore(cp)) return static_cast<size_t>(i);
    }
    searched_ = pending_.size();
    if (pending_.size() <= kMaxUnboundedUnits) return 0;
    // Stream-safe text has a starter at least every 31 code points; no
    // reordering reaches across one, and the starters of such a run do not
    // compose with one another.
    i = static_cast<int32_t>(pending_.size());
    while (i > 0) {
      UChar32 cp;
      U16_PREV(text, 0, i, cp);
      if (i > 0 && nfkd_.hasBoundaryBefore(cp)) return static_cast<size_t>(i);
    }
    return pending_.size();
  }

  bool normalize(size_t units) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString source(false, pending_.data(), static_cast<int32_t>(units));  // read-only alias
    nfkc_.normalize(source, normalized_, status);
    if (U_FAILURE(status)) return false;
    return lowerer_.feed(normalized_.getBuffer(), normalized_.length());
  }

  const icu::Normalizer2& nfkc_;
  const icu::Normalizer2& nfkd_;
  StreamSafe stream_safe_;
  Lowerer& lowerer_;
  std::vector<UChar> scratch_;
  std::vector<UChar> pending_;  // stream-safe, not yet normalised; starts at a boundary
  size_t searched_ = 0;         // units of pending_ known to hold no boundary after its start
  icu::UnicodeString normalized_;
};

// A piece of at most `piece_bytes`, ending before a lead byte so no
// well-formed sequence is split (a byte after more than three continuation
// bytes stands alone in any case).
size_t piece_length(std::string_view rest, size_t piece_bytes) {
  if (rest.size() <= piece_bytes) return rest.size();
  const auto* bytes = reinterpret_cast<const uint8_t*>(rest.data());
  size_t i = piece_bytes;
  for (int back = 0; back < 3 && i > 1 && U8_IS_TRAIL(bytes[i]); ++back) --i;
  return U8_IS_TRAIL(bytes[i]) ? piece_bytes : i;
}

struct Normalizers {
  const icu::Normalizer2* nfkc = nullptr;
  const icu::Normalizer2* nfkd = nullptr;
};

Normalizers normalizers() {
  UErrorCode status = U_ZERO_ERROR;
  Normalizers n;
  n.nfkc = icu::Normalizer2::getNFKCInstance(status);
  n.nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return {};
  return n;
}

}  // namespace

void prepare_tokenizer() {
  const CancelFlag never{false};
  // One small text touches every piece of ICU data the tokenizer uses.
  (void)tokenize_text("Prepare \xC3\xA9\xCC\x81 \xCE\xA3 \xE6\x9D\xB1", never);
}

TokenizedStrings tokenize_text(std::string_view text) {
  const CancelFlag never{false};
  return tokenize_text(text, never).value_or(TokenizedStrings{});
}

std::optional<TokenizedStrings> tokenize_text(std::string_view text, const CancelFlag& cancel, size_t piece_bytes) {
  const Normalizers icu = normalizers();
  if (icu.nfkc == nullptr || icu.nfkd == nullptr) return TokenizedStrings{};
  piece_bytes = std::max<size_t>(piece_bytes, 4);
  TokenWriter writer(text.size());
  Lowerer lowerer(writer);
  Normalizer normalizer(*icu.nfkc, *icu.nfkd, lowerer);
  bool ok = true;
  while (!text.empty() && ok) {
    if (is_cancelled(cancel)) return std::nullopt;
    const size_t length = piece_length(text, piece_bytes);
    ok = normalizer.feed(text.substr(0, length));
    text.remove_prefix(length);
  }
  if (ok) ok = normalizer.finish();
  if (!ok) return TokenizedStrings{};
  return writer.finish();
}

}  // namespace tessel
