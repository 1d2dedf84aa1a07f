#pragma once
// The images tessel-glyphs is measured on: lines and paragraphs in English,
// Korean, Japanese and Simplified Chinese, small interface text, light text
// on dark, coloured panels, a noisy slanted photo, turned pages, and pages
// without a language argument (English from 16 to 160 pixels, sparse pages
// of capitals, white space over half a page, mixed heading sizes, and the
// CJK pages the script detection finds). Each is drawn by ImageMagick from a recipe;
// the benchmark reads them all, the tests a few. No test framework here:
// the benchmark links this too.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::glyphs::test {

struct Sample {
  std::string name;
  std::string language;  // the argument tessel-glyphs gets; empty for none
  std::string engine;    // the right data for the tesseract command line ("-l")
  std::string truth;     // the text drawn, lines separated by "\n"
  std::string recipe;    // arguments of /usr/bin/convert before the output
  std::string format;    // "png" or "jpeg"
};

std::vector<Sample> reading_set();

// The sample of that name; fails loudly (std::out_of_range) for a typo.
Sample reading_sample(std::string_view name);

// Draws the sample into `file`; false when convert fails.
bool draw_sample(const Sample& sample, const std::filesystem::path& file);

// `text` in single quotes for the shell.
std::string shell_quoted(std::string_view text);

// Edit distance between the two texts over Unicode code points, white space
// left out of both, divided by the length of `truth` without white space.
double character_error_rate(std::string_view truth, std::string_view read);

// True when `text` holds an ideograph, kana, Hangul, CJK punctuation or a
// full-width form: what a page of Latin letters must never gain.
bool holds_cjk(std::string_view text);

// The text of a tessel-glyphs document: its lines' "t", one per line; empty
// when the document does not parse.
std::string document_text(const std::string& document);

}  // namespace tessel::glyphs::test
