#include "json_escape.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

#include <simdjson.h>

#include "utf8.hpp"

namespace tessel {
namespace {

// Bytes each byte of the text adds when escaped: 1 for a short escape, 5
// for \u00xx.
constexpr std::array<uint8_t, 256> make_extra_bytes() {
  std::array<uint8_t, 256> extra{};
  for (int c = 0; c < 0x20; ++c) extra[c] = 5;
  for (int c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[c] = 1;
  return extra;
}
constexpr std::array<uint8_t, 256> kExtraBytes = make_extra_bytes();

// ---- The 16-byte scans -------------------------------------------------------
//
// Each scan loads 16 bytes, stores them, and gives a mask of the bytes that
// need an escape: one bit per byte at `kStride` bits apart, lowest byte
// lowest, so the first is countr_zero / kStride.

// The extra bytes of `blocks` blocks of 16 at `p`, and whether any byte is
// above 0x7F, one block at a time.
template <class Scan>
size_t extra_bytes_by_block(const char* p, size_t blocks, bool& non_ascii) {
  size_t extra = 0;
  for (size_t k = 0; k < blocks; ++k) {
    const auto block = Scan::load(p + 16 * k);
    non_ascii |= Scan::non_ascii(block);
    extra += Scan::block_extra_bytes(block, p + 16 * k);
  }
  return extra;
}

// Two little-endian 64-bit words, and bit tricks that are exact per byte
// (no borrow crosses from one byte into the next).
struct PortableScan {
  static constexpr int kStride = 1;
  // A mask bit for byte 16, just past the block.
  static constexpr uint64_t kPastBlock = uint64_t{1} << 16;
  struct Block {
    uint64_t word[2];
  };
  static constexpr uint64_t kOnes = 0x0101010101010101u;
  static constexpr uint64_t kHigh = 0x8080808080808080u;
  static constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;

  static uint64_t load_word(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  }
  static Block load(const char* p) { return Block{{load_word(p), load_word(p + 8)}}; }
  static void store(char* out, const Block&, const char* p) { std::memcpy(out, p, 16); }
  // The high bit of every byte of `w` that is zero.
  static uint64_t zero_bytes(uint64_t w) { return ~(((w & kLow7) + kLow7) | w) & kHigh; }
  // The high bit of every byte below 0x20, equal to '"' or equal to '\\'.
  static uint64_t escape_bytes(uint64_t w) {
    const uint64_t control = ~(((w & kLow7) + kOnes * (0x80 - 0x20)) | w) & kHigh;
    return control | zero_bytes(w ^ (kOnes * '"')) | zero_bytes(w ^ (kOnes * '\\'));
  }
  // High bits of the eight bytes gathered into the low eight bits.
  static uint64_t gather(uint64_t high_bits) { return ((high_bits >> 7) * 0x0102040810204080u) >> 56; }
  static uint64_t escapes(const Block& b) {
    return gather(escape_bytes(b.word[0])) | (gather(escape_bytes(b.word[1])) << 8);
  }
  static bool non_ascii(const Block& b) { return ((b.word[0] | b.word[1]) & kHigh) != 0; }
  static size_t extra_bytes(const char* p, size_t blocks, bool& non_ascii) {
    return extra_bytes_by_block<PortableScan>(p, blocks, non_ascii);
  }
  static size_t block_extra_bytes(const Block& b, const char* p) {
    size_t extra = 0;
    for (uint64_t mask = escapes(b); mask != 0; mask &= mask - 1) {
      extra += kExtraBytes[static_cast<unsigned char>(p[std::countr_zero(mask)])];
    }
    return extra;
  }
};

#if defined(__SSE2__)
struct NativeScan {
  static constexpr int kStride = 1;
  static constexpr uint64_t kPastBlock = uint64_t{1} << 16;
  using Block = __m128i;
  static Block load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static void store(char* out, Block b, const char*) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b); }
  static uint64_t escapes(Block b) {
    // Unsigned b <= 0x1F is min(b, 0x1F) == b.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(0x1F)), b);
    const __m128i quote = _mm_cmpeq_epi8(b, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(b, _mm_set1_epi8('\\'));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
  }
  // Without branches: one byte per escape, four more for each control
  // other than \b, \t, \n, \f and \r (8 to 13 without 11), each block's
  // weights added up in byte lanes and the lanes summed once a run (a
  // byte weighs 5 at most, so a lane holds the sum of 48 blocks).
  static size_t extra_bytes(const char* p, size_t blocks, bool& non_ascii) {
    constexpr size_t kRun = 48;
    __m128i any = _mm_setzero_si128();
    size_t extra = 0;
    for (size_t done = 0; done < blocks;) {
      const size_t run_end = done + std::min(kRun, blocks - done);
      __m128i lanes = _mm_setzero_si128();
      for (; done < run_end; ++done) {
        const Block b = load(p + 16 * done);
        any = _mm_or_si128(any, b);
        lanes = _mm_add_epi8(lanes, weights(b));
      }
      const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
      extra += static_cast<size_t>(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    non_ascii |= _mm_movemask_epi8(any) != 0;
    return extra;
  }
  static __m128i weights(Block b) {
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(0x1F)), b);
    const __m128i from8 = _mm_sub_epi8(b, _mm_set1_epi8(8));
    const __m128i short_control =
        _mm_andnot_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8(11)), _mm_cmpeq_epi8(_mm_min_epu8(from8, _mm_set1_epi8(5)), from8));
    const __m128i long_control = _mm_andnot_si128(short_control, control);
    const __m128i hits = _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('"')),
                                                            _mm_cmpeq_epi8(b, _mm_set1_epi8('\\'))));
    return _mm_add_epi8(_mm_and_si128(hits, _mm_set1_epi8(1)), _mm_and_si128(long_control, _mm_set1_epi8(4)));
  }
};
#elif defined(__aarch64__) && defined(__ARM_NEON)
struct NativeScan {
  // Narrowing shifts make four bits per byte; one of them is kept.
  static constexpr int kStride = 4;
  // Byte 16 would be bit 64: an empty mask counts 64 zeros, which is that.
  static constexpr uint64_t kPastBlock = 0;
  using Block = uint8x16_t;
  static Block load(const char* p) { return vld1q_u8(reinterpret_cast<const uint8_t*>(p)); }
  static void store(char* out, Block b, const char*) { vst1q_u8(reinterpret_cast<uint8_t*>(out), b); }
  static uint64_t escapes(Block b) {
    const uint8x16_t hits = vorrq_u8(vcltq_u8(b, vdupq_n_u8(0x20)),
                                     vorrq_u8(vceqq_u8(b, vdupq_n_u8('"')), vceqq_u8(b, vdupq_n_u8('\\'))));
    const uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(hits), 4);
    return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0) & 0x8888888888888888u;
  }
  static bool non_ascii(Block b) { return vmaxvq_u8(b) >= 0x80; }
  static size_t extra_bytes(const char* p, size_t blocks, bool& non_ascii) {
    return extra_bytes_by_block<NativeScan>(p, blocks, non_ascii);
  }
  // Without branches: one byte per escape, four more for each control
  // other than \b, \t, \n, \f and \r (8 to 13 without 11).
  static size_t block_extra_bytes(Block b, const char*) {
    const uint8x16_t control = vcltq_u8(b, vdupq_n_u8(0x20));
    const uint8x16_t short_control =
        vbicq_u8(vcleq_u8(vsubq_u8(b, vdupq_n_u8(8)), vdupq_n_u8(5)), vceqq_u8(b, vdupq_n_u8(11)));
    const uint8x16_t long_controls = vbicq_u8(control, short_control);
    const uint8x16_t hits = vorrq_u8(control, vorrq_u8(vceqq_u8(b, vdupq_n_u8('"')), vceqq_u8(b, vdupq_n_u8('\\'))));
    // Each hit byte is 0xFF: its low bit counts it; long ones count five.
    const uint8x16_t weights = vaddq_u8(vandq_u8(hits, vdupq_n_u8(1)), vandq_u8(long_controls, vdupq_n_u8(4)));
    return vaddlvq_u8(weights);
  }
};
#else
using NativeScan = PortableScan;
#endif

