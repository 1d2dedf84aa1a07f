#pragma once
// The text route: turns the bytes of a plain-text or CSV file into UTF-8.
// Both decoders take the file's bytes by value so that a buffer which is
// already valid UTF-8 becomes the text without a copy; pass them with
// std::move.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessel {

// Byte order marks, else UTF-8, else windows-1252. Nothing for a UTF-32 mark.
std::optional<std::string> decode_text_bytes(std::string bytes);

// Byte order marks, UTF-16 without a mark, UTF-8, Korean EUC-KR, Western
// windows-1252, Japanese Shift_JIS, else the best-scoring of the candidate
// decodings. Nothing for a UTF-32 mark.
std::optional<std::string> decode_csv_bytes(std::string bytes);

// How plausible a decoded text looks: printable ASCII and East Asian letters
// score up, replacement characters and control characters down.
int64_t score_decoded(std::string_view text);

}  // namespace tessel
