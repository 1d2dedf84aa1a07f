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
//      is sure that it is turned by 90, 180 or 270 degrees;
//   3. the same on the image with its contrast stretched tile by tile, when
//      it has colours (turned as in 2 when that read better);
//   4. a single uniform block, 5. sparse text, 6. a single line (only when
//      the ink lies in one band), each on the form of the image that read
//      best in 1 to 3;
//   7. when the detection thinks the image turned but is unsure: the
//      whole-page layout on it turned upright, then 4 to 6 on that form
//      when it read better than the image as given, with a confidence of
//      at least 0.50.
// The first accepted reading ends the search; when none is accepted the
// highest score wins. The first reading is always a candidate (it is what
// the whole-page layout gives); a later one only when its confidence is at
// least 0.50, so a fallback never turns an empty answer into noise.
//
// Data the script detection chose (no language argument) is checked
// against what it read:
//   - a reading in Chinese, Japanese or Korean data that would be accepted
//     but shows a wrong-data sign (wrong_data_sign) is not, and the rest of
//     that data's attempts are skipped: the data is reading Latin letters;
//   - when a reading in such data is accepted but is mostly Latin letters,
//     the Latin data reads the same attempt too (unless it read the page
//     earlier in the search) and the higher score of the two is reported.
//     To keep that second pass for pages that need it, both data first
//     read the mostly Latin lines with the most Latin letters (up to
//     kSampleLines, each alone); the Latin data reads the whole page only
//     when its scores there add up to more.

#include <cstddef>
#include <optional>
#include <vector>

#include "glyphs_error.hpp"
#include "languages.hpp"
#include "recognizer.hpp"
#include "result.hpp"

namespace tessel::glyphs {

inline constexpr double kAcceptConfidence = 0.70;
inline constexpr double kAcceptCoverage = 0.85;
inline constexpr double kFallbackMinConfidence = 0.50;
// A character read with less confidence than this covers no ink.
inline constexpr double kReadSymbolConfidence = 0.50;
// Lines both data read before the Latin data reads a whole page again.
inline constexpr std::size_t kSampleLines = 3;

// The engine's page segmentation for one attempt: its whole-page layout
// analysis, one uniform block, scattered text, one line.
enum class Layout { Page, Block, Sparse, Line };

struct Attempt {
  std::size_t languages = 0;  // index of the language set, in order of preference
  int quarter_turns = 0;      // clockwise turns applied to the image before reading
  Layout layout = Layout::Page;
  bool contrast = false;  // grey levels stretched to full contrast tile by tile
  // Only this part of the image is read (in the image as given), and only
  // the ink inside it is counted for the coverage; the whole image when
  // absent.
  std::optional<Box> region;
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

// True when Latin letters are more than half of the lines' letters, counting
// Latin letters and CJK ones (ideographs, kana and Hangul); false without
// letters.
bool mostly_latin(const std::vector<TextLine>& lines);

// Where the Latin data's second opinion is asked first: the boxes, grown by
// a quarter of their height on each side, of up to kSampleLines lines that
// are each mostly Latin letters, those with the most Latin letters, in
// reading order.
std::vector<Box> latin_sample(const std::vector<TextLine>& lines);

// True when some word (a run of the text without white space) holds exactly
// one CJK character (ideograph, kana, Hangul, CJK punctuation or full-width
// form) and is otherwise two or more Latin capitals: "上AS", "「EST". That is
// what CJK data makes of a capital it has no shape for, not text.
bool wrong_data_sign(const std::vector<TextLine>& lines);

// True when the ink boxes sit in one horizontal band no taller than about
// one and a half of their typical height: then a single-line layout is worth
// trying.
bool ink_is_one_line(const std::vector<Box>& ink);

// `box` (normalised, origin bottom left) where it lands when the image is
// turned clockwise by `quarter_turns` quarter turns.
Box turn_box_clockwise(Box box, int quarter_turns);
void turn_lines_clockwise(std::vector<TextLine>& lines, int quarter_turns);

// What the orientation detection makes of the image.
struct Upright {
  int turns = 0;      // clockwise quarter turns that would put the text upright
  bool sure = false;  // whether its confidence says so
};

// The engine side of the search. Readings come back with their boxes in the
// image as given and with confidence and coverage filled in.
class PageReader {
 public:
  virtual ~PageReader() = default;
  // Language sets to try, in order; the first is the one asked for or the
  // one the script detection found.
  virtual std::size_t language_sets() const = 0;
  // The script of a set's data when the script detection chose it; Other
  // for data the caller asked for, which is never second-guessed.
  virtual DataScript data_script(std::size_t set) const = 0;
  virtual Result<Reading, GlyphsError> read(const Attempt& attempt) = 0;
  // The turn that would put the text upright as the orientation detection
  // sees it; no turn when it sees none or cannot tell.
  virtual Upright upright() = 0;
  // True when the image's ink sits on one line (see ink_is_one_line).
  virtual bool one_line() = 0;
  // True when the image has colours: text on coloured panels may then need
  // its contrast stretched locally before the engine binarises it.
  virtual bool in_colour() = 0;
};

// The reading to report, by the rule above.
Result<Reading, GlyphsError> best_reading(PageReader& reader);

}  // namespace tessel::glyphs