template <class Scan>
size_t first_escape(uint64_t mask) {
  return static_cast<size_t>(std::countr_zero(mask)) / Scan::kStride;
}

// The text in pieces that stay in cache: each is sized, and validated as
// UTF-8 when it holds a byte above 0x7F (by simdjson's validator, which
// checks 32 or 64 bytes a step where the machine has the instructions), so
// every byte is read from memory once and validated once.
template <class Scan>
std::optional<size_t> escaped_size_with(std::string_view text) {
  constexpr size_t kPieceBytes = 16384;
  size_t size = 0;
  while (!text.empty()) {
    const std::string_view piece = text.substr(0, utf8_prefix_cut(text, kPieceBytes));
    const char* p = piece.data();
    const size_t n = piece.size();
    bool non_ascii = false;
    size_t extra = Scan::extra_bytes(p, n / 16, non_ascii);
    for (size_t i = n / 16 * 16; i < n; ++i) {
      const auto byte = static_cast<unsigned char>(p[i]);
      non_ascii |= byte >= 0x80;
      extra += kExtraBytes[byte];
    }
    if (non_ascii && !simdjson::validate_utf8(piece.data(), piece.size())) return std::nullopt;
    size += n + extra;
    text.remove_prefix(n);
  }
  return size;
}

// Each byte's escape, in the first bytes of 8 (none for the bytes written as
// they are), so that a block writes any escape with one 8-byte copy and no
// branch on which one it is.
struct Escapes {
  std::array<std::array<char, 8>, 256> bytes{};
  std::array<uint8_t, 256> length{};
};
constexpr Escapes make_escapes() {
  constexpr char kHex[] = "0123456789abcdef";
  constexpr std::pair<char, char> kShort[] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                              {'\n', 'n'}, {'\r', 'r'},   {'\t', 't'}};
  Escapes escapes;
  for (int c = 0; c < 0x20; ++c) {
    escapes.bytes[c] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    escapes.length[c] = 6;
  }
  for (const auto& [byte, shorthand] : kShort) {
    escapes.bytes[static_cast<unsigned char>(byte)] = {'\\', shorthand};
    escapes.length[static_cast<unsigned char>(byte)] = 2;
  }
  return escapes;
}
constexpr Escapes kEscapes = make_escapes();

