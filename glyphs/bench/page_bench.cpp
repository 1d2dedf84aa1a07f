// Time and peak memory to recognise an A4 page at 300 dpi (2480 x 3508) of
// generated English text: tessel-glyphs against the tesseract command line
// on the same image and language, run alternately with the same thread
// settings (OMP_THREAD_LIMIT, 1 unless already set).
//
// Environment: TESSEL_BENCH_RUNS (runs of each program, default 3).

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child.hpp"

namespace {

namespace fs = std::filesystem;
using tessel::glyphs::bench::ChildRun;
using tessel::glyphs::bench::run_child;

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
bool make_page(const fs::path& page) {
  const std::string command = "/usr/bin/convert -size " + std::to_string(kPageWidth) + "x" +
                              std::to_string(kPageHeight) + " xc:white -font " + kFont +
                              " -pointsize 36 -interline-spacing 12 -fill black -annotate +150+200 '" + page_text() + "'" +
                              " -type Grayscale -units PixelsPerInch -density 300 png:" + page.string();
  return std::system(command.c_str()) == 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  if (std::getenv("OMP_THREAD_LIMIT") == nullptr) setenv("OMP_THREAD_LIMIT", "1", 1);
  const char* runs_env = std::getenv("TESSEL_BENCH_RUNS");
  const int runs = std::max(1, runs_env ? std::atoi(runs_env) : 3);
  const fs::path dir = fs::temp_directory_path() / ("tessel-glyphs-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path page = dir / "page.png";
  if (!make_page(page)) {
    std::printf("glyphs page: cannot generate the page with /usr/bin/convert\n");
    return 1;
  }
  const std::vector<std::string> ours = {TESSEL_GLYPHS_PATH, "en-US"};
  const std::vector<std::string> peer = {"tesseract", page.string(), "stdout", "-l", "eng"};
  std::vector<double> our_times, peer_times;
  long our_peak = 0, peer_peak = 0;
  for (int i = 0; i < runs; ++i) {
    const ChildRun a = run_child(ours, page.string());
    const ChildRun b = run_child(peer, "");
    if (!a.ok || !b.ok) {
      std::printf("glyphs page: a run failed (tessel-glyphs %s, tesseract %s)\n", a.ok ? "ok" : "failed",
                  b.ok ? "ok" : "failed: is tesseract-ocr installed?");
      fs::remove_all(dir);
      return 1;
    }
    our_times.push_back(a.seconds);
    peer_times.push_back(b.seconds);
    our_peak = std::max(our_peak, a.peak_kib);
    peer_peak = std::max(peer_peak, b.peak_kib);
  }
  fs::remove_all(dir);
  const double ours_s = median(our_times);
  const double peer_s = median(peer_times);
  std::printf("glyphs page %dx%d, eng, OMP_THREAD_LIMIT=%s, median of %d runs\n", kPageWidth, kPageHeight,
              std::getenv("OMP_THREAD_LIMIT"), runs);
  std::printf("  tessel-glyphs  %7.3f s  peak %6.1f MiB\n", ours_s, our_peak / 1024.0);
  std::printf("  tesseract CLI  %7.3f s  peak %6.1f MiB\n", peer_s, peer_peak / 1024.0);
  std::printf("  ratio %.3f (target <= 1.05)\n", ours_s / peer_s);
  return 0;
}
