// How well tessel-glyphs reads the sample images of tests/glyphs/reading_set:
// the character error rate of each (edit distance over characters, white
// space left out, over the length of the text drawn) against the tesseract
// command line with its default settings and the right language data (also
// where tessel-glyphs gets no language argument and detects it), with the
// time of each run. Pages of Latin letters whose reading holds a CJK
// character are marked "CJK". Beside them, what the orientation-and-script
// data makes of each page (`tesseract IMAGE - --psm 0`): the script and its
// confidence, the turn and its confidence, the figures the thresholds of the
// script detection were chosen from.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child.hpp"
#include "reading_set.hpp"

namespace {

namespace fs = std::filesystem;
using tessel::glyphs::bench::ChildRun;
using tessel::glyphs::bench::run_child;
namespace test = tessel::glyphs::test;

constexpr double kTarget = 0.10;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The value after "`key`: " in the command line's orientation-and-script
// report; "-" when it is missing (too few characters).
std::string report_value(const std::string& report, const std::string& key) {
  const std::size_t at = report.find(key + ": ");
  if (at == std::string::npos) return "-";
  const std::size_t start = at + key.size() + 2;
  return report.substr(start, report.find('\n', start) - start);
}

}  // namespace

int main() {
  if (std::getenv("OMP_THREAD_LIMIT") == nullptr) setenv("OMP_THREAD_LIMIT", "1", 1);
  const fs::path dir = fs::temp_directory_path() / ("tessel-glyphs-read-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("glyphs reading: character error rate, OMP_THREAD_LIMIT=%s\n", std::getenv("OMP_THREAD_LIMIT"));
  std::printf("  %-36s %-8s %9s %9s %8s %8s  %-9s %6s %5s %6s\n", "sample", "language", "ours", "tesseract", "ours s",
              "tess s", "script", "conf", "turn", "conf");
  double worst = 0;
  int worse = 0;
  int failed = 0;
  int gained_cjk = 0;
  for (const test::Sample& sample : test::reading_set()) {
    const fs::path image = dir / ("sample." + sample.format);
    const fs::path out = dir / "out";
    if (!test::draw_sample(sample, image)) {
      std::printf("  %-28s cannot draw it with /usr/bin/convert\n", sample.name.c_str());
      ++failed;
      continue;
    }
    std::vector<std::string> ours = {TESSEL_GLYPHS_PATH};
    if (!sample.language.empty()) ours.push_back(sample.language);
    const ChildRun a = run_child(ours, image.string(), out.string());
    const std::string our_text = test::document_text(read_file(out));
    const double our_rate = test::character_error_rate(sample.truth, our_text);
    const bool cjk = sample.engine == "eng" && test::holds_cjk(our_text);
    if (cjk) ++gained_cjk;
    const ChildRun b = run_child({"tesseract", image.string(), "stdout", "-l", sample.engine}, "", out.string());
    const double peer_rate = test::character_error_rate(sample.truth, read_file(out));
    run_child({"tesseract", image.string(), "stdout", "--psm", "0"}, "", out.string());
    const std::string osd = read_file(out);
    if (!a.ok || !b.ok) ++failed;
    worst = std::max(worst, our_rate);
    if (our_rate > peer_rate) ++worse;
    std::printf("  %-36s %-8s %9.3f %9.3f %8.2f %8.2f  %-9s %6s %5s %6s%s%s\n", sample.name.c_str(),
                sample.language.empty() ? "-" : sample.language.c_str(), our_rate, peer_rate, a.seconds, b.seconds,
                report_value(osd, "Script").c_str(), report_value(osd, "Script confidence").c_str(),
                report_value(osd, "Orientation in degrees").c_str(), report_value(osd, "Orientation confidence").c_str(),
                cjk ? "  CJK" : "", a.ok && b.ok ? "" : "  (a run failed)");
  }
  fs::remove_all(dir);
  std::printf("  worst %.3f (target <= %.2f), worse than tesseract on %d, Latin pages with CJK %d, failed runs %d\n",
              worst, kTarget, worse, gained_cjk, failed);
  return failed == 0 ? 0 : 1;
}
