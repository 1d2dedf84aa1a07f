#include "platform/encoding.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/encoding_tables.hpp"
#include "utf8.hpp"

namespace tessel {
namespace {

namespace tables = encoding_tables;

// One step decodes one character of the input at `pos` (or one malformed
// sequence), writes at most two code points to `out`, advances `pos` past the
// bytes it consumed and returns the number of code points written. Bytes the
// Standard "restores to the queue" are simply not consumed, so the next step
// reads them again. A sequence cut off by the end of the input consumes the
// rest of it and gives one U+FFFD, as end-of-queue does in the Standard.
struct Cursor {
  const unsigned char* data;
  size_t size;
  size_t pos = 0;
  bool malformed = false;

  size_t left() const { return size - pos; }
  unsigned char at(size_t offset) const { return data[pos + offset]; }

  size_t fail(char32_t* out, size_t consumed) {
    malformed = true;
    pos += consumed;
    out[0] = kReplacementChar;
    return 1;
  }
  size_t emit(char32_t* out, char32_t code_point, size_t consumed) {
    pos += consumed;
    out[0] = code_point;
    return 1;
  }
};

constexpr bool in_range(unsigned value, unsigned lo, unsigned hi) { return value >= lo && value <= hi; }

char32_t index_at(std::span<const uint16_t> index, size_t pointer) {
  return pointer < index.size() ? index[pointer] : 0;
}

// A lead byte whose trail byte gave no code point: an ASCII trail byte is read
// again, any other is consumed with the lead.
size_t fail_after_trail(Cursor& c, char32_t* out) { return c.fail(out, c.at(1) < 0x80 ? 1 : 2); }

template <bool kBigEndian>
char32_t utf16_unit(const Cursor& c, size_t offset) {
  const char32_t first = c.at(offset);
  const char32_t second = c.at(offset + 1);
  return kBigEndian ? (first << 8) | second : (second << 8) | first;
}

template <bool kBigEndian>
size_t step_utf16(Cursor& c, char32_t* out) {
  if (c.left() < 2) return c.fail(out, c.left());
  const char32_t unit = utf16_unit<kBigEndian>(c, 0);
  if (in_range(unit, 0xDC00, 0xDFFF)) return c.fail(out, 2);
  if (!in_range(unit, 0xD800, 0xDBFF)) return c.emit(out, unit, 2);
  if (c.left() < 4) return c.fail(out, c.left());
  const char32_t next = utf16_unit<kBigEndian>(c, 2);
  // A lead surrogate without its trail: the next unit is read again.
  if (!in_range(next, 0xDC00, 0xDFFF)) return c.fail(out, 2);
  return c.emit(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), 4);
}

size_t step_windows1252(Cursor& c, char32_t* out) {
  const unsigned char byte = c.at(0);
  return c.emit(out, byte < 0x80 ? byte : tables::kWindows1252High[byte - 0x80], 1);
}

size_t step_shift_jis(Cursor& c, char32_t* out) {
  const unsigned char lead = c.at(0);
  if (lead <= 0x80) return c.emit(out, lead, 1);
  if (in_range(lead, 0xA1, 0xDF)) return c.emit(out, 0xFF61 - 0xA1 + lead, 1);
  if (!in_range(lead, 0x81, 0x9F) && !in_range(lead, 0xE0, 0xFC)) return c.fail(out, 1);
  if (c.left() < 2) return c.fail(out, 1);
  const unsigned char trail = c.at(1);
  if (!in_range(trail, 0x40, 0x7E) && !in_range(trail, 0x80, 0xFC)) return fail_after_trail(c, out);
  const size_t pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
  // Pointers 8836 to 10715 are the user-defined area, mapped onto private use.
  if (in_range(static_cast<unsigned>(pointer), 8836, 10715)) return c.emit(out, 0xE000 - 8836 + pointer, 2);
  const char32_t code_point = index_at(tables::kJis0208, pointer);
  if (code_point == 0) return fail_after_trail(c, out);
  return c.emit(out, code_point, 2);
}

size_t step_euc_kr(Cursor& c, char32_t* out) {
  const unsigned char lead = c.at(0);
  if (lead < 0x80) return c.emit(out, lead, 1);
  if (!in_range(lead, 0x81, 0xFE)) return c.fail(out, 1);
  if (c.left() < 2) return c.fail(out, 1);
  const unsigned char trail = c.at(1);
  if (!in_range(trail, 0x41, 0xFE)) return fail_after_trail(c, out);
  const char32_t code_point = index_at(tables::kEucKr, (lead - 0x81) * 190 + (trail - 0x41));
  if (code_point == 0) return fail_after_trail(c, out);
  return c.emit(out, code_point, 2);
}

char32_t big5_code_point(size_t pointer) {
  if (pointer >= tables::kBig5Low.size()) return 0;
  const char32_t low = tables::kBig5Low[pointer];
  const bool plane2 = (tables::kBig5Plane2[pointer / 32] >> (pointer % 32)) & 1;
  return plane2 ? 0x20000 | low : low;
}

size_t step_big5(Cursor& c, char32_t* out) {
  const unsigned char lead = c.at(0);
  if (lead < 0x80) return c.emit(out, lead, 1);
  if (!in_range(lead, 0x81, 0xFE)) return c.fail(out, 1);
  if (c.left() < 2) return c.fail(out, 1);
  const unsigned char trail = c.at(1);
  if (!in_range(trail, 0x40, 0x7E) && !in_range(trail, 0xA1, 0xFE)) return fail_after_trail(c, out);
  const size_t pointer = (lead - 0x81) * 157 + (trail - (trail < 0x7F ? 0x40 : 0x62));
  // Four pointers decode to a letter followed by a combining mark.
  switch (pointer) {
    case 1133: out[0] = 0x00CA; out[1] = 0x0304; c.pos += 2; return 2;
    case 1135: out[0] = 0x00CA; out[1] = 0x030C; c.pos += 2; return 2;
    case 1164: out[0] = 0x00EA; out[1] = 0x0304; c.pos += 2; return 2;
    case 1166: out[0] = 0x00EA; out[1] = 0x030C; c.pos += 2; return 2;
    default: break;
  }
  const char32_t code_point = big5_code_point(pointer);
  if (code_point == 0) return fail_after_trail(c, out);
  return c.emit(out, code_point, 2);
}

// The Standard's "index gb18030 ranges code point"; 0 for none.
char32_t gb18030_ranges_code_point(uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer >= 189000) return 0x10000 + pointer - 189000;
  if (pointer == 7457) return 0xE7C7;
  const auto& starts = tables::kGb18030RangePointers;
  // The first range starts at pointer 0, so `after` is never the beginning.
  const auto after = std::upper_bound(starts.begin(), starts.end(), pointer);
  const size_t range = static_cast<size_t>(after - starts.begin()) - 1;
  return tables::kGb18030RangeCodePoints[range] + (pointer - starts[range]);
}

