#include "utf8.hpp"

#include <cstring>

#include <unicode/uchar.h>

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
  size_t pos = 0;
  while (pos < bytes.size()) {
    pos += ascii_run(bytes, pos);
    if (pos >= bytes.size()) break;
    Utf8Step step = decode_utf8_step(bytes, pos);
    if (!step.valid) return false;
    pos += step.length;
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

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t start = 0;
  size_t end = 0;  // end of the last code point that is not white space
  size_t pos = 0;
  bool leading = true;
  while (pos < text.size()) {
    Utf8Step step = decode_utf8_step(text, pos);
    bool space = step.valid && u_isUWhiteSpace(static_cast<UChar32>(step.code_point));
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
