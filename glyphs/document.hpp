#pragma once
// The output document: lines, their characters and the paper share, as
// compact JSON. Portable: it sees only the recognizer's lines.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recognizer.hpp"

namespace tessel::glyphs {

// Byte ranges [begin, end) of the user-perceived characters (extended
// grapheme clusters) of a UTF-8 text, in order.
std::vector<std::pair<std::size_t, std::size_t>> grapheme_ranges(std::string_view text);

// {"lines":[{"t","c","b","chars":[{"t","b"}]}],"paper"} without white space
// and without a trailing newline. Lines with empty text are left out.
std::string render_document(const std::vector<TextLine>& lines, double paper);

}  // namespace tessel::glyphs
