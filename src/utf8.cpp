#include "utf8.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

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

namespace {

// Both ends of `text` by their ASCII bytes alone: absent when white space
// may extend past them (a byte of a multi-byte character is reached first).
// An ASCII byte is a character of its own in any byte sequence.
std::optional<std::string_view> trim_ascii_ends(std::string_view text) {
  const auto is_ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  size_t start = 0;
  while (start < text.size() && is_ascii(text[start]) && is_unicode_white_space(static_cast<unsigned char>(text[start]))) {
    ++start;
  }
  if (start == text.size()) return text.substr(0, 0);
  if (!is_ascii(text[start])) return std::nullopt;
  size_t end = text.size();
  while (is_ascii(text[end - 1]) && is_unicode_white_space(static_cast<unsigned char>(text[end - 1]))) --end;
  if (!is_ascii(text[end - 1])) return std::nullopt;
  return text.substr(start, end - start);
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  if (const std::optional<std::string_view> trimmed = trim_ascii_ends(text)) return *trimmed;
  size_t start = 0;
  size_t end = 0;  // end of the last code point that is not white space
  size_t pos = 0;
  bool leading = true;
  while (pos < text.size()) {
    Utf8Step step = decode_utf8_step(text, pos);
    bool space = step.valid && is_unicode_white_space(step.code_point);
    if (!space) {
      if (leading) start = pos;
      leading = false;
      end = pos + step.length;
    }
    pos += step.length;
  }
  if (leading) return text.substr(0, 0);
  return text.substr(start, end - start);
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

}  // namespace tessel
