// Text recognition over Tesseract: lines from the result iterator at
// text-line level, character boxes at symbol level; the orientation and
// script detection from the engine's "osd" data; the attempts of the
// search in reading.hpp.

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "ink.hpp"
#include "languages.hpp"
#include "leptonica_image.hpp"
#include "reading.hpp"
#include "recognizer.hpp"

namespace tessel::glyphs {

namespace {

// A recognised page cannot hold more symbols than this (a 40-megapixel page
// of 6-pixel glyphs stays far below it); the walk stops there regardless.
constexpr std::size_t kMaxSymbols = 4'000'000;

struct TextDeleter {
  void operator()(char* text) const { delete[] text; }
};
using EngineText = std::unique_ptr<char[], TextDeleter>;

// A tag as it may appear inside the one-line error message.
std::string printable(std::string_view tag) {
  std::string out;
  for (char c : tag) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return out;
}

Result<std::vector<LanguageChoice>, GlyphsError> choose_languages(const std::vector<std::string>& tags) {
  std::vector<LanguageChoice> choices;
  for (const std::string& tag : tags) {
    std::optional<std::string> engine = engine_language(tag);
    if (!engine) return fail(GlyphsError::recognition("unsupported recognition language \"" + printable(tag) + "\""));
    const bool seen = std::any_of(choices.begin(), choices.end(), [&](const LanguageChoice& c) { return c.engine == *engine; });
    if (!seen) choices.push_back({tag, std::move(*engine)});
  }
  return choices;
}

GlyphsError missing_data(const LanguageChoice& choice) {
  return GlyphsError::recognition("no recognition data for language \"" + printable(choice.tag) + "\" (" + choice.engine +
                                  ")");
}

// Tesseract loads the first language or fails, and quietly leaves out any
// further one it has no data for; both must fail the recognition.
Result<Unit, GlyphsError> start_engine(tesseract::TessBaseAPI& api, const std::vector<LanguageChoice>& choices) {
  std::string joined;
  for (const LanguageChoice& choice : choices) joined += (joined.empty() ? "" : "+") + choice.engine;
  // The engine's diagnostics are not our channel to the host.
  api.SetVariable("debug_file", "/dev/null");
  if (api.Init(nullptr, joined.c_str(), tesseract::OEM_DEFAULT) != 0) return fail(missing_data(choices.front()));
  std::vector<std::string> loaded;
  api.GetLoadedLanguagesAsVector(&loaded);
  for (const LanguageChoice& choice : choices) {
    if (std::find(loaded.begin(), loaded.end(), choice.engine) == loaded.end()) return fail(missing_data(choice));
  }
  return Unit{};
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

double clamp01(double value) { return std::clamp(value, 0.0, 1.0); }

// Pixel edges (origin top left) to normalised coordinates (origin bottom left).
Box normalised(int left, int top, int right, int bottom, int width, int height) {
  const double w = width;
  const double h = height;
  return Box{clamp01(left / w), clamp01(1.0 - bottom / h), clamp01(right / w), clamp01(1.0 - top / h)};
}

class LineCollector {
 public:
  LineCollector(int width, int height) : width_(width), height_(height) {}

  // The engine's own text of the line decides where spaces go (it leaves
  // them out between ideographs, for one); symbols are then found in it.
  void start_line(const tesseract::ResultIterator& it) {
    finish_line();
    current_ = TextLine{};
    cursor_ = 0;
    EngineText text(it.GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (text) current_.text = trimmed(text.get());
    int left = 0, top = 0, right = 0, bottom = 0;
    if (it.BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
      current_.box = normalised(left, top, right, bottom, width_, height_);
    }
    current_.confidence = std::clamp(it.Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
    open_ = true;
  }

  // A symbol the line text does not hold at the cursor keeps no box.
  void add_symbol(const tesseract::ResultIterator& it) {
    // A symbol's own confidence stays high inside a word the engine gave up
    // on; the word's says so.
    if (it.IsAtBeginningOf(tesseract::RIL_WORD)) {
      word_confidence_ = std::clamp(it.Confidence(tesseract::RIL_WORD) / 100.0f, 0.0f, 1.0f);
    }
    EngineText text(it.GetUTF8Text(tesseract::RIL_SYMBOL));
    if (!open_ || !text || text[0] == '\0') return;
    const std::string_view symbol(text.get());
    std::size_t at = cursor_;
    while (at < current_.text.size() && is_space(current_.text[at])) ++at;
    if (current_.text.compare(at, symbol.size(), symbol) != 0) return;
    cursor_ = at + symbol.size();
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it.BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) return;
    current_.ranges.push_back(RangeBox{at, cursor_, normalised(left, top, right, bottom, width_, height_), word_confidence_});
  }

  std::vector<TextLine> finish() && {
    finish_line();
    return std::move(lines_);
  }

 private:
  void finish_line() {
    if (open_ && !current_.text.empty()) lines_.push_back(std::move(current_));
    open_ = false;
  }

  int width_;
  int height_;
  bool open_ = false;
  std::size_t cursor_ = 0;  // byte offset in current_.text after the last symbol found
  float word_confidence_ = 0;
  TextLine current_;
  std::vector<TextLine> lines_;
};

std::vector<TextLine> collect_lines(tesseract::TessBaseAPI& api, int width, int height) {
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return {};
  LineCollector collector(width, height);
  std::size_t symbols = 0;
  do {
    if (it->Empty(tesseract::RIL_SYMBOL)) continue;
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) collector.start_line(*it);
    collector.add_symbol(*it);
  } while (++symbols < kMaxSymbols && it->Next(tesseract::RIL_SYMBOL));
  return std::move(collector).finish();
}

using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

tesseract::PageSegMode segmentation(Layout layout) {
  switch (layout) {
    case Layout::Page:
      // Whole-page layout analysis, as the tesseract command line does.
      return tesseract::PSM_AUTO;
    case Layout::Block:
      return tesseract::PSM_SINGLE_BLOCK;
    case Layout::Sparse:
      return tesseract::PSM_SPARSE_TEXT;
    case Layout::Line:
      return tesseract::PSM_SINGLE_LINE;
  }
  return tesseract::PSM_AUTO;
}

// The orientation confidence is the difference of the summed log
// likelihoods of the best and the second orientation. Wrong turns were
// claimed with up to 2.49 (paragraphs of capitals), right ones from 0.1
// (small Chinese) to 13.6 (English); a turn below this is tried only after
// the image as given has failed every layout.
constexpr float kSureOrientationConfidence = 3.0f;

// What the orientation-and-script data sees on a page.
struct PageScript {
  Upright upright;          // the turn that makes it upright
  std::string script;       // empty when it cannot tell (too few characters)
  float script_confidence = 0;
};

// An engine on the orientation-and-script data; nothing when that data is
// not installed.
Engine start_detection() {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  api->SetVariable("debug_file", "/dev/null");
  if (api->Init(nullptr, "osd", tesseract::OEM_TESSERACT_ONLY) != 0) return nullptr;
  return api;
}

PageScript detect_page(tesseract::TessBaseAPI& detection, Pix* pix) {
  detection.SetPageSegMode(tesseract::PSM_OSD_ONLY);
  detection.SetImage(pix);
  int degrees = 0;
  float orientation_confidence = 0;
  const char* script = nullptr;
  float script_confidence = 0;
  if (!detection.DetectOrientationScript(&degrees, &orientation_confidence, &script, &script_confidence)) return {};
  // The engine reports how far the page is turned; undoing it takes the
  // remaining turns of a full circle.
  const int turned = ((degrees / 90) % 4 + 4) % 4;
  return {{(4 - turned) % 4, orientation_confidence >= kSureOrientationConfidence},
          script != nullptr ? script : "",
          script_confidence};
}

// Limits the engine to `region` (normalised, origin bottom left) of `pix`.
void restrict_to(tesseract::TessBaseAPI& api, Pix* pix, const Box& region) {
  const double width = pixGetWidth(pix);
  const double height = pixGetHeight(pix);
  const int left = static_cast<int>(std::floor(clamp01(region.min_x) * width));
  const int top = static_cast<int>(std::floor((1.0 - clamp01(region.max_y)) * height));
  const int right = static_cast<int>(std::ceil(clamp01(region.max_x) * width));
  const int bottom = static_cast<int>(std::ceil((1.0 - clamp01(region.min_y)) * height));
  api.SetRectangle(left, top, std::max(1, right - left), std::max(1, bottom - top));
}

std::vector<Box> blobs_inside(const std::vector<Box>& blobs, const Box& region) {
  std::vector<Box> inside;
  for (const Box& blob : blobs) {
    const double x = (blob.min_x + blob.max_x) / 2;
    const double y = (blob.min_y + blob.max_y) / 2;
    if (x >= region.min_x && x <= region.max_x && y >= region.min_y && y <= region.max_y) inside.push_back(blob);
  }
  return inside;
}

// Local contrast normalisation: each tile's darkest and lightest levels are
// stretched to black and white, so dark text on a light panel and light text
// on a dark one both end up far from their background, whatever the panel's
// colour. Tiles flatter than kFlatTile keep their neighbours' stretch.
constexpr int kContrastTile = 20;
constexpr int kFlatTile = 30;

PixPtr contrast_stretched(Pix* pix) {
  PixPtr grey = grey_over_white(pix);
  if (!grey) return grey;
  PixPtr stretched(pixContrastNorm(nullptr, grey.get(), kContrastTile, kContrastTile, kFlatTile, 2, 2));
  return stretched ? std::move(stretched) : std::move(grey);
}

// The engine behind the search: one engine per language set, started when
// first needed, the forms of the image made when first asked for, and the
// image's ink blobs to measure coverage with. `detected` says whether the
// script detection chose the sets (one language each) or the caller did.
class EngineReader final : public PageReader {
 public:
  EngineReader(Pix* pix, std::vector<std::vector<LanguageChoice>> sets, bool detected, Engine detection,
               std::optional<PageScript> page)
      : pix_(pix),
        sets_(std::move(sets)),
        detected_(detected),
        engines_(sets_.size()),
        detection_(std::move(detection)),
        page_(page) {}

  std::size_t language_sets() const override { return sets_.size(); }

  DataScript data_script(std::size_t set) const override {
    if (!detected_ || set >= sets_.size() || sets_[set].size() != 1) return DataScript::Other;
    return glyphs::data_script(sets_[set].front().engine);
  }

  Result<Reading, GlyphsError> read(const Attempt& attempt) override {
    auto engine = engine_for(attempt.languages);
    if (!engine) return fail(std::move(engine).error());
    tesseract::TessBaseAPI& api = *engine.value();
    Pix* pix = form(attempt);
    if (pix == nullptr) return fail(GlyphsError::recognition("out of memory"));
    api.SetPageSegMode(segmentation(attempt.layout));
    // Tesseract itself draws transparent images over white.
    api.SetImage(pix);
    if (attempt.region) restrict_to(api, pix, turn_box_clockwise(*attempt.region, attempt.quarter_turns));
    if (api.Recognize(nullptr) != 0) return fail(GlyphsError::recognition("the engine could not analyse the image"));
    Reading reading;
    reading.attempt = attempt;
    // The engine reports boxes in the whole image, also inside a rectangle.
    reading.lines = collect_lines(api, pixGetWidth(pix), pixGetHeight(pix));
    const int back = (4 - attempt.quarter_turns % 4) % 4;
    turn_lines_clockwise(reading.lines, back);
    if (!ink_) ink_ = ink_blobs(pix_);
    const std::vector<Box> inside = attempt.region ? blobs_inside(*ink_, *attempt.region) : std::vector<Box>{};
    const std::vector<Box>& ink = attempt.region ? inside : *ink_;
    reading.ink = !ink.empty();
    reading.confidence = mean_confidence(reading.lines);
    reading.coverage = ink_coverage(reading.lines, ink);
    return reading;
  }

  Upright upright() override {
    if (!page_) {
      if (!detection_) detection_ = start_detection();
      page_ = detection_ ? detect_page(*detection_, pix_) : PageScript{};
    }
    return page_->upright;
  }

  bool one_line() override { return ink_ && ink_is_one_line(*ink_); }

  bool in_colour() override {
    if (pixGetDepth(pix_) == 32) return true;
    l_int32 colour = 0;
    PIXCMAP* colours = pixGetColormap(pix_);
    return colours != nullptr && pixcmapHasColor(colours, &colour) == 0 && colour != 0;
  }

 private:
  Result<tesseract::TessBaseAPI*, GlyphsError> engine_for(std::size_t set) {
    if (engines_[set]) return engines_[set].get();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    auto started = start_engine(*api, sets_[set]);
    if (!started) return fail(std::move(started).error());
    engines_[set] = std::move(api);
    return engines_[set].get();
  }

  // The image, with its contrast stretched when asked, turned clockwise;
  // null when turning fails. Each form is made once; a contrast form that
  // cannot be made is the image itself.
  Pix* form(const Attempt& attempt) {
    const int turns = (attempt.quarter_turns % 4 + 4) % 4;
    PixPtr& slot = forms_[attempt.contrast ? 1 : 0][turns];
    if (slot) return slot.get();
    if (!attempt.contrast && turns == 0) return pix_;
    if (turns == 0) {
      slot = contrast_stretched(pix_);
      return slot ? slot.get() : pix_;
    }
    Pix* upright = form(Attempt{attempt.languages, 0, attempt.layout, attempt.contrast, std::nullopt});
    if (upright == nullptr) return nullptr;
    slot.reset(pixRotateOrth(upright, turns));
    return slot.get();
  }

  Pix* pix_;
  std::vector<std::vector<LanguageChoice>> sets_;
  bool detected_;
  std::vector<Engine> engines_;
  std::array<std::array<PixPtr, 4>, 2> forms_;  // [contrast][quarter turns]
  Engine detection_;
  std::optional<PageScript> page_;
  std::optional<std::vector<Box>> ink_;
};

// Without a language argument the page's script decides which data is
// tried first, when the detection is sure of it; every other installed
// script's data may follow, one set each, when that reading fails.
EngineReader detecting_reader(Pix* pix) {
  Engine detection = start_detection();
  if (!detection) return EngineReader(pix, {{{"en", "eng"}}}, true, nullptr, PageScript{});
  const PageScript page = detect_page(*detection, pix);
  std::vector<std::string> installed;
  detection->GetAvailableLanguagesAsVector(&installed);
  std::vector<std::vector<LanguageChoice>> sets;
  for (LanguageChoice& choice : detection_order(page.script, page.script_confidence, installed)) {
    sets.push_back({std::move(choice)});
  }
  return EngineReader(pix, std::move(sets), true, std::move(detection), page);
}

Result<std::vector<TextLine>, GlyphsError> run_engine(const Image& image, const std::vector<std::string>& tags) {
  Pix* pix = image.native().pix.get();
  std::optional<EngineReader> reader;
  if (tags.empty()) {
    reader.emplace(detecting_reader(pix));
  } else {
    auto choices = choose_languages(tags);
    if (!choices) return fail(std::move(choices).error());
    reader.emplace(pix, std::vector<std::vector<LanguageChoice>>{std::move(choices).value()}, false, nullptr,
                   std::nullopt);
  }
  auto best = best_reading(*reader);
  if (!best) return fail(std::move(best).error());
  return std::move(best).value().lines;
}

}  // namespace

Result<std::vector<TextLine>, GlyphsError> recognize_text(const Image& image, const std::vector<std::string>& tags) {
  try {
    return run_engine(image, tags);
  } catch (const std::bad_alloc&) {
    return fail(GlyphsError::recognition("out of memory"));
  } catch (const std::exception& error) {
    return fail(GlyphsError::recognition(error.what()));
  }
}

}  // namespace tessel::glyphs
