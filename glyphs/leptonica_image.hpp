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

// The pix with any transparency composited over white (the engine reads
// colour channels only, so a transparent pixel would otherwise count as its
// stored colour, usually black). Null when that fails.
PixPtr opaque_over_white(Pix* pix);

}  // namespace tessel::glyphs
