// Image decoding over Leptonica, which reads the formats through libpng,
// libjpeg, giflib, libtiff, libwebp and openjpeg.

#include <leptonica/allheaders.h>

#include <new>

#include "gif_probe.hpp"
#include "leptonica_image.hpp"

namespace tessel::glyphs {

Image::Image(std::unique_ptr<Native> native) : native_(std::move(native)) {}
Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&&) noexcept = default;
Image::~Image() = default;

int Image::width() const { return pixGetWidth(native_->pix.get()); }
int Image::height() const { return pixGetHeight(native_->pix.get()); }

namespace {

bool is_gif(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F' && bytes[3] == '8';
}

// Reads only the header: the declared size decides before any pixel memory
// is reserved, so an image declaring billions of pixels costs nothing.
bool header_allowed(std::span<const std::uint8_t> bytes) {
  // Leptonica decodes a whole GIF to learn its size, and giflib sizes each
  // frame from the frame's own header: walk the frames ourselves first.
  if (is_gif(bytes) && !gif_frames_allowed(bytes)) return false;
  l_int32 format = 0, width = 0, height = 0, bits = 0, samples = 0, colormap = 0;
  if (pixReadHeaderMem(bytes.data(), bytes.size(), &format, &width, &height, &bits, &samples, &colormap) != 0) {
    return false;
  }
  return size_allowed(width, height);
}

}  // namespace

Result<Image, GlyphsError> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || !header_allowed(bytes)) return fail(GlyphsError::decode());
  PixPtr pix(pixReadMem(bytes.data(), bytes.size()));
  if (!pix || !size_allowed(pixGetWidth(pix.get()), pixGetHeight(pix.get()))) return fail(GlyphsError::decode());
  auto native = std::make_unique<Image::Native>();
  native->pix = std::move(pix);
  return Image(std::move(native));
}

namespace {

// The pix with any transparency composited over white; null when that fails.
PixPtr opaque_over_white(Pix* pix) {
  if (pixGetDepth(pix) == 32 && pixGetSpp(pix) == 4) return PixPtr(pixAlphaBlendUniform(pix, 0xffffff00));
  return PixPtr(pixClone(pix));
}

}  // namespace

PixPtr grey_over_white(Pix* pix) {
  if (pixGetDepth(pix) == 8 && pixGetColormap(pix) == nullptr) return PixPtr(pixClone(pix));
  // Only an image with an alpha channel needs a full-colour copy first.
  if (pixGetDepth(pix) != 32 || pixGetSpp(pix) != 4) return PixPtr(pixConvertTo8(pix, 0));
  PixPtr opaque = opaque_over_white(pix);
  if (!opaque) return opaque;
  return PixPtr(pixConvertTo8(opaque.get(), 0));
}

namespace {

void put_pixel(std::uint8_t*& out, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  *out++ = r;
  *out++ = g;
  *out++ = b;
  *out++ = 0;
}

const l_uint32* row_of(Pix* pix, int y) {
  return pixGetData(pix) + static_cast<std::size_t>(y) * static_cast<std::size_t>(pixGetWpl(pix));
}

// Copies a 32-bit Leptonica image (red in the high byte of each word).
void copy_rgb_rows(Pix* rgb, Surface& surface) {
  std::uint8_t* out = surface.bytes.data();
  for (int y = 0; y < surface.height; ++y) {
    const l_uint32* row = row_of(rgb, y);
    for (int x = 0; x < surface.width; ++x) {
      const l_uint32 word = row[x];
      put_pixel(out, static_cast<std::uint8_t>(word >> L_RED_SHIFT), static_cast<std::uint8_t>(word >> L_GREEN_SHIFT),
                static_cast<std::uint8_t>(word >> L_BLUE_SHIFT));
    }
  }
}

// Scanned pages are mostly grey or bilevel: those are copied straight from
// the decoded image, without a full-size 32-bit intermediate.
void copy_gray_rows(Pix* gray, Surface& surface) {
  std::uint8_t* out = surface.bytes.data();
  for (int y = 0; y < surface.height; ++y) {
    const l_uint32* row = row_of(gray, y);
    for (int x = 0; x < surface.width; ++x) {
      const auto level = static_cast<std::uint8_t>(GET_DATA_BYTE(row, x));
      put_pixel(out, level, level, level);
    }
  }
}

// In a Leptonica bilevel image 1 is black.
void copy_bilevel_rows(Pix* bilevel, Surface& surface) {
  std::uint8_t* out = surface.bytes.data();
  for (int y = 0; y < surface.height; ++y) {
    const l_uint32* row = row_of(bilevel, y);
    for (int x = 0; x < surface.width; ++x) {
      const std::uint8_t level = GET_DATA_BIT(row, x) ? 0 : 255;
      put_pixel(out, level, level, level);
    }
  }
}

bool allocate(Surface& surface) {
  try {
    surface.bytes.resize(static_cast<std::size_t>(surface.width) * static_cast<std::size_t>(surface.height) * 4);
    return true;
  } catch (const std::bad_alloc&) {
    surface.bytes.clear();
    return false;
  }
}

}  // namespace

Surface draw_over_white(const Image& image) {
  Surface surface{image.width(), image.height(), {}};
  Pix* pix = image.native().pix.get();
  const bool plain = pixGetColormap(pix) == nullptr;
  if (plain && (pixGetDepth(pix) == 8 || pixGetDepth(pix) == 1)) {
    if (!allocate(surface)) return surface;
    if (pixGetDepth(pix) == 8) {
      copy_gray_rows(pix, surface);
    } else {
      copy_bilevel_rows(pix, surface);
    }
    return surface;
  }
  PixPtr rgb(pixConvertTo32(pix));
  if (!rgb) return surface;
  PixPtr opaque = opaque_over_white(rgb.get());
  rgb.reset();
  if (!opaque || pixGetWidth(opaque.get()) != surface.width || pixGetHeight(opaque.get()) != surface.height) {
    return surface;
  }
  if (!allocate(surface)) return surface;
  copy_rgb_rows(opaque.get(), surface);
  return surface;
}

}  // namespace tessel::glyphs
