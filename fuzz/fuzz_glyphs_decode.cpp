// Decoding outside bytes into an image, the header probes included, drawing
// the result for the paper share, and measuring its ink: every blob box
// lies in the image, in normalised coordinates.

#include <cstddef>
#include <cstdint>
#include <span>

#include "image.hpp"
#include "ink.hpp"
#include "leptonica_image.hpp"
#include "surface.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = tessel::glyphs::decode_image(std::span<const std::uint8_t>(data, size));
  if (!image) return 0;
  const double paper = tessel::glyphs::paper_share(tessel::glyphs::draw_over_white(image.value()));
  if (paper < 0.0 || paper > 1.0) __builtin_trap();
  for (const tessel::glyphs::Box& blob : tessel::glyphs::ink_blobs(image.value().native().pix.get())) {
    if (blob.min_x < 0 || blob.min_y < 0 || blob.max_x > 1 || blob.max_y > 1) __builtin_trap();
    if (blob.min_x > blob.max_x || blob.min_y > blob.max_y) __builtin_trap();
  }
  return 0;
}
