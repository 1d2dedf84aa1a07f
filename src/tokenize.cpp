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

// The text is worked in pieces small enough to stay in cache. A piece ends
// before a character that neither normalisation nor the final-sigma rule
// looks across (inert, neither cased nor case-ignorable), so each piece can be
// normalised and lowercased alone with the same result.
constexpr size_t kPieceBytes = size_t{1} << 16;
// Where no such character comes for this long, the piece is cut at a
// normalisation boundary; only the final-sigma context can differ there.
constexpr size_t kMaxPieceBytes = size_t{1} << 20;

bool is_safe_cut(UChar32 cp, const icu::Normalizer2& nfkc) {
  if (cp == ' ' || cp == '\n') return true;
  return nfkc.isInert(cp) && !u_hasBinaryProperty(cp, UCHAR_CASED) &&
         !u_hasBinaryProperty(cp, UCHAR_CASE_IGNORABLE);
}

size_t piece_length(std::string_view rest, const icu::Normalizer2& nfkc) {
  if (rest.size() <= kPieceBytes) return rest.size();
  const auto* bytes = reinterpret_cast<const uint8_t*>(rest.data());
  const int64_t limit = static_cast<int64_t>(std::min(rest.size(), kMaxPieceBytes));
  int64_t boundary = -1;
  int64_t i = static_cast<int64_t>(kPieceBytes);
  while (i > 0 && U8_IS_TRAIL(bytes[i])) --i;  // back to a lead byte
  while (i < limit) {
    const int64_t start = i;
    UChar32 cp;
    U8_NEXT(bytes, i, limit, cp);
    if (cp < 0) continue;
    if (is_safe_cut(cp, nfkc)) return static_cast<size_t>(start);
    if (boundary < 0 && nfkc.hasBoundaryBefore(cp)) boundary = start;
  }
  if (limit == static_cast<int64_t>(rest.size())) return rest.size();
  if (boundary > 0) return static_cast<size_t>(boundary);
  i = limit;
  while (i > 0 && U8_IS_TRAIL(bytes[i])) --i;
  return i > 0 ? static_cast<size_t>(i) : static_cast<size_t>(limit);
}

// Buffers reused from piece to piece of one call.
struct PieceBuffers {
  std::vector<UChar> utf16;
  icu::UnicodeString normalized;
  std::vector<UChar> lowered;
};

// NFKC, then the full lowercase mapping of the root locale (final sigma
// included). Ill-formed UTF-8 becomes U+FFFD. False only when ICU fails.
bool normalize_and_lower(std::string_view piece, const icu::Normalizer2& nfkc, PieceBuffers& buffers,
                         int32_t& lowered_length) {
  UErrorCode status = U_ZERO_ERROR;
  // Every UTF-8 byte gives at most one UTF-16 unit.
  buffers.utf16.resize(piece.size() + 1);
  int32_t utf16_length = 0;
  u_strFromUTF8WithSub(buffers.utf16.data(), static_cast<int32_t>(buffers.utf16.size()), &utf16_length,
                       piece.data(), static_cast<int32_t>(piece.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return false;

  const icu::UnicodeString source(false, buffers.utf16.data(), utf16_length);  // read-only alias
  nfkc.normalize(source, buffers.normalized, status);
  if (U_FAILURE(status)) return false;

  const int32_t length = buffers.normalized.length();
  lowered_length = 0;
  if (length == 0) return true;
  if (buffers.lowered.size() < static_cast<size_t>(length) + 16) buffers.lowered.resize(length + length / 4 + 16);
  lowered_length = u_strToLower(buffers.lowered.data(), static_cast<int32_t>(buffers.lowered.size()),
                                buffers.normalized.getBuffer(), length, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    buffers.lowered.resize(static_cast<size_t>(lowered_length) + 1);
    lowered_length = u_strToLower(buffers.lowered.data(), static_cast<int32_t>(buffers.lowered.size()),
                                  buffers.normalized.getBuffer(), length, "", &status);
  }
  return U_SUCCESS(status);
}

}  // namespace

TokenizedStrings tokenize_text(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || nfkc == nullptr) return {};

  TokenWriter writer(text.size());
  PieceBuffers buffers;
  while (!text.empty()) {
    const size_t length = piece_length(text, *nfkc);
    int32_t lowered_length = 0;
    if (normalize_and_lower(text.substr(0, length), *nfkc, buffers, lowered_length)) {
      writer.feed(buffers.lowered.data(), lowered_length);
    }
    text.remove_prefix(length);
  }
  return writer.finish();
}

}  // namespace tessel