size_t step_gb18030_four(Cursor& c, char32_t* out) {
  // Lead and a digit seen; a failure puts everything after the lead back.
  if (c.left() < 3) return c.fail(out, c.left());
  const unsigned char third = c.at(2);
  if (!in_range(third, 0x81, 0xFE)) return c.fail(out, 1);
  if (c.left() < 4) return c.fail(out, c.left());
  const unsigned char fourth = c.at(3);
  if (!in_range(fourth, 0x30, 0x39)) return c.fail(out, 1);
  const uint32_t pointer = (((c.at(0) - 0x81) * 10 + (c.at(1) - 0x30)) * 126 + (third - 0x81)) * 10 + (fourth - 0x30);
  const char32_t code_point = gb18030_ranges_code_point(pointer);
  if (code_point == 0) return c.fail(out, 4);
  return c.emit(out, code_point, 4);
}

size_t step_gb18030(Cursor& c, char32_t* out) {
  const unsigned char lead = c.at(0);
  if (lead < 0x80) return c.emit(out, lead, 1);
  if (lead == 0x80) return c.emit(out, 0x20AC, 1);
  if (lead == 0xFF) return c.fail(out, 1);
  if (c.left() < 2) return c.fail(out, 1);
  const unsigned char second = c.at(1);
  if (in_range(second, 0x30, 0x39)) return step_gb18030_four(c, out);
  if (!in_range(second, 0x40, 0x7E) && !in_range(second, 0x80, 0xFE)) return fail_after_trail(c, out);
  const char32_t code_point = index_at(tables::kGb18030, (lead - 0x81) * 190 + (second - (second < 0x7F ? 0x40 : 0x41)));
  if (code_point == 0) return fail_after_trail(c, out);
  return c.emit(out, code_point, 2);
}

constexpr size_t kBlockSize = 2048;

bool all_ascii8(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ULL) == 0;
}

