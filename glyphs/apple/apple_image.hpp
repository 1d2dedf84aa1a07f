#pragma once
// The macOS image: a Core Graphics image owned by the Image.

#include <CoreGraphics/CoreGraphics.h>

#include "image.hpp"

namespace tessel::glyphs {

struct Image::Native {
  explicit Native(CGImageRef retained) : image(retained) {}
  ~Native() { CGImageRelease(image); }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  CGImageRef image;
};

}  // namespace tessel::glyphs
