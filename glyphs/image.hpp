#pragma once
// Image decoding, the platform side: bytes in, a decoded bitmap out, and the
// bitmap drawn over white for the paper share.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "glyphs_error.hpp"
#include "result.hpp"
#include "surface.hpp"

namespace tessel::glyphs {

// Larger images are refused from their header, before any pixel is decoded:
// 40 million pixels holds an A4 page scanned at 600 dpi (34.8 million), and
// the recognition engine keeps coordinates in 16 bits.
inline constexpr std::uint64_t kMaxPixels = 40'000'000;
inline constexpr int kMaxSide = 32767;

// True when an image of this size is one we decode.
bool size_allowed(std::int64_t width, std::int64_t height);

// A decoded bitmap. What it holds depends on the platform; the recognizer of
// the same platform reads it through native().
class Image {
 public:
  struct Native;
  explicit Image(std::unique_ptr<Native> native);
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;
  ~Image();

  int width() const;
  int height() const;
  const Native& native() const { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

// Decodes PNG, JPEG, GIF, BMP, TIFF, WebP, JPEG 2000 and PNM. Fails with
// Kind::Decode on anything else, on damage, and on images above the size limit.
Result<Image, GlyphsError> decode_image(std::span<const std::uint8_t> bytes);

// The image drawn over opaque white on a new surface; a surface without bytes
// when it cannot be made.
Surface draw_over_white(const Image& image);

}  // namespace tessel::glyphs
