// How well tessel-glyphs reads the sample images of tests/glyphs/reading_set:
// the character error rate of each (edit distance over characters, white
// space left out, over the length of the text drawn) against the tesseract
// command line with its default settings and the same language data
// (English where tessel-glyphs gets no language argument: the command
// line's default), with the time of each run.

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

}  // namespace

int main() {
  if (std::getenv("OMP_THREAD_LIMIT") == nullptr) setenv("OMP_THREAD_LIMIT", "1", 1);
  const fs::path dir = fs::temp_directory_path() / ("tessel-glyphs-read-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::printf("glyphs reading: character error rate, OMP_THREAD_LIMIT=%s\n", std::getenv("OMP_THREAD_LIMIT"));
  std::printf("  %-28s %-8s %9s %9s %8s %8s\n", "sample", "language", "ours", "tesseract", "ours s", "tess s");
  double worst = 0;
  int worse = 0;
  int failed = 0;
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
    const double our_rate = test::character_error_rate(sample.truth, test::document_text(read_file(out)));
    const ChildRun b = run_child({"tesseract", image.string(), "stdout", "-l", sample.engine}, "", out.string());
    const double peer_rate = test::character_error_rate(sample.truth, read_file(out));
    if (!a.ok || !b.ok) ++failed;
    worst = std::max(worst, our_rate);
    if (our_rate > peer_rate) ++worse;
    std::printf("  %-28s %-8s %9.3f %9.3f %8.2f %8.2f%s\n", sample.name.c_str(),
                sample.language.empty() ? "-" : sample.language.c_str(), our_rate, peer_rate, a.seconds, b.seconds,
                a.ok && b.ok ? "" : "  (a run failed)");
  }
  fs::remove_all(dir);
  std::printf("  worst %.3f (target <= %.2f), worse than tesseract on %d, failed runs %d\n", worst, kTarget, worse,
              failed);
  return failed == 0 ? 0 : 1;
}
