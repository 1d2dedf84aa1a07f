#pragma once
// Choosing what to report from several readings of one image. Portable: the
// engine side is behind PageReader.
//
// Each reading is judged by
//   confidence  mean line confidence, weighted by each line's characters
//   coverage    share of the image's glyph-like ink blobs (ink.hpp) whose
//               centre lies near a character of a word read with confidence
//               0.50 or more (1 when the image has no such blobs)
//   score       confidence x coverage
//   accepted    some line found, confidence >= 0.70 and coverage >= 0.85,
//               or no line and no ink (nothing to read)
//
// Attempts, in this order, for each language set in turn:
//   1. the whole-page layout on the image as given;
//   2. the same on the image turned upright, when the orientation detection
//      finds it turned by 90, 180 or 270 degrees;
//   3. the same on the image with its contrast stretched tile by tile, when
//      it has colours (turned as in 2 when that read better);
//   4. a single uniform block, 5. sparse text, 6. a single line (only when
//      the ink lies in one band), each on the form of the image that read
//      best in 1 to 3.
// The first accepted reading ends the search; when none is accepted the
// highest score wins. The first reading is always a candidate (it is what
// the whole-page layout gives); a later one only when its confidence is at
// least 0.50, so a fallback never turns an empty answer into noise.

#include <cstddef>
#include <vector>

#include "glyphs_error.hpp"
#include "recognizer.hpp"
#include "result.hpp"

namespace tessel::glyphs {

inline constexpr double kAcceptConfidence = 0.70;
inline constexpr double kAcceptCoverage = 0.85;
inline constexpr double kFallbackMinConfidence = 0.50;
// A character read with less confidence than this covers no ink.
inline constexpr double kReadSymbolConfidence = 0.50;

// The engine's page segmentation for one attempt: its whole-page layout
// analysis, one uniform block, scattered text, one line.
enum class Layout { Page, Block, Sparse, Line };

struct Attempt {
  std::size_t languages = 0;  // index of the language set, in order of preference
  int quarter_turns = 0;      // clockwise turns applied to the image before reading
  Layout layout = Layout::Page;
  bool contrast = false;  // grey levels stretched to full contrast tile by tile
};

struct Reading {
  std::vector<TextLine> lines;  // boxes in the image as given
  double confidence = 0;
  double coverage = 1;
  bool ink = false;  // the image holds glyph-like ink at all
  Attempt attempt;
};

// Character-weighted mean confidence of the lines; 0 without lines.
double mean_confidence(const std::vector<TextLine>& lines);

// Share of `ink` boxes whose centre lies inside some character box, grown by
// a quarter of its size on each side, of a word with confidence of at least
// kReadSymbolConfidence; 1 when `ink` is empty. All in the same normalised
// coordinates.
double ink_coverage(const std::vector<TextLine>& lines, const std::vector<Box>& ink);

double score(const Reading& reading);
bool accepted(const Reading& reading);

// True when the ink boxes sit in one horizontal band no taller than about
// one and a half of their typical height: then a single-line layout is worth
// trying.
bool ink_is_one_line(const std::vector<Box>& ink);

// `box` (normalised, origin bottom left) where it lands when the image is
// turned clockwise by `quarter_turns` quarter turns.
Box turn_box_clockwise(Box box, int quarter_turns);
void turn_lines_clockwise(std::vector<TextLine>& lines, int quarter_turns);

// The engine side of the search. Readings come back with their boxes in the
// image as given and with confidence and coverage filled in.
class PageReader {
 public:
  virtual ~PageReader() = default;
  // Language sets to try, in order; the first is the one asked for or the
  // one the script detection found.
  virtual std::size_t language_sets() const = 0;
  virtual Result<Reading, GlyphsError> read(const Attempt& attempt) = 0;
  // Clockwise quarter turns that would put the text upright, as the
  // orientation detection sees it; 0 when it sees none or cannot tell.
  virtual int upright_turns() = 0;
  // True when the image's ink sits on one line (see ink_is_one_line).
  virtual bool one_line() = 0;
  // True when the image has colours: text on coloured panels may then need
  // its contrast stretched locally before the engine binarises it.
  virtual bool in_colour() = 0;
};

// The reading to report, by the rule above.
Result<Reading, GlyphsError> best_reading(PageReader& reader);

}  // namespace tessel::glyphs
