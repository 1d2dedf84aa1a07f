#pragma once
// Index tables of the legacy decoders, generated into encoding_tables.cpp by
// tools/gen_encoding_tables.sh. Each index maps a pointer to a code point;
// 0 and pointers past the end mean "no code point".

#include <cstdint>
#include <span>

namespace tessel::encoding_tables {

extern const std::span<const uint16_t> kJis0208;
extern const std::span<const uint16_t> kEucKr;
extern const std::span<const uint16_t> kGb18030;
// gb18030 four-byte ranges: the first pointer of each range (ascending) and
// the code point it maps to.
extern const std::span<const uint32_t> kGb18030RangePointers;
extern const std::span<const uint32_t> kGb18030RangeCodePoints;
// Big5: low 16 bits of each code point, and one bit per pointer (bit p % 32 of
// word p / 32) set when the code point lies in plane 2 (U+20000 and up).
extern const std::span<const uint16_t> kBig5Low;
extern const std::span<const uint32_t> kBig5Plane2;
// windows-1252: code points of the bytes 0x80 to 0xFF.
extern const std::span<const uint16_t> kWindows1252High;

}  // namespace tessel::encoding_tables
