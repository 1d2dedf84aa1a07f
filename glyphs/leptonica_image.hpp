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


}  // namespace tessel::glyphs
