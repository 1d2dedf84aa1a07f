// Text recognition over Tesseract: lines from the result iterator at
// text-line level, character boxes at symbol level.

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

#include "languages.hpp"
#include "leptonica_image.hpp"
#include "recognizer.hpp"

namespace tessel::glyphs {

namespace {

// A recognised page cannot hold more symbols than this (a 40-megapixel page
// of 6-pixel glyphs stays far below it); the walk stops there regardless.
constexpr std::size_t kMaxSymbols = 4'000'000;

struct LanguageChoice {
  std::string tag;
  std::string engine;
};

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
  if (tags.empty()) return std::vector<LanguageChoice>{{"en", "eng"}};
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
    EngineText text(it.GetUTF8Text(tesseract::RIL_SYMBOL));
    if (!open_ || !text || text[0] == '\0') return;
    const std::string_view symbol(text.get());
    std::size_t at = cursor_;
    while (at < current_.text.size() && is_space(current_.text[at])) ++at;
    if (current_.text.compare(at, symbol.size(), symbol) != 0) return;
    cursor_ = at + symbol.size();
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it.BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) return;
    current_.ranges.push_back(RangeBox{at, cursor_, normalised(left, top, right, bottom, width_, height_)});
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

Result<std::vector<TextLine>, GlyphsError> run_engine(const Image& image, const std::vector<std::string>& tags) {
  auto choices = choose_languages(tags);
  if (!choices) return fail(std::move(choices).error());
  tesseract::TessBaseAPI api;
  auto started = start_engine(api, choices.value());
  if (!started) return fail(std::move(started).error());
  // Whole-page layout analysis, as the tesseract command line does; the
  // library's own default treats the image as one block of text.
  api.SetPageSegMode(tesseract::PSM_AUTO);
  // Tesseract itself draws transparent images over white.
  api.SetImage(image.native().pix.get());
  if (api.Recognize(nullptr) != 0) return fail(GlyphsError::recognition("the engine could not analyse the image"));
  return collect_lines(api, image.width(), image.height());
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
