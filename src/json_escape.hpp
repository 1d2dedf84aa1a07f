#pragma once
// Text written as the contents of a JSON string, the way the JSON library
// writes it: '"', '\\', \b, \f, \n, \r and \t as short escapes, the other
// controls below U+0020 as \u00xx (lower-case hex), everything else (UTF-8,
// U+007F, U+2028 included) as it is. Answer texts can be as large as their
// documents, so both steps scan 16 bytes at a time (SSE2 on x86-64, NEON on
// arm64, two 64-bit words elsewhere) and copy clean runs whole.
//
//   auto size = json_escaped_size(text);  // checks UTF-8 once
//   if (!size) ...                        // not UTF-8
//   out.resize(at + *size);
//   write_json_escaped(out.data() + at, text);  // gives out.data() + at + *size

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessel {

// The escaped size of `text`, or nothing when it is not valid UTF-8.
std::optional<size_t> json_escaped_size(std::string_view text);

// Writes the escaped `text` at `out`, which has room for its escaped size,
// and returns the end. Bytes are only copied: `text` is UTF-8 already.
char* write_json_escaped(char* out, std::string_view text);

// `text` as a JSON string, quotes included, at the end of `out`; false (and
// nothing appended) when `text` is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// The same two steps over the portable 64-bit scan, whatever the machine:
// for tests that compare it with the native scan.
std::optional<size_t> json_escaped_size_portable(std::string_view text);
char* write_json_escaped_portable(char* out, std::string_view text);

}  // namespace tessel
