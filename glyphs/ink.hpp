#pragma once
// What an image holds, independently of the engine's layout analysis: the
// glyph-like blobs of its binarised form. The search compares a reading's
// characters with them to see how much of the text it found.

#include <leptonica/allheaders.h>

#include <cstddef>
#include <vector>

#include "recognizer.hpp"

namespace tessel::glyphs {

inline constexpr std::size_t kMaxInkBlobs = 100000;

// Blobs the size of characters (6 pixels tall or more, neither a rule nor a
// panel) of the image binarised with local thresholds (Sauvola's method),
// dark on light and light on dark alike, so text on panels of any colour
// counts.
// Normalised boxes, origin at the bottom left; at most kMaxInkBlobs, spread
// evenly over the image's blobs.
std::vector<Box> ink_blobs(Pix* image);

}  // namespace tessel::glyphs
