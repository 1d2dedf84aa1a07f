#include "utf8.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/encoding_tables.hpp"

namespace tessel {
namespace {

bool all_ascii8(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

size_t ascii_run(std::string_view bytes, size_t pos) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  size_t i = pos;
  while (i + 8 <= n && all_ascii8(data + i)) i += 8;
  while (i < n && data[i] < 0x80) ++i;
  return i - pos;
}

// UTF-8 validation as a shift-based automaton: each state is a bit offset,
// and the row of a byte holds, at each state's offset, the 6-bit offset of
// the state that byte leads to. The error state (offset 0) leads to itself.
constexpr uint64_t kValidatorError = 0;
constexpr uint64_t kValidatorAccept = 6;
constexpr uint64_t kValidatorTail1 = 12;    // one continuation byte to go
constexpr uint64_t kValidatorTail2 = 18;
constexpr uint64_t kValidatorTail3 = 24;
constexpr uint64_t kValidatorAfterE0 = 30;  // A0..BF, then one more
constexpr uint64_t kValidatorAfterED = 36;  // 80..9F (no surrogates), then one more
constexpr uint64_t kValidatorAfterF0 = 42;  // 90..BF, then two more
constexpr uint64_t kValidatorAfterF4 = 48;  // 80..8F (up to U+10FFFF), then two more

constexpr uint64_t validator_row(unsigned b) {
  const auto in = [b](unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  uint64_t from_accept = kValidatorError;
  if (b < 0x80) from_accept = kValidatorAccept;
  else if (in(0xC2, 0xDF)) from_accept = kValidatorTail1;
  else if (b == 0xE0) from_accept = kValidatorAfterE0;
  else if (b == 0xED) from_accept = kValidatorAfterED;
  else if (in(0xE1, 0xEF)) from_accept = kValidatorTail2;
  else if (b == 0xF0) from_accept = kValidatorAfterF0;
  else if (b == 0xF4) from_accept = kValidatorAfterF4;
  else if (in(0xF1, 0xF3)) from_accept = kValidatorTail3;
  const uint64_t cont = in(0x80, 0xBF);
  uint64_t row = from_accept << kValidatorAccept;
  row |= (cont ? kValidatorAccept : kValidatorError) << kValidatorTail1;
  row |= (cont ? kValidatorTail1 : kValidatorError) << kValidatorTail2;
  row |= (cont ? kValidatorTail2 : kValidatorError) << kValidatorTail3;
  row |= (in(0xA0, 0xBF) ? kValidatorTail1 : kValidatorError) << kValidatorAfterE0;
  row |= (in(0x80, 0x9F) ? kValidatorTail1 : kValidatorError) << kValidatorAfterED;
  row |= (in(0x90, 0xBF) ? kValidatorTail2 : kValidatorError) << kValidatorAfterF0;
  row |= (in(0x80, 0x8F) ? kValidatorTail2 : kValidatorError) << kValidatorAfterF4;
  return row;
}

constexpr std::array<uint64_t, 256> make_validator_rows() {
  std::array<uint64_t, 256> rows{};
  for (unsigned b = 0; b < 256; ++b) rows[b] = validator_row(b);
  return rows;
}
constexpr std::array<uint64_t, 256> kValidatorRows = make_validator_rows();

bool all_ascii16(const unsigned char* p) {
  uint64_t words[2];
  std::memcpy(words, p, 16);
  return ((words[0] | words[1]) & 0x8080808080808080ULL) == 0;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Runs the automaton over `n` bytes from `state`; the final state (offset).
uint64_t validator_state(const unsigned char* data, size_t n, uint64_t state) {
  size_t pos = 0;
  while (pos + 16 <= n) {
    // Whole ASCII blocks between characters are skipped.
    if ((state & 63) == kValidatorAccept && all_ascii16(data + pos)) {
      pos += 16;
      continue;
    }
    for (size_t end = pos + 16; pos < end; ++pos) state = kValidatorRows[data[pos]] >> (state & 63);
    if ((state & 63) == kValidatorError) return kValidatorError;
  }
  for (; pos < n; ++pos) state = kValidatorRows[data[pos]] >> (state & 63);
  return state & 63;
}

constexpr size_t kValidatorStreams = 4;
constexpr size_t kValidatorSplitBytes = 4096;

}  // namespace

Utf8Step decode_utf8_step(std::string_view bytes, size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const unsigned char b0 = s[pos];
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1, false};
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= n) return {kReplacementChar, i, false};
    unsigned char b = s[pos + i];
    if (b < lo || b > hi) return {kReplacementChar, i, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  if (n < kValidatorSplitBytes) return validator_state(data, n, kValidatorAccept) == kValidatorAccept;
  // Four pieces, each starting on a byte that begins a character, run as
  // four independent automata in one loop: the shift of one does not wait
  // for another's. A piece that ends inside a character leaves its automaton
  // short of the accepting state.
  std::array<size_t, kValidatorStreams + 1> cut{};
  cut[kValidatorStreams] = n;
  for (size_t k = 1; k < kValidatorStreams; ++k) {
    size_t c = n / kValidatorStreams * k;
    for (int step = 0; step < 3 && is_continuation(data[c]); ++step) ++c;
    if (is_continuation(data[c])) return false;  // four continuation bytes in a row
    cut[k] = c;
  }
  size_t common = n;
  for (size_t k = 0; k < kValidatorStreams; ++k) common = std::min(common, cut[k + 1] - cut[k]);
  const unsigned char* p0 = data + cut[0];
  const unsigned char* p1 = data + cut[1];
  const unsigned char* p2 = data + cut[2];
  const unsigned char* p3 = data + cut[3];
  uint64_t s0 = kValidatorAccept, s1 = kValidatorAccept, s2 = kValidatorAccept, s3 = kValidatorAccept;
  size_t i = 0;
  for (; i + 16 <= common; i += 16) {
    const bool between = (s0 & 63) == kValidatorAccept && (s1 & 63) == kValidatorAccept &&
                         (s2 & 63) == kValidatorAccept && (s3 & 63) == kValidatorAccept;
    if (between && all_ascii16(p0 + i) && all_ascii16(p1 + i) && all_ascii16(p2 + i) && all_ascii16(p3 + i)) continue;
    for (size_t j = i; j < i + 16; ++j) {
      s0 = kValidatorRows[p0[j]] >> (s0 & 63);
      s1 = kValidatorRows[p1[j]] >> (s1 & 63);
      s2 = kValidatorRows[p2[j]] >> (s2 & 63);
      s3 = kValidatorRows[p3[j]] >> (s3 & 63);
    }
    if ((s0 & 63) == kValidatorError || (s1 & 63) == kValidatorError || (s2 & 63) == kValidatorError ||
        (s3 & 63) == kValidatorError) {
      return false;
    }
  }
  const uint64_t states[kValidatorStreams] = {s0, s1, s2, s3};
  for (size_t k = 0; k < kValidatorStreams; ++k) {
    const size_t length = cut[k + 1] - cut[k];
    if (validator_state(data + cut[k] + i, length - i, states[k]) != kValidatorAccept) return false;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  append_utf8_lossy(out, bytes);
  return out;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    out.append(bytes);
    return;
  }
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t run = ascii_run(bytes, pos);
    out.append(bytes.data() + pos, run);
    pos += run;
    if (pos >= bytes.size()) break;
    Utf8Step step = decode_utf8_step(bytes, pos);
    if (step.valid) {
      out.append(bytes.data() + pos, step.length);
    } else {
      append_utf8(out, kReplacementChar);
    }
    pos += step.length;
  }
}

bool is_unicode_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

std::string unicode_lowercase(std::string_view text) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::string(text);
  auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Every byte that is not a continuation byte starts a step of the forward
// decoder, so the step that ends at `end` starts at the last such byte before
// it, at most three bytes back.
std::optional<size_t> last_code_point_start(std::string_view text, size_t end, size_t floor) {
  size_t lead = end - 1;
  while (lead > floor && end - lead < 4 && is_continuation(static_cast<unsigned char>(text[lead]))) --lead;
  const Utf8Step step = decode_utf8_step(text, lead);
  if (!step.valid || lead + step.length != end) return std::nullopt;
  return lead;
}

std::string_view trim_leading_unicode_whitespace(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    const Utf8Step step = decode_utf8_step(text, start);
    if (!step.valid || !is_unicode_white_space(step.code_point)) break;
    start += step.length;
  }
  return text.substr(start);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // From the front, then from the back: only the white space at the ends is
  // looked at, never the text between.
  const size_t start = text.size() - trim_leading_unicode_whitespace(text).size();
  if (start == text.size()) return text.substr(0, 0);
  size_t end = text.size();
  while (end > start) {
    const unsigned char last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) {
      if (!is_unicode_white_space(last)) break;
      --end;
      continue;
    }
    const std::optional<size_t> lead = last_code_point_start(text, end, start);
    if (!lead) break;
    if (!is_unicode_white_space(decode_utf8_step(text, *lead).code_point)) break;
    end = *lead;
  }
  return text.substr(start, end - start);
}

