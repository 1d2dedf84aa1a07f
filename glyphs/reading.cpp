#include "reading.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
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

namespace {

// The code points of UTF-8 text; an invalid sequence gives one negative
// value and moves on.
template <class Visit>
void each_code_point(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    visit(c);
  }
}

UScriptCode script_of(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &status);
  return U_SUCCESS(status) ? script : USCRIPT_INVALID_CODE;
}

bool cjk_letter(UChar32 c) {
  switch (script_of(c)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
    case USCRIPT_BOPOMOFO:
      return true;
    default:
      return false;
  }
}

bool latin_letter(UChar32 c) { return c >= 0 && u_isalpha(c) && script_of(c) == USCRIPT_LATIN; }
bool latin_capital(UChar32 c) { return latin_letter(c) && u_isupper(c); }

// Letters, punctuation and the full-width forms only CJK data writes.
bool cjk_character(UChar32 c) {
  if (c < 0) return false;
  if (cjk_letter(c)) return true;
  const UBlockCode block = ublock_getCode(c);
  return !latin_letter(c) &&
         (block == UBLOCK_CJK_SYMBOLS_AND_PUNCTUATION || block == UBLOCK_HALFWIDTH_AND_FULLWIDTH_FORMS ||
          block == UBLOCK_CJK_COMPATIBILITY_FORMS || block == UBLOCK_VERTICAL_FORMS);
}

// One word's counts for wrong_data_sign.
struct Word {
  std::size_t cjk = 0;
  std::size_t capitals = 0;
  std::size_t other = 0;

  bool sign() const { return cjk == 1 && capitals >= 2 && other == 0; }
};

struct Letters {
  std::size_t latin = 0;
  std::size_t cjk = 0;
};

Letters letters_of(std::string_view text) {
  Letters letters;
  each_code_point(text, [&](UChar32 c) {
    if (latin_letter(c)) ++letters.latin;
    if (c >= 0 && cjk_letter(c)) ++letters.cjk;
  });
  return letters;
}

Box grown(const Box& box) {
  const double pad = (box.max_y - box.min_y) / 4;
  return Box{std::max(0.0, box.min_x - pad), std::max(0.0, box.min_y - pad), std::min(1.0, box.max_x + pad),
             std::min(1.0, box.max_y + pad)};
}

}  // namespace

bool mostly_latin(const std::vector<TextLine>& lines) {
  Letters all;
  for (const TextLine& line : lines) {
    const Letters letters = letters_of(line.text);
    all.latin += letters.latin;
    all.cjk += letters.cjk;
  }
  return all.latin > all.cjk;
}

std::vector<Box> latin_sample(const std::vector<TextLine>& lines) {
  std::vector<std::pair<std::size_t, std::size_t>> candidates;  // Latin letters, line index
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Letters letters = letters_of(lines[i].text);
    if (letters.latin > letters.cjk) candidates.emplace_back(letters.latin, i);
  }
  const std::size_t keep = std::min(candidates.size(), kSampleLines);
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end(),
                    [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  candidates.resize(keep);
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<Box> sample;
  for (const auto& candidate : candidates) sample.push_back(grown(lines[candidate.second].box));
  return sample;
}

