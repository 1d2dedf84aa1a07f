#pragma once
// The Linux image: a Leptonica Pix owned by the Image.

#include <leptonica/allheaders.h>

#include <memory>

#include "image.hpp"

namespace tessel::glyphs {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

struct Image::Native {
  PixPtr pix;
};

// The image as 8-bit grey, drawn over white where it is transparent; null
// when the conversion fails.
PixPtr grey_over_white(Pix* pix);

}  // namespace tessel::glyphs
