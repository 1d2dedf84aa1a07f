// Decoding outside bytes into an image, the header probes included, and
// drawing the result for the paper share.

#include <cstddef>
#include <cstdint>
#include <span>

#include "image.hpp"
#include "surface.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = tessel::glyphs::decode_image(std::span<const std::uint8_t>(data, size));
  if (!image) return 0;
  const double paper = tessel::glyphs::paper_share(tessel::glyphs::draw_over_white(image.value()));
  if (paper < 0.0 || paper > 1.0) __builtin_trap();
  return 0;
}