bool wrong_data_sign(const std::vector<TextLine>& lines) {
  for (const TextLine& line : lines) {
    Word word;
    bool found = false;
    each_code_point(line.text, [&](UChar32 c) {
      if (c >= 0 && u_isUWhiteSpace(c)) {
        found = found || word.sign();
        word = Word{};
      } else if (cjk_character(c)) {
        ++word.cjk;
      } else if (latin_capital(c)) {
        ++word.capitals;
      } else {
        ++word.other;
      }
    });
    if (found || word.sign()) return true;
  }
  return false;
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

// Where the search goes after a reading: it is over, the next attempt, or
// the next language set (this set's data is the wrong one).
enum class Step { Done, Next, NextData };

bool goes_on(const Result<Step, GlyphsError>& step) { return step && step.value() == Step::Next; }

// The readings seen so far and the one that would be reported now.
class Search {
 public:
  explicit Search(PageReader& reader) : reader_(reader) {}

  Result<Step, GlyphsError> run(const Attempt& attempt) {
    auto reading = reader_.read(attempt);
    if (!reading) return fail(std::move(reading).error());
    const DataScript data = reader_.data_script(attempt.languages);
    // Only an acceptance is vetoed: a turned page's noise holds such signs too.
    const bool wrong_data =
        data == DataScript::Cjk && accepted(reading.value()) && wrong_data_sign(reading.value().lines);
    const bool done = !wrong_data && accepted(reading.value());
    last_score_ = score(reading.value());
    last_confidence_ = reading.value().confidence;
    if (data == DataScript::Latin) keep_latin(reading.value());
    keep(std::move(reading).value(), done, wrong_data);
    if (done) {
      accepted_ = true;
      return Step::Done;
    }
    return wrong_data ? Step::NextData : Step::Next;
  }

  // A reading made outside the search's order; it counts like any other for
  // the Latin comparison.
  Result<Unit, GlyphsError> read_latin(const Attempt& attempt) {
    auto reading = reader_.read(attempt);
    if (!reading) return fail(std::move(reading).error());
    keep_latin(reading.value());
    return Unit{};
  }

  double last_score() const { return last_score_; }
  double last_confidence() const { return last_confidence_; }
  PageReader& reader() { return reader_; }
  // Whether the search ended with an accepted reading, which is best().
  bool ended_accepted() const { return accepted_; }
  const std::optional<Reading>& best() const { return best_; }
  const std::optional<Reading>& best_latin() const { return best_latin_; }
  void report(Reading reading) {
    best_ = std::move(reading);
    best_wrong_data_ = false;
  }
  Reading take() && { return std::move(best_).value_or(Reading{}); }

 private:
  // A reading in the wrong data is kept only while there is nothing else,
  // and any later reading that counts replaces it, whatever its score.
  void keep(Reading reading, bool done, bool wrong_data) {
    if (best_ && !done) {
      if (wrong_data || reading.confidence < kFallbackMinConfidence) return;
      if (!best_wrong_data_ && score(reading) <= score(*best_)) return;
    }
    best_ = std::move(reading);
    best_wrong_data_ = wrong_data;
  }

  void keep_latin(const Reading& reading) {
    if (!best_latin_ || score(reading) > score(*best_latin_)) best_latin_ = reading;
  }

  PageReader& reader_;
  std::optional<Reading> best_;
  bool best_wrong_data_ = false;
  std::optional<Reading> best_latin_;
  double last_score_ = 0;
  double last_confidence_ = 0;
  bool accepted_ = false;
};

// Reads a form of the image (`attempt`, whole-page layout); it replaces
// `form` when it reads better.
Result<Step, GlyphsError> run_form(Search& search, const Attempt& attempt, Attempt& form, double& form_score) {
  auto step = search.run(attempt);
  if (step && search.last_score() > form_score) {
    form = attempt;
    form_score = search.last_score();
  }
  return step;
}

// The layouts other than the whole page, on `form`.
Result<Step, GlyphsError> run_layouts(Search& search, const Attempt& form) {
  std::vector<Layout> layouts = {Layout::Block, Layout::Sparse};
  if (search.reader().one_line()) layouts.push_back(Layout::Line);
  for (Layout layout : layouts) {
    Attempt attempt = form;
    attempt.layout = layout;
    auto step = search.run(attempt);
    if (!goes_on(step)) return step;
  }
  return Step::Next;
}

// One language set: the whole page as it stands, then turned upright when
// the orientation detection is sure of it, then with its contrast stretched
// when it is in colour (on the better orientation), then the other layouts
// on the form that read best; a turn the detection is unsure of comes last.
Result<Step, GlyphsError> search_language(Search& search, std::size_t set) {
  Attempt form{set, 0, Layout::Page, false, std::nullopt};
  auto step = search.run(form);
  if (!goes_on(step)) return step;
  double form_score = search.last_score();
  const Upright upright = search.reader().upright();
  if (upright.turns != 0 && upright.sure) {
    step = run_form(search, {set, upright.turns, Layout::Page, false, std::nullopt}, form, form_score);
    if (!goes_on(step)) return step;
  }
  if (search.reader().in_colour()) {
    step = run_form(search, {set, form.quarter_turns, Layout::Page, true, std::nullopt}, form, form_score);
    if (!goes_on(step)) return step;
  }
  step = run_layouts(search, form);
  if (!goes_on(step) || upright.turns == 0 || upright.sure) return step;
  step = run_form(search, {set, upright.turns, Layout::Page, false, std::nullopt}, form, form_score);
  // Noise from a wrong turn may still beat the noise of the image as given.
  if (!goes_on(step) || form.quarter_turns == 0 || search.last_confidence() < kFallbackMinConfidence) return step;
  return run_layouts(search, form);
}

std::optional<std::size_t> latin_set(const PageReader& reader) {
  for (std::size_t set = 0; set < reader.language_sets(); ++set) {
    if (reader.data_script(set) == DataScript::Latin) return set;
  }
  return std::nullopt;
}

// The summed scores of `set`'s data on each of the sample's lines, each read
// alone.
Result<double, GlyphsError> sample_score(PageReader& reader, Attempt attempt, std::size_t set,
                                         const std::vector<Box>& sample) {
  attempt.languages = set;
  attempt.layout = Layout::Line;
  double total = 0;
  for (const Box& region : sample) {
    attempt.region = region;
    auto reading = reader.read(attempt);
    if (!reading) return fail(std::move(reading).error());
    total += score(reading.value());
  }
  return total;
}

// Whether the Latin data reads the CJK reading's most Latin lines better
// than the CJK data does: only then is a whole Latin pass worth its time.
Result<bool, GlyphsError> latin_reads_sample_better(PageReader& reader, const Reading& cjk, std::size_t latin) {
  const std::vector<Box> sample = latin_sample(cjk.lines);
  if (sample.empty()) return true;
  auto in_cjk = sample_score(reader, cjk.attempt, cjk.attempt.languages, sample);
  if (!in_cjk) return fail(std::move(in_cjk).error());
  auto in_latin = sample_score(reader, cjk.attempt, latin, sample);
  if (!in_latin) return fail(std::move(in_latin).error());
  return in_latin.value() > in_cjk.value();
}

// CJK data reads Latin capitals well enough to be accepted now and then,
// with a misread letter or two. A CJK reading that is mostly Latin letters
// therefore faces the Latin data's reading of the same attempt, and the
// better score is reported.
Result<Unit, GlyphsError> weigh_against_latin(Search& search) {
  const std::optional<Reading>& best = search.best();
  PageReader& reader = search.reader();
  if (!search.ended_accepted() || !best || reader.data_script(best->attempt.languages) != DataScript::Cjk ||
      !mostly_latin(best->lines)) {
    return Unit{};
  }
  const std::optional<std::size_t> latin = latin_set(reader);
  if (!latin) return Unit{};
  if (!search.best_latin()) {
    auto better = latin_reads_sample_better(reader, *best, *latin);
    if (!better) return fail(std::move(better).error());
    if (!better.value()) return Unit{};
    Attempt attempt = best->attempt;
    attempt.languages = *latin;
    auto read = search.read_latin(attempt);
    if (!read) return read;
  }
  const std::optional<Reading>& other = search.best_latin();
  if (other && score(*other) > score(*best)) search.report(*other);
  return Unit{};
}

}  // namespace

Result<Reading, GlyphsError> best_reading(PageReader& reader) {
  Search search(reader);
  for (std::size_t set = 0; set < reader.language_sets(); ++set) {
    auto step = search_language(search, set);
    if (!step) return fail(std::move(step).error());
    if (step.value() == Step::Done) break;
  }
  auto weighed = weigh_against_latin(search);
  if (!weighed) return fail(std::move(weighed).error());
  return std::move(search).take();
}

}  // namespace tessel::glyphs
