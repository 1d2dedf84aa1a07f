// PowerPoint 97 extraction over the corpus's .ppt files: the library (in
// process, through extract_file) against catppt (one process per file, as it
// is used), in the same run, one row per file with the files each one fails
// on; plus the peak memory of extracting every file in a fresh process.
//
//   bench_ppt            the whole run
//   bench_ppt --peak     (internal) extracts every file once and prints its peak RSS

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "extract/dispatch.hpp"
#include "support/manifest.hpp"
#include "support/paths.hpp"
#include "best_time.hpp"
#include "corpus_run.hpp"
#include "peer_table.hpp"

using namespace tessel;

namespace {

constexpr double kTarget = 5;

std::vector<std::string> corpus_files() { return tessel::bench::corpus_files("ppt", ".ppt"); }
bool extract_ok(const std::string& path) { return tessel::bench::extracts_text(path, "ppt"); }
int peak_child() { return tessel::bench::print_peak_of_extracting(corpus_files(), "ppt"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--peak") return peak_child();
  benchmark::Initialize(&argc, argv);
  const std::vector<std::string> files = corpus_files();
  const bool catppt = tessel::bench::have_tool("catppt");
  tessel::bench::register_corpus(
      files, extract_ok,
      {{"catppt", catppt, [](const std::string& path) { return "catppt " + path + " > /dev/null 2>&1"; }}});

  tessel::bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  tessel::bench::print_peer_summary(reporter, files, {"library", "catppt"}, {true, catppt}, kTarget);
  std::printf("peak memory extracting every file in a fresh process: %ld KiB\n",
              tessel::bench::peak_kib_of_child("--peak"));
  benchmark::Shutdown();
  return 0;
}