namespace {

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Printable ASCII runs (0x20 to 0x7F) are found sixteen bytes or eight
// UTF-16 units at a time with the compilers' vector types (SSE2 or NEON):
// each lane is compared, and the run is the lanes before the first that fails.
using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Units8 = uint16_t __attribute__((vector_size(16)));
using Bytes8 = uint8_t __attribute__((vector_size(8)));

// Lanes before the first zero lane of a mask (all ones or zero in each lane
// of `lane_bits` bits), 0 to 128 / lane_bits.
unsigned leading_true_lanes(const void* mask, unsigned lane_bits) {
  uint64_t m[2];
  std::memcpy(m, mask, 16);
  if constexpr (std::endian::native != std::endian::little) return 0;
  if (~m[0] != 0) return static_cast<unsigned>(std::countr_zero(~m[0])) / lane_bits;
  if (~m[1] != 0) return (64 + static_cast<unsigned>(std::countr_zero(~m[1]))) / lane_bits;
  return 128 / lane_bits;
}

// Leading bytes of the sixteen at `p` that are printable ASCII.
unsigned printable_bytes16(const unsigned char* p) {
  Bytes16 v;
  std::memcpy(&v, p, 16);
  const auto ok = (v >= 0x20) & (v < 0x80);
  return leading_true_lanes(&ok, 8);
}

// Leading units of the eight at `p` (in the machine's order) that are
// printable ASCII; their low bytes, all eight packed, go to `out`.
unsigned printable_units8(const unsigned char* p, char* out) {
  Units8 v;
  std::memcpy(&v, p, 16);
  const Bytes8 packed = __builtin_convertvector(v, Bytes8);
  std::memcpy(out, &packed, 8);
  const auto ok = (v >= 0x20) & (v < 0x80);
  return leading_true_lanes(&ok, 16);
}

// Output written through a small buffer: each byte is written once and
// copied once, and the string is never zero-filled ahead.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::string& out) : out_(out) {}
  ~ChunkWriter() { out_.append(buffer_, used_); }
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Room for at least 64 more bytes.
  char* room() {
    if (used_ >= kChunk) {
      out_.append(buffer_, used_);
      used_ = 0;
    }
    return buffer_ + used_;
  }
  void wrote(size_t n) { used_ += n; }
  // A code point from U+0080 to U+FFFF.
  void bmp(uint32_t cp) {
    const uint32_t two = (0xC0 | (cp >> 6)) | ((0x80 | (cp & 0x3F)) << 8);
    const uint32_t three = (0xE0 | (cp >> 12)) | ((0x80 | ((cp >> 6) & 0x3F)) << 8) | ((0x80 | (cp & 0x3F)) << 16);
    const bool wide = cp >= 0x800;
    const uint32_t bytes = wide ? three : two;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(buffer_ + used_, &bytes, 4);
    } else {
      for (int k = 0; k < 3; ++k) buffer_[used_ + k] = static_cast<char>((bytes >> (8 * k)) & 0xFF);
    }
    used_ += wide ? 3 : 2;
  }
  void byte(char c) { buffer_[used_++] = c; }
  void code_point(uint32_t cp) {
    if (cp < 0x80) {
      buffer_[used_++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      buffer_[used_] = static_cast<char>(0xC0 | (cp >> 6));
      buffer_[used_ + 1] = static_cast<char>(0x80 | (cp & 0x3F));
      used_ += 2;
    } else if (cp < 0x10000) {
      buffer_[used_] = static_cast<char>(0xE0 | (cp >> 12));
      buffer_[used_ + 1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buffer_[used_ + 2] = static_cast<char>(0x80 | (cp & 0x3F));
      used_ += 3;
    } else {
      buffer_[used_] = static_cast<char>(0xF0 | (cp >> 18));
      buffer_[used_ + 1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      buffer_[used_ + 2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buffer_[used_ + 3] = static_cast<char>(0x80 | (cp & 0x3F));
      used_ += 4;
    }
  }

 private:
  static constexpr size_t kChunk = 2048;
  std::string& out_;
  char buffer_[kChunk + 64];
  size_t used_ = 0;
};

// A control character by the rules: written (or its replacement), left out,
// or false for a stop.
bool put_control(ChunkWriter& out, uint32_t u, const ControlRules* rules) {
  const uint8_t rule = rules == nullptr ? static_cast<uint8_t>(u) : rules->rule[u];
  if (rule == ControlRules::kStop) return false;
  if (rule != ControlRules::kDrop) out.byte(static_cast<char>(rule));
  return true;
}

// The UTF-8 of `count` units at `units` (two bytes each, little-endian, or
// in the machine's order), appended to `out`, the controls as `rules` say
// (all kept without rules). Stops before the first control the rules stop
// at; gives the units taken. A high surrogate that ends the units waits in
// `high` for the next call.
template <bool kLittleEndianBytes>
size_t transcode_utf16(std::string& out, const unsigned char* units, size_t count, char16_t& high,
                       const ControlRules* rules) {
  const auto unit = [units](size_t i) -> uint32_t {
    if constexpr (kLittleEndianBytes) {
      return units[2 * i] | (uint32_t{units[2 * i + 1]} << 8);
    } else {
      char16_t u;
      std::memcpy(&u, units + 2 * i, 2);
      return u;
    }
  };
  ChunkWriter writer(out);
  size_t i = 0;
  if (high != 0 && count > 0) {
    writer.room();
    if (is_low_surrogate(unit(0))) {
      writer.code_point(0x10000 + ((uint32_t{high} - 0xD800) << 10) + (unit(0) - 0xDC00));
      i = 1;
    } else {
      writer.code_point(kReplacementChar);
    }
    high = 0;
  }
  constexpr bool kFast = std::endian::native == std::endian::little;
  while (i < count) {
    char* room = writer.room();
    if (kFast && i + 8 <= count) {
      // Eight units are packed and written; the run among them is kept.
      const unsigned run = printable_units8(units + 2 * i, room);
      writer.wrote(run);
      i += run;
      if (run == 8) continue;
    }
    // The unit that ended the run, and any that follow it up to the next
    // printable ASCII one (at most eight, 32 bytes).
    for (const size_t limit = std::min(count, i + 8); i < limit;) {
      const uint32_t u = unit(i);
      if (u >= 0x80 && (u < 0xD800 || u >= 0xE000)) {
        // Two or three bytes, chosen without a branch: which one it is
        // changes too often in mixed text to be foreseen.
        writer.bmp(u);
        ++i;
        continue;
      }
      if (u >= 0x20 && u < 0x80) {
        if (kFast && i + 8 <= count) break;
        writer.byte(static_cast<char>(u));
        ++i;
        continue;
      }
      if (u < 0x20) {
        if (!put_control(writer, u, rules)) return i;
        ++i;
        continue;
      }
      ++i;
      if (!is_high_surrogate(u)) {
        writer.code_point(is_low_surrogate(u) ? kReplacementChar : u);
      } else if (i == count) {
        high = static_cast<char16_t>(u);
      } else if (is_low_surrogate(unit(i))) {
        writer.code_point(0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00));
        ++i;
      } else {
        writer.code_point(kReplacementChar);
      }
    }
  }
  return i;
}

}  // namespace

void Utf16ToUtf8::append(std::string& out, std::u16string_view units) {
  transcode_utf16<false>(out, reinterpret_cast<const unsigned char*>(units.data()), units.size(), high_, nullptr);
}

void Utf16ToUtf8::append_le(std::string& out, std::string_view bytes) {
  transcode_utf16<true>(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() / 2, high_, nullptr);
}

size_t Utf16ToUtf8::append_le_text(std::string& out, std::string_view bytes, const ControlRules& rules) {
  return transcode_utf16<true>(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size() / 2, high_,
                               &rules);
}

void Utf16ToUtf8::finish(std::string& out) {
  if (high_ != 0) append_utf8(out, kReplacementChar);
  high_ = 0;
}

size_t append_cp1252_text(std::string& out, std::string_view bytes, const ControlRules& rules) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  ChunkWriter writer(out);
  size_t i = 0;
  constexpr bool kFast = std::endian::native == std::endian::little;
  while (i < n) {
    char* room = writer.room();
    if (kFast && i + 16 <= n) {
      // Sixteen bytes are copied; the run among them is kept.
      std::memcpy(room, data + i, 16);
      const unsigned run = printable_bytes16(data + i);
      writer.wrote(run);
      i += run;
      if (run == 16) continue;
    }
    // The byte that ended the run, and any that follow it up to the next
    // printable ASCII one (at most sixteen, 48 bytes).
    for (const size_t limit = std::min(n, i + 16); i < limit; ++i) {
      const unsigned char b = data[i];
      if (b >= 0x20 && b < 0x80) {
        if (kFast && i + 16 <= n) break;
        writer.byte(static_cast<char>(b));
      } else if (b < 0x20) {
        if (!put_control(writer, b, &rules)) return i;
      } else {
        writer.code_point(encoding_tables::kWindows1252High[b - 0x80]);
      }
    }
  }
  return i;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::string out;
  Utf16ToUtf8 utf16;
  utf16.append_le(out, bytes.substr(0, bytes.size() & ~size_t{1}));
  utf16.finish(out);
  return out;
}

uint64_t utf16_length(std::string_view text) {
  uint64_t units = 0;
  for (unsigned char c : text) {
    // Each lead or lone byte starts one unit; a 4-byte lead starts two.
    if ((c & 0xC0) != 0x80) units += 1;
    if (c >= 0xF0 && c <= 0xF4) units += 1;
  }
  return units;
}

std::string_view truncate_utf16_units(std::string_view text, uint64_t limit) {
  uint64_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    Utf8Step step = decode_utf8_step(text, pos);
    uint64_t cost = step.valid && step.code_point > 0xFFFF ? 2 : 1;
    if (units + cost > limit) break;
    units += cost;
    pos += step.length;
  }
  return text.substr(0, pos);
}

void cut_to_utf16_units(std::string& text, uint64_t limit) {
  const size_t kept = truncate_utf16_units(text, limit).size();
  if (kept == text.size()) return;
  if (kept < text.size() / 2) {
    text = text.substr(0, kept);
    return;
  }
  text.resize(kept);
}

size_t utf8_cut_back(std::string_view text, size_t end, size_t floor) {
  while (end > floor && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return end;
}

}  // namespace tessel