char* write_escape(char* out, unsigned char byte) {
  std::memcpy(out, kEscapes.bytes[byte].data(), kEscapes.length[byte]);
  return out + kEscapes.length[byte];
}

// The same where `out` has room for 8 bytes.
char* write_escape_word(char* out, unsigned char byte) {
  std::memcpy(out, kEscapes.bytes[byte].data(), 8);
  return out + kEscapes.length[byte];
}

// Blocks of 16 while at least 32 bytes of text remain (so at least 32 of
// output too, and 18 from any escape's place, room for its word), and gives
// the first byte not written. A block is written piece by piece: each piece
// is 16 bytes stored from the byte after the last escape and kept up to the
// next. The escapes are found in the block's mask, so finding the next waits
// for no load, and the first one is written without a branch (most blocks
// have none or one, in no order a branch could learn): a block without one
// takes byte 16 as its first escape and adds nothing for it. What a block
// stores past its end (at most 16 bytes; 16 or more of text follow it) is
// overwritten by what is written next.
template <class Scan>
size_t write_wide_blocks(char*& out, const char* p, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 16) {
    const auto block = Scan::load(p + i);
    uint64_t mask = Scan::escapes(block);
    Scan::store(out, block, p + i);
    const size_t has_escape = mask != 0;
    const size_t first = first_escape<Scan>(mask | Scan::kPastBlock);
    const auto byte = static_cast<unsigned char>(p[i + first]);
    std::memcpy(out + first, kEscapes.bytes[byte].data(), 8);
    char* piece = out + first + kEscapes.length[byte] * has_escape;
    size_t from = first + has_escape;
    for (mask &= mask - 1; mask != 0; mask &= mask - 1) {
      const size_t at = first_escape<Scan>(mask);
      Scan::store(piece, Scan::load(p + i + from), p + i + from);
      piece = write_escape_word(piece + (at - from), static_cast<unsigned char>(p[i + at]));
      from = at + 1;
    }
    Scan::store(piece, Scan::load(p + i + from), p + i + from);
    out = piece + (16 - from);
  }
  return i;
}

// Each turn stores 16 bytes and keeps those before the first escape (all of
// them when there is none), so while 16 bytes of text remain, at least 16
// bytes of output remain too and the store never passes the end.
template <class Scan>
char* write_escaped_with(char* out, std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t i = write_wide_blocks<Scan>(out, p, n);
  while (i + 16 <= n) {
    const auto block = Scan::load(p + i);
    Scan::store(out, block, p + i);
    const uint64_t mask = Scan::escapes(block);
    if (mask == 0) {
      out += 16;
      i += 16;
      continue;
    }
    const size_t clean = first_escape<Scan>(mask);
    out = write_escape(out + clean, static_cast<unsigned char>(p[i + clean]));
    i += clean + 1;
  }
  for (; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(p[i]);
    if (kExtraBytes[byte] != 0) {
      out = write_escape(out, byte);
    } else {
      *out++ = static_cast<char>(byte);
    }
  }
  return out;
}

}  // namespace

std::optional<size_t> json_escaped_size(std::string_view text) { return escaped_size_with<NativeScan>(text); }

char* write_json_escaped(char* out, std::string_view text) { return write_escaped_with<NativeScan>(out, text); }

bool append_json_string(std::string& out, std::string_view text) {
  const auto size = json_escaped_size(text);
  if (!size) return false;
  const size_t at = out.size();
  out.resize(at + *size + 2);
  out[at] = '"';
  write_json_escaped(out.data() + at + 1, text);
  out.back() = '"';
  return true;
}

std::optional<size_t> json_escaped_size_portable(std::string_view text) {
  return escaped_size_with<PortableScan>(text);
}

char* write_json_escaped_portable(char* out, std::string_view text) {
  return write_escaped_with<PortableScan>(out, text);
}

}  // namespace tessel
