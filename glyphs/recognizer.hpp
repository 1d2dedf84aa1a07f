#pragma once
// Text recognition, the platform side, in the shape the host expects:
// confidences from 0 to 1 and boxes in image coordinates normalised to 0..1
// with the origin at the bottom left.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "glyphs_error.hpp"
#include "image.hpp"
#include "result.hpp"

namespace tessel::glyphs {

struct Box {
  double min_x = 0;
  double min_y = 0;
  double max_x = 0;
  double max_y = 0;
};

// The engine's box for the bytes [begin, end) of a line's text.
struct RangeBox {
  std::size_t begin = 0;
  std::size_t end = 0;
  Box box;
  float confidence = 1;  // the engine's for the word holding it, 0 to 1
};

struct TextLine {
  std::string text;  // UTF-8
  float confidence = 0;
  Box box;
  std::vector<RangeBox> ranges;  // in text order; gaps (spaces) have none
};

// The box covering every engine range that overlaps [begin, end); nothing
// when none does.
std::optional<Box> box_for_range(const TextLine& line, std::size_t begin, std::size_t end);

// Recognises the text of `image` in the given BCP-47 languages, in order of
// preference (English when empty). Lines come in reading order.
Result<std::vector<TextLine>, GlyphsError> recognize_text(const Image& image, const std::vector<std::string>& languages);

}  // namespace tessel::glyphs
