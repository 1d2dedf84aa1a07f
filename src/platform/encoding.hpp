#pragma once
// Decoders for the legacy character sets that plain-text files and old Office
// formats use, exactly as the WHATWG Encoding Standard defines them: its index
// tables, its error recovery (each malformed sequence becomes one U+FFFD, and
// the bytes the Standard puts back are read again). None of them looks at a
// byte order mark; callers strip marks first.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessel {

enum class LegacyEncoding : uint8_t { Utf16Le, Utf16Be, Gb18030, ShiftJis, Big5, EucKr, Windows1252 };

// The Standard's name of the encoding ("UTF-16LE", "Shift_JIS", ...).
std::string_view encoding_name(LegacyEncoding encoding);

struct DecodedText {
  std::string text;        // UTF-8
  bool malformed = false;  // at least one malformed sequence became U+FFFD
};

DecodedText decode_legacy(LegacyEncoding encoding, std::string_view bytes);

// The same, appended to `out`; for callers that know the size of the text
// already and have reserved it. Returns whether a malformed sequence was met.
bool decode_legacy_append(LegacyEncoding encoding, std::string_view bytes, std::string& out);

// The decoded code points of the next stretch of input. Blocks always end
// between two characters of the input.
struct CodePointBlock {
  std::span<const char32_t> code_points;  // U+FFFD for each malformed sequence
  size_t bytes_done;                      // input bytes decoded up to the end of this block
  bool malformed;                         // a malformed sequence was met so far
};

// For callers that look at the code points without keeping the text (scores,
// counts): receives the decoded input block by block.
class CodePointSink {
 public:
  // Returning false stops the decoding.
  virtual bool take(const CodePointBlock& block) = 0;

 protected:
  ~CodePointSink() = default;
};

// Decodes `bytes` into `sink`. Returns whether a malformed sequence was met
// before the end or the sink's stop.
bool decode_legacy_to(LegacyEncoding encoding, std::string_view bytes, CodePointSink& sink);

// Bytes the UTF-8 form of the code points takes.
size_t utf8_size(std::span<const char32_t> code_points);
// Appends the UTF-8 form of the code points (all of them scalar values).
void append_utf8_block(std::string& out, std::span<const char32_t> code_points);

}  // namespace tessel
