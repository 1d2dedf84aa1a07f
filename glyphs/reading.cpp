#include "reading.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace tessel::glyphs {

double mean_confidence(const std::vector<TextLine>& lines) {
  double weighted = 0;
  double weight = 0;
  for (const TextLine& line : lines) {
    const double characters = static_cast<double>(std::max<std::size_t>(line.ranges.size(), 1));
    weighted += static_cast<double>(line.confidence) * characters;
    weight += characters;
  }
  return weight > 0 ? weighted / weight : 0.0;
}

namespace {

bool contains(const Box& box, double x, double y) {
  return x >= box.min_x && x <= box.max_x && y >= box.min_y && y <= box.max_y;
}

// The engine's character boxes are tight, while the outline blobs of text
// on panels reach a little beyond them: a quarter of the box's size around.
Box padded(const Box& box) {
  const double pad_x = (box.max_x - box.min_x) / 4;
  const double pad_y = (box.max_y - box.min_y) / 4;
  return Box{box.min_x - pad_x, box.min_y - pad_y, box.max_x + pad_x, box.max_y + pad_y};
}

// Whether (x, y) is near a character of the line read with confidence.
bool read_at(const TextLine& line, double x, double y) {
  return std::any_of(line.ranges.begin(), line.ranges.end(), [&](const RangeBox& range) {
    return range.confidence >= kReadSymbolConfidence && contains(padded(range.box), x, y);
  });
}

}  // namespace

double ink_coverage(const std::vector<TextLine>& lines, const std::vector<Box>& ink) {
  if (ink.empty()) return 1.0;
  // Each line's reach: the span of its padded character boxes, so that most
  // blobs skip most lines with one comparison.
  std::vector<Box> reach;
  reach.reserve(lines.size());
  for (const TextLine& line : lines) {
    Box box = line.box;
    for (const RangeBox& range : line.ranges) {
      const Box near = padded(range.box);
      box = Box{std::min(box.min_x, near.min_x), std::min(box.min_y, near.min_y), std::max(box.max_x, near.max_x),
                std::max(box.max_y, near.max_y)};
    }
    reach.push_back(box);
  }
  std::size_t covered = 0;
  for (const Box& blob : ink) {
    const double x = (blob.min_x + blob.max_x) / 2;
    const double y = (blob.min_y + blob.max_y) / 2;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!contains(reach[i], x, y) || !read_at(lines[i], x, y)) continue;
      ++covered;
      break;
    }
  }
  return static_cast<double>(covered) / static_cast<double>(ink.size());
}

double score(const Reading& reading) { return reading.confidence * reading.coverage; }

bool accepted(const Reading& reading) {
  if (reading.lines.empty()) return !reading.ink;
  return reading.confidence >= kAcceptConfidence && reading.coverage >= kAcceptCoverage;
}

bool ink_is_one_line(const std::vector<Box>& ink) {
  if (ink.empty()) return false;
  std::vector<double> heights;
  double low = 1;
  double high = 0;
  for (const Box& blob : ink) {
    heights.push_back(blob.max_y - blob.min_y);
    low = std::min(low, blob.min_y);
    high = std::max(high, blob.max_y);
  }
  // The median blob is a letter's body, whatever the accents and dots do.
  const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  return high - low <= 1.5 * *middle;
}

Box turn_box_clockwise(Box box, int quarter_turns) {
  // One clockwise turn takes the point (x, y) to (y, 1 - x) in coordinates
  // with the origin at the bottom left.
  for (int turn = 0; turn < ((quarter_turns % 4) + 4) % 4; ++turn) {
    box = Box{box.min_y, 1.0 - box.max_x, box.max_y, 1.0 - box.min_x};
  }
  return box;
}

void turn_lines_clockwise(std::vector<TextLine>& lines, int quarter_turns) {
  for (TextLine& line : lines) {
    line.box = turn_box_clockwise(line.box, quarter_turns);
    for (RangeBox& range : line.ranges) range.box = turn_box_clockwise(range.box, quarter_turns);
  }
}

namespace {

// The readings seen so far and the one that would be reported now.
class Search {
 public:
  explicit Search(PageReader& reader) : reader_(reader) {}

  // Reads one attempt; true when its reading is accepted, which ends the
  // search.
  Result<bool, GlyphsError> run(const Attempt& attempt) {
    auto reading = reader_.read(attempt);
    if (!reading) return fail(std::move(reading).error());
    const bool done = accepted(reading.value());
    last_score_ = score(reading.value());
    keep(std::move(reading).value(), done);
    return done;
  }

  double last_score() const { return last_score_; }
  PageReader& reader() { return reader_; }
  Reading take() && { return std::move(best_).value_or(Reading{}); }

 private:
  void keep(Reading reading, bool done) {
    if (best_ && !done && !(reading.confidence >= kFallbackMinConfidence && score(reading) > score(*best_))) return;
    best_ = std::move(reading);
  }

  PageReader& reader_;
  std::optional<Reading> best_;
  double last_score_ = 0;
};

// Reads a form of the image (`attempt`, whole-page layout); it replaces
// `form` when it reads better.
Result<bool, GlyphsError> run_form(Search& search, const Attempt& attempt, Attempt& form, double& form_score) {
  auto done = search.run(attempt);
  if (done && search.last_score() > form_score) {
    form = attempt;
    form_score = search.last_score();
  }
  return done;
}

// One language set: the whole page as it stands, then turned upright when
// the orientation detection says so, then with its contrast stretched when
// it is in colour (on the better orientation), then the other layouts on
// the form that read best.
Result<bool, GlyphsError> search_language(Search& search, std::size_t set) {
  Attempt form{set, 0, Layout::Page, false};
  auto done = search.run(form);
  if (!done || done.value()) return done;
  double form_score = search.last_score();
  if (const int turns = search.reader().upright_turns(); turns != 0) {
    done = run_form(search, {set, turns, Layout::Page, false}, form, form_score);
    if (!done || done.value()) return done;
  }
  if (search.reader().in_colour()) {
    done = run_form(search, {set, form.quarter_turns, Layout::Page, true}, form, form_score);
    if (!done || done.value()) return done;
  }
  std::vector<Layout> layouts = {Layout::Block, Layout::Sparse};
  if (search.reader().one_line()) layouts.push_back(Layout::Line);
  for (Layout layout : layouts) {
    Attempt attempt = form;
    attempt.layout = layout;
    done = search.run(attempt);
    if (!done || done.value()) return done;
  }
  return false;
}

}  // namespace

Result<Reading, GlyphsError> best_reading(PageReader& reader) {
  Search search(reader);
  for (std::size_t set = 0; set < reader.language_sets(); ++set) {
    auto done = search_language(search, set);
    if (!done) return fail(std::move(done).error());
    if (done.value()) break;
  }
  return std::move(search).take();
}

}  // namespace tessel::glyphs
