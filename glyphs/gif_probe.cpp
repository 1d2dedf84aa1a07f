/*
 * Walks a GIF block by block without decompressing anything, adding up the pixels its frames
 * declare. A cursor clamps each skip to the end of the data, so truncated input ends the walk.
 * Only excessive sizes make the answer false; a malformed block stops the walk with true.
 */
#include "gif_probe.hpp"

#include <cstddef>

#include "image.hpp"

namespace tessel::glyphs {

namespace {

constexpr std::size_t kHeaderBytes = 13;  // signature, version, screen descriptor
constexpr std::uint8_t kExtension = 0x21;
constexpr std::uint8_t kFrame = 0x2c;
constexpr std::uint8_t kTrailer = 0x3b;

class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // The subtraction cannot wrap, because skip keeps pos_ at or below the size.
  bool has(std::size_t count) const { return bytes_.size() - pos_ >= count; }
  // Does no bounds check: callers first establish with has or at_end that the offset exists.
  std::uint8_t byte_at(std::size_t offset) const { return bytes_[pos_ + offset]; }
  unsigned le16_at(std::size_t offset) const { return byte_at(offset) | (byte_at(offset + 1) << 8); }
  void skip(std::size_t count) { pos_ = has(count) ? pos_ + count : bytes_.size(); }
  bool at_end() const { return pos_ >= bytes_.size(); }

  // Skips a chain of data sub-blocks up to and including its empty one.
  void skip_sub_blocks() {
    while (has(1)) {
      const std::size_t length = byte_at(0);
      skip(1 + length);
      if (length == 0) return;
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::size_t colour_table_bytes(std::uint8_t packed) {
  if ((packed & 0x80) == 0) return 0;
  // The low three bits n give 2^(n+1) entries of three bytes: 0x80 yields 6 bytes, 0x87 yields
  // 768.
  return 3u << ((packed & 0x07) + 1);
}

}  // namespace

bool gif_frames_allowed(std::span<const std::uint8_t> bytes) {
  Cursor cursor(bytes);
  if (!cursor.has(kHeaderBytes)) return true;  // the decoder refuses it
  const std::uint8_t screen_packed = cursor.byte_at(10);
  cursor.skip(kHeaderBytes);
  cursor.skip(colour_table_bytes(screen_packed));
  std::uint64_t frame_pixels = 0;
  // Each step moves the cursor forward by at least one byte.
  while (!cursor.at_end()) {
    const std::uint8_t introducer = cursor.byte_at(0);
    if (introducer == kTrailer) return true;
    if (introducer == kExtension) {
      cursor.skip(2);
      cursor.skip_sub_blocks();
      continue;
    }
    if (introducer != kFrame || !cursor.has(10)) return true;
    // Offsets count from the introducer byte, with the packed flags at 9, hence the ten bytes
    // required above.
    const unsigned width = cursor.le16_at(5);
    const unsigned height = cursor.le16_at(7);
    if (width > static_cast<unsigned>(kMaxSide) || height > static_cast<unsigned>(kMaxSide)) return false;
    frame_pixels += static_cast<std::uint64_t>(width) * height;
    // The running total catches many acceptable frames: at 8000 x 5000, 40 million pixels each,
    // four pass and the fifth is refused.
    if (frame_pixels > kMaxGifFramePixels || static_cast<std::uint64_t>(width) * height > kMaxPixels) return false;
    const std::uint8_t frame_packed = cursor.byte_at(9);
    cursor.skip(10);
    cursor.skip(colour_table_bytes(frame_packed));
    cursor.skip(1);  // LZW minimum code size
    cursor.skip_sub_blocks();
  }
  return true;
}

}  // namespace tessel::glyphs
