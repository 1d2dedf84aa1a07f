/*
 * Renders recognised lines as JSON. Each non-empty line is cut into grapheme clusters by ICU, and
 * each cluster's byte range is matched against the line's range boxes to find the area it covers.
 * Byte offsets tie the two together, so both must count from the start of the same UTF-8 text.
 */
#include "document.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

namespace tessel::glyphs {

// Takes the union of the boxes whose byte ranges overlap [begin, end), or nothing when none does.
// One range may span several characters, which then share its box, and one character may gather
// several ranges.
std::optional<Box> box_for_range(const TextLine& line, std::size_t begin, std::size_t end) {
  std::optional<Box> covered;
  for (const RangeBox& range : line.ranges) {
    // Both ranges are half-open, so touching is not overlap: for begin 3 and end 6, a range 0 to 3
    // is skipped while 2 to 4 counts.
    if (range.end <= begin || range.begin >= end) continue;
    if (!covered) {
      covered = range.box;
      continue;
    }
    covered->min_x = std::min(covered->min_x, range.box.min_x);
    covered->min_y = std::min(covered->min_y, range.box.min_y);
    covered->max_x = std::max(covered->max_x, range.box.max_x);
    covered->max_y = std::max(covered->max_y, range.box.max_y);
  }
  return covered;
}

namespace {

struct BreakCloser {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
struct TextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

// The whole text as one character when ICU cannot segment it.
std::vector<std::pair<std::size_t, std::size_t>> one_piece(std::string_view text) {
  if (text.empty()) return {};
  return {{0, text.size()}};
}

nlohmann::json box_json(const std::optional<Box>& box) {
  // Four zeros stand for a missing box, so "b" is an array of four numbers either way.
  if (!box) return nlohmann::json::array({0, 0, 0, 0});
  return nlohmann::json::array({box->min_x, box->min_y, box->max_x, box->max_y});
}

nlohmann::json line_json(const TextLine& line) {
  nlohmann::json chars = nlohmann::json::array();
  for (const auto& [begin, end] : grapheme_ranges(line.text)) {
    chars.push_back({{"t", line.text.substr(begin, end - begin)}, {"b", box_json(box_for_range(line, begin, end))}});
  }
  return {{"t", line.text},
          {"c", static_cast<double>(line.confidence)},
          {"b", box_json(line.box)},
          {"chars", std::move(chars)}};
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> grapheme_ranges(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // Declared before the iterator so that it is destroyed after it, since the iterator walks this
  // text.
  std::unique_ptr<UText, TextCloser> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  if (U_FAILURE(status)) return one_piece(text);
  std::unique_ptr<UBreakIterator, BreakCloser> breaks(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  if (U_FAILURE(status)) return one_piece(text);
  ubrk_setUText(breaks.get(), utext.get(), &status);
  if (U_FAILURE(status)) return one_piece(text);
  // Over UTF-8 text the iterator's positions are byte offsets; each step
  // moves forward, so the walk ends within text.size() steps.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  std::int32_t begin = ubrk_first(breaks.get());
  for (std::int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; end = ubrk_next(breaks.get())) {
    if (end <= begin || static_cast<std::size_t>(end) > text.size()) break;
    ranges.emplace_back(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
    begin = end;
  }
  return ranges;
}

std::string render_document(const std::vector<TextLine>& lines, double paper) {
  nlohmann::json out_lines = nlohmann::json::array();
  for (const TextLine& line : lines) {
    if (!line.text.empty()) out_lines.push_back(line_json(line));
  }
  const nlohmann::json document = {{"lines", std::move(out_lines)}, {"paper", paper}};
  // Invalid UTF-8 becomes the replacement character; the default strict handler would throw and
  // lose the whole document.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tessel::glyphs
