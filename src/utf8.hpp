#pragma once
// UTF-8 helpers shared by every module. Budgets in this program are counted
// in UTF-16 code units; these are the one place that counts them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessel {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded code point and the bytes it took. An invalid sequence yields
// U+FFFD with the length of its maximal subpart (at least 1), as the WHATWG
// UTF-8 decoder counts it.
struct Utf8Step {
  char32_t code_point;
  size_t length;
  bool valid;
};
Utf8Step decode_utf8_step(std::string_view bytes, size_t pos);

void append_utf8(std::string& out, char32_t code_point);
bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal subpart.
std::string utf8_lossy(std::string_view bytes);
// The same, appended to `out` (spares a temporary in streaming code).
void append_utf8_lossy(std::string& out, std::string_view bytes);
// Unicode White_Space (the ASCII ones answered without a table look-up).
bool is_unicode_white_space(char32_t c);
// `text` from its first character that is not Unicode White_Space.
std::string_view trim_leading_unicode_whitespace(std::string_view text);
// `text` without Unicode White_Space code points at either end. Invalid
// sequences are not white space.
std::string_view trim_unicode_whitespace(std::string_view text);
// Full Unicode lowercase mapping of the root locale (invalid bytes become
// U+FFFD).
std::string unicode_lowercase(std::string_view text);

// What the text variants of the transcoders below make of each control
// character U+0000 to U+001F: the byte written for it (itself, or another
// ASCII byte), kDrop (nothing), or kStop (the run ends before it and the
// caller takes it).
struct ControlRules {
  static constexpr uint8_t kDrop = 0xFE;
  static constexpr uint8_t kStop = 0xFF;
  std::array<uint8_t, 32> rule;
};

// UTF-16 to UTF-8, appended to the caller's text in runs, carrying a high
// surrogate that ends one call over to the next (text decoded a block at a
// time). Unpaired surrogates become U+FFFD; nothing else changes.
//
//   Utf16ToUtf8 utf16;
//   utf16.append(out, block);      // as often as needed
//   utf16.finish(out);             // a high surrogate still waiting: U+FFFD
class Utf16ToUtf8 {
 public:
  void append(std::string& out, std::u16string_view units);
  // UTF-16LE bytes; `bytes` holds whole units (an even count).
  void append_le(std::string& out, std::string_view bytes);
  // The same with the controls as `rules` say, up to the first stop; gives
  // the units taken. A waiting high surrogate followed by a stop becomes U+FFFD.
  size_t append_le_text(std::string& out, std::string_view bytes, const ControlRules& rules);
  void finish(std::string& out);

 private:
  char16_t high_ = 0;  // a high surrogate waiting for its low half; 0: none
};

// Windows-1252 bytes as UTF-8, appended to `out` with the controls as
// `rules` say, up to the first stop; gives the bytes taken.
size_t append_cp1252_text(std::string& out, std::string_view bytes, const ControlRules& rules);

// UTF-16LE bytes as UTF-8; a last odd byte is ignored, unpaired surrogates
// become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);

// Where a cut of `text` at byte `end` (end < text.size()) lands once moved
// back before any continuation byte, so no lead is split from its tail; never
// before `floor`.
size_t utf8_cut_back(std::string_view text, size_t end, size_t floor = 0);
// The length of the longest prefix of at most `max_bytes` bytes that splits
// no well-formed character: the cut moves back over three continuation bytes
// at most, as no character has a longer tail. Text cut into pieces this way
// always moves on, even through a long run of stray continuation bytes.
inline size_t utf8_prefix_cut(std::string_view text, size_t max_bytes) {
  if (max_bytes >= text.size()) return text.size();
  return utf8_cut_back(text, max_bytes, max_bytes > 3 ? max_bytes - 3 : 0);
}
// Where the code point that ends at `end` (floor < end <= text.size())
// starts, when it is valid and starts at `floor` or later; nothing otherwise.
std::optional<size_t> last_code_point_start(std::string_view text, size_t end, size_t floor = 0);

// UTF-16 code units of a UTF-8 text (invalid bytes count one each).
uint64_t utf16_length(std::string_view text);
// The longest prefix of at most `limit` UTF-16 units that ends on a code point boundary.
std::string_view truncate_utf16_units(std::string_view text, uint64_t limit);
// `text` cut to that prefix. The text may be as large as the file: a short
// cut is copied out so the large buffer is freed now, a long one is cut in
// place so the text is never held twice.
void cut_to_utf16_units(std::string& text, uint64_t limit);

}  // namespace tessel
