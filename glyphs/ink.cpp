#include "ink.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "leptonica_image.hpp"

namespace tessel::glyphs {

namespace {

// Larger images are halved (averaging each four pixels) until they are not:
// the local thresholds cost time in proportion to the pixels.
constexpr std::int64_t kMaxBlobPixels = 1'000'000;
// Sauvola's method: a pixel is ink when it is darker than its window's mean
// by a share that shrinks as the window's contrast grows.
constexpr int kWindowHalf = 8;
constexpr float kSauvolaFactor = 0.34f;
constexpr int kMinContrast = 32;
constexpr int kMinGlyphHeight = 6;      // pixels of the image as given
constexpr double kMaxGlyphShare = 0.8;  // of the image's width or height
constexpr int kMaxGlyphAspect = 15;     // longer side over shorter side
constexpr double kMaxHeightOverMedian = 4;

struct BoxaDeleter {
  void operator()(Boxa* boxa) const { boxaDestroy(&boxa); }
};

std::int64_t area(Pix* pix) { return static_cast<std::int64_t>(pixGetWidth(pix)) * pixGetHeight(pix); }

// Pixels darker than their surroundings as 1; null when the image is too
// small for the window. A pixel counts when it is below Sauvola's threshold
// and at least kMinContrast levels below its window's mean: on flat ground
// (the paper, seen inverted) Sauvola alone takes specks of noise for ink.
// The ground right beside a glyph counts in the inverted image, as a halo
// around it; that halo lies where the glyph is, so it does not change how
// much of the text a reading covers.
PixPtr darker_than_around(Pix* grey) {
  const int half = std::min(kWindowHalf, (std::min(pixGetWidth(grey), pixGetHeight(grey)) - 3) / 2);
  if (half < 2) return PixPtr();
  Pix* mean_raw = nullptr;
  Pix* threshold_raw = nullptr;
  if (pixSauvolaBinarize(grey, half, kSauvolaFactor, 1, &mean_raw, nullptr, &threshold_raw, nullptr) != 0) {
    pixDestroy(&mean_raw);
    pixDestroy(&threshold_raw);
    return PixPtr();
  }
  PixPtr mean(mean_raw);
  PixPtr threshold(threshold_raw);
  // How far below each bound a pixel is (0 where it is not below); ink is
  // where both are positive.
  PixPtr below_threshold(pixSubtractGray(nullptr, threshold.get(), grey));
  PixPtr below_mean(pixSubtractGray(nullptr, mean.get(), grey));
  if (!below_threshold || !below_mean || pixAddConstantGray(below_mean.get(), -kMinContrast) != 0) return PixPtr();
  PixPtr margin(pixMinOrMax(nullptr, below_threshold.get(), below_mean.get(), L_CHOOSE_MIN));
  if (!margin) return PixPtr();
  PixPtr not_ink(pixThresholdToBinary(margin.get(), 1));
  if (!not_ink) return PixPtr();
  return PixPtr(pixInvert(nullptr, not_ink.get()));
}

bool glyph_like(int w, int h, int width, int height) {
  if (h < kMinGlyphHeight || w < 1) return false;
  if (w > kMaxGlyphShare * width || h > kMaxGlyphShare * height) return false;
  return w <= kMaxGlyphAspect * h && h <= kMaxGlyphAspect * w;
}

// Appends the glyph-like blobs of the 1 pixels of `binary`, a reduction by
// `factor` of an image of width x height.
void add_blobs(Pix* binary, int factor, int width, int height, std::vector<Box>& blobs) {
  std::unique_ptr<Boxa, BoxaDeleter> boxes(pixConnCompBB(binary, 8));
  if (!boxes) return;
  const int count = boxaGetCount(boxes.get());
  const int limit = static_cast<int>(kMaxInkBlobs / 2);
  const int stride = std::max(1, (count + limit - 1) / limit);
  const double wd = width;
  const double hd = height;
  for (int i = 0; i < count; i += stride) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    if (boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h) != 0) continue;
    x *= factor, y *= factor, w *= factor, h *= factor;
    if (!glyph_like(w, h, width, height)) continue;
    blobs.push_back(Box{x / wd, 1.0 - std::min(y + h, height) / hd, std::min(x + w, width) / wd, 1.0 - y / hd});
  }
}

// Panels, frames and pictures are blobs far taller than the text around
// them: whatever stands more than kMaxHeightOverMedian times the median
// blob's height is left out.
std::vector<Box> without_panels(std::vector<Box> blobs) {
  if (blobs.empty()) return blobs;
  std::vector<double> heights;
  heights.reserve(blobs.size());
  for (const Box& blob : blobs) heights.push_back(blob.max_y - blob.min_y);
  const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  const double limit = kMaxHeightOverMedian * *middle;
  std::erase_if(blobs, [&](const Box& blob) { return blob.max_y - blob.min_y > limit; });
  return blobs;
}

}  // namespace

std::vector<Box> ink_blobs(Pix* image) {
  if (image == nullptr) return {};
  const int width = pixGetWidth(image);
  const int height = pixGetHeight(image);
  PixPtr grey = grey_over_white(image);
  int factor = 1;
  while (grey && area(grey.get()) > kMaxBlobPixels) {
    grey.reset(pixScaleAreaMap2(grey.get()));
    factor *= 2;
  }
  if (!grey) return {};
  std::vector<Box> blobs;
  if (PixPtr dark = darker_than_around(grey.get())) add_blobs(dark.get(), factor, width, height, blobs);
  PixPtr inverse(pixInvert(nullptr, grey.get()));
  if (!inverse) return blobs;
  if (PixPtr light = darker_than_around(inverse.get())) add_blobs(light.get(), factor, width, height, blobs);
  return without_panels(std::move(blobs));
}

}  // namespace tessel::glyphs
