// Time and peak memory to recognise a page: tessel-glyphs against the
// tesseract command line on the same image with the right language data,
// run alternately with the same thread settings (OMP_THREAD_LIMIT, 1 unless
// already set). The pages:
//   - an A4 page at 300 dpi (2480 x 3508) of generated English text, with
//     the language given (one pass, as the command line does) and without
//     (the script detection first);
//   - the sparse page of capitals from tests/glyphs/reading_set that the
//     detection calls Japanese with little confidence, without a language;
//   - an A4 menu of Japanese words and their English names, without a
//     language: the detection is sure of Japanese, the Japanese reading is
//     mostly Latin letters, so the Latin data is asked too.
//
// Environment: TESSEL_BENCH_RUNS (runs of each program, default 3).

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child.hpp"
#include "reading_set.hpp"

namespace {

namespace fs = std::filesystem;
using tessel::glyphs::bench::ChildRun;
using tessel::glyphs::bench::run_child;
namespace test = tessel::glyphs::test;

constexpr int kPageWidth = 2480;
constexpr int kPageHeight = 3508;
constexpr int kLines = 60;
constexpr int kWordsPerLine = 11;
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Plain English words, drawn by a fixed pseudo-random sequence so every run
// recognises the same page.
constexpr const char* kWords[] = {
    "the",     "quarterly", "report",  "shows",   "that",     "our",      "revenue",  "grew",     "across",
    "every",   "region",    "while",   "costs",   "remained", "stable",   "during",   "winter",   "months",
    "customer", "feedback", "about",   "delivery", "times",   "improved", "after",    "we",       "opened",
    "a",       "second",    "warehouse", "near",  "the",      "harbour",  "several",  "teams",    "will",
    "review",  "budget",    "plans",   "before",  "next",     "meeting",  "please",   "send",     "your",
    "comments", "by",       "Friday",  "and",     "include",  "figures",  "for",      "March",    "April",
    "new",     "products",  "arrive",  "in",      "June",     "with",     "better",   "labels",   "clear",
    "prices",  "simple",    "forms",   "and",     "shorter",  "lines",    "at",       "counters", "office",
};

// Menu entries: a Japanese word and its English name.
constexpr std::array<std::array<const char*, 2>, 14> kMenu = {{
    {"おちゃ", "Tea"},     {"スープ", "Soup"},   {"やさい", "Greens"},   {"ケーキ", "Cake"},   {"ごはん", "Rice"},
    {"メニュー", "Menu"},  {"ランチ", "Lunch"},  {"コーヒー", "Coffee"}, {"サラダ", "Salad"}, {"ジュース", "Juice"},
    {"パン", "Bread"},     {"さかな", "Fish"},   {"たまご", "Eggs"},     {"くだもの", "Fruit"},
}};
constexpr int kMenuColumns = 3;
constexpr int kMenuLines = 50;

std::string page_text() {
  std::uint32_t state = 12345;
  std::string text;
  constexpr std::size_t word_count = sizeof kWords / sizeof kWords[0];
  for (int line = 0; line < kLines; ++line) {
    for (int word = 0; word < kWordsPerLine; ++word) {
      state = state * 1103515245u + 12345u;
      text += (word ? " " : "") + std::string(kWords[(state >> 16) % word_count]);
    }
    text += "\n";
  }
  return text;
}

// The words hold no quote, so the text goes to the shell in single quotes
// (ImageMagick's default policy refuses to read text from a file).
std::string english_page() {
  return "-size " + std::to_string(kPageWidth) + "x" + std::to_string(kPageHeight) + " xc:white -font " + kFont +
         " -pointsize 36 -interline-spacing 12 -fill black -annotate +150+200 " + test::shell_quoted(page_text()) +
         " -type Grayscale -units PixelsPerInch -density 300";
}

std::string menu_page() {
  std::string recipe = "-size " + std::to_string(kPageWidth) + "x" + std::to_string(kPageHeight) +
                       " xc:white -font Noto-Sans-CJK-JP -pointsize 40 -interline-spacing 12 -fill black";
  for (int column = 0; column < kMenuColumns; ++column) {
    std::string block;
    for (int line = 0; line < kMenuLines; ++line) {
      const auto& entry = kMenu[static_cast<std::size_t>(column * kMenuLines + line) % kMenu.size()];
      block += std::string(line ? "\n" : "") + entry[0] + " " + entry[1];
    }
    recipe += " -annotate +" + std::to_string(150 + 760 * column) + "+200 " + test::shell_quoted(block);
  }
  return recipe + " -type Grayscale -units PixelsPerInch -density 300";
}

struct Page {
  std::string name;
  std::string recipe;  // arguments of /usr/bin/convert before the output
  std::string format;
  std::string language;  // tessel-glyphs' argument; empty for none
  std::string engine;    // the command line's "-l"
  double target;         // the ratio not to exceed; 0 for none
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs both programs `runs` times on the page; false when a run fails.
bool measure(const Page& page, const fs::path& dir, int runs) {
  const fs::path image = dir / ("page." + page.format);
  const std::string command =
      "/usr/bin/convert " + page.recipe + " " + test::shell_quoted(page.format + ":" + image.string());
  if (std::system(command.c_str()) != 0) {
    std::printf("glyphs page %s: cannot generate the page with /usr/bin/convert\n", page.name.c_str());
    return false;
  }
  std::vector<std::string> ours = {TESSEL_GLYPHS_PATH};
  if (!page.language.empty()) ours.push_back(page.language);
  const std::vector<std::string> peer = {"tesseract", image.string(), "stdout", "-l", page.engine};
  std::vector<double> our_times, peer_times;
  long our_peak = 0, peer_peak = 0;
  for (int i = 0; i < runs; ++i) {
    const ChildRun a = run_child(ours, image.string());
    const ChildRun b = run_child(peer, "");
    if (!a.ok || !b.ok) {
      std::printf("glyphs page %s: a run failed (tessel-glyphs %s, tesseract %s)\n", page.name.c_str(),
                  a.ok ? "ok" : "failed", b.ok ? "ok" : "failed: is tesseract-ocr installed?");
      return false;
    }
    our_times.push_back(a.seconds);
    peer_times.push_back(b.seconds);
    our_peak = std::max(our_peak, a.peak_kib);
    peer_peak = std::max(peer_peak, b.peak_kib);
  }
  const double ours_s = median(our_times);
  const double peer_s = median(peer_times);
  std::printf("glyphs page: %s (tessel-glyphs %s, tesseract -l %s)\n", page.name.c_str(),
              page.language.empty() ? "without a language" : page.language.c_str(), page.engine.c_str());
  std::printf("  tessel-glyphs  %7.3f s  peak %6.1f MiB\n", ours_s, our_peak / 1024.0);
  std::printf("  tesseract CLI  %7.3f s  peak %6.1f MiB\n", peer_s, peer_peak / 1024.0);
  if (page.target > 0) {
    std::printf("  ratio %.3f (target <= %.2f)\n", ours_s / peer_s, page.target);
  } else {
    std::printf("  ratio %.3f\n", ours_s / peer_s);
  }
  return true;
}

}  // namespace

int main() {
  if (std::getenv("OMP_THREAD_LIMIT") == nullptr) setenv("OMP_THREAD_LIMIT", "1", 1);
  const char* runs_env = std::getenv("TESSEL_BENCH_RUNS");
  const int runs = std::max(1, runs_env ? std::atoi(runs_env) : 3);
  const fs::path dir = fs::temp_directory_path() / ("tessel-glyphs-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const test::Sample sparse = test::reading_sample("sparse capitals, no language");
  const std::string a4 = std::to_string(kPageWidth) + "x" + std::to_string(kPageHeight);
  const Page pages[] = {
      {"A4 English " + a4, english_page(), "png", "en-US", "eng", 1.05},
      {"A4 English " + a4, english_page(), "png", "", "eng", 0},
      {"sparse capitals 2000x1850", sparse.recipe, sparse.format, "", sparse.engine, 0},
      {"A4 Japanese menu with English " + a4, menu_page(), "png", "", "jpn", 1.5},
  };
  std::printf("glyphs page, OMP_THREAD_LIMIT=%s, median of %d runs\n", std::getenv("OMP_THREAD_LIMIT"), runs);
  bool ok = true;
  for (const Page& page : pages) ok = measure(page, dir, runs) && ok;
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