// Runs one decoder over the whole input, handing out full blocks; a step
// writes at most two code points, so a block closes when fewer are free.
// Decoders that read ASCII bytes as themselves copy runs of them eight at a
// time: most CSV and log bytes are ASCII.
template <size_t (*kStep)(Cursor&, char32_t*), bool kAsciiCompatible>
bool run_decoder(std::string_view bytes, CodePointSink& sink) {
  Cursor cursor{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  std::array<char32_t, kBlockSize> block;
  while (cursor.pos < cursor.size) {
    size_t used = 0;
    while (cursor.pos < cursor.size && used + 2 <= block.size()) {
      if constexpr (kAsciiCompatible) {
        const unsigned char* p = cursor.data + cursor.pos;
        if (*p < 0x80 && cursor.left() >= 8 && block.size() - used >= 8 && all_ascii8(p)) {
          for (size_t j = 0; j < 8; ++j) block[used + j] = p[j];
          used += 8;
          cursor.pos += 8;
          continue;
        }
      }
      used += kStep(cursor, block.data() + used);
    }
    if (!sink.take({std::span(block.data(), used), cursor.pos, cursor.malformed})) break;
  }
  return cursor.malformed;
}

class Utf8Counter final : public CodePointSink {
 public:
  bool take(const CodePointBlock& block) override {
    bytes_ += utf8_size(block.code_points);
    return true;
  }
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_ = 0;
};

size_t encode_utf8(char32_t cp, char* p) {
  if (cp < 0x80) {
    p[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    p[0] = static_cast<char>(0xC0 | (cp >> 6));
    p[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    p[0] = static_cast<char>(0xE0 | (cp >> 12));
    p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  p[0] = static_cast<char>(0xF0 | (cp >> 18));
  p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  p[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

class Utf8Writer final : public CodePointSink {
 public:
  explicit Utf8Writer(std::string& out) : out_(out) {}
  bool take(const CodePointBlock& block) override {
    append_utf8_block(out_, block.code_points);
    return true;
  }

 private:
  std::string& out_;
};

}  // namespace

std::string_view encoding_name(LegacyEncoding encoding) {
  switch (encoding) {
    case LegacyEncoding::Utf16Le: return "UTF-16LE";
    case LegacyEncoding::Utf16Be: return "UTF-16BE";
    case LegacyEncoding::Gb18030: return "gb18030";
    case LegacyEncoding::ShiftJis: return "Shift_JIS";
    case LegacyEncoding::Big5: return "Big5";
    case LegacyEncoding::EucKr: return "EUC-KR";
    case LegacyEncoding::Windows1252: return "windows-1252";
  }
  return "unknown";
}

bool decode_legacy_to(LegacyEncoding encoding, std::string_view bytes, CodePointSink& sink) {
  switch (encoding) {
    case LegacyEncoding::Utf16Le: return run_decoder<step_utf16<false>, false>(bytes, sink);
    case LegacyEncoding::Utf16Be: return run_decoder<step_utf16<true>, false>(bytes, sink);
    case LegacyEncoding::Gb18030: return run_decoder<step_gb18030, true>(bytes, sink);
    case LegacyEncoding::ShiftJis: return run_decoder<step_shift_jis, true>(bytes, sink);
    case LegacyEncoding::Big5: return run_decoder<step_big5, true>(bytes, sink);
    case LegacyEncoding::EucKr: return run_decoder<step_euc_kr, true>(bytes, sink);
    case LegacyEncoding::Windows1252: return run_decoder<step_windows1252, true>(bytes, sink);
  }
  return false;
}

DecodedText decode_legacy(LegacyEncoding encoding, std::string_view bytes) {
  // Measure first so the text is allocated once at its final size: a 1 GB
  // input must not pass through a doubling buffer.
  Utf8Counter counter;
  decode_legacy_to(encoding, bytes, counter);
  DecodedText result;
  result.text.reserve(counter.bytes());
  result.malformed = decode_legacy_append(encoding, bytes, result.text);
  return result;
}

bool decode_legacy_append(LegacyEncoding encoding, std::string_view bytes, std::string& out) {
  Utf8Writer writer(out);
  return decode_legacy_to(encoding, bytes, writer);
}

void append_utf8_block(std::string& out, std::span<const char32_t> code_points) {
  // Encode into a local buffer first: one append per block, not per byte.
  std::array<char, 4 * 256> buffer;
  while (!code_points.empty()) {
    const size_t count = std::min<size_t>(code_points.size(), 256);
    size_t used = 0;
    for (char32_t cp : code_points.first(count)) used += encode_utf8(cp, buffer.data() + used);
    out.append(buffer.data(), used);
    code_points = code_points.subspan(count);
  }
}

size_t utf8_size(std::span<const char32_t> code_points) {
  size_t bytes = 0;
  for (char32_t cp : code_points) bytes += 1 + (cp >= 0x80) + (cp >= 0x800) + (cp >= 0x10000);
  return bytes;
}

}  // namespace tessel
