// Word 97 extraction over the corpus's .doc files: the library (in process,
// through extract_file) against the command-line converters antiword, catdoc
// and wvText (one process per file, as they are used), all in the same run;
// plus the peak memory of extracting every file in a fresh process.
//
//   bench_doc            the whole run
//   bench_doc --peak     (internal) extracts every file once and prints its peak RSS

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/dispatch.hpp"
#include "support/paths.hpp"
#include "best_time.hpp"
#include "corpus_run.hpp"
#include "peer_table.hpp"

namespace fs = std::filesystem;
using namespace tessel;
using tessel::bench::have_tool;
using tessel::bench::quoted;

namespace {

struct Peer {
  const char* name;
  std::string (*command)(const std::string& path);
};

const Peer kPeers[] = {
    {"antiword", [](const std::string& p) { return "antiword " + quoted(p) + " > /dev/null 2>&1"; }},
    {"catdoc", [](const std::string& p) { return "catdoc " + quoted(p) + " > /dev/null 2>&1"; }},
    {"wvText", [](const std::string& p) { return "wvText " + quoted(p) + " /dev/stdout > /dev/null 2>&1"; }},
};

std::vector<std::string> corpus_files() { return tessel::bench::corpus_files("doc", ".doc"); }
bool extract_ok(const std::string& path) { return tessel::bench::extracts_text(path, "doc"); }
int peak_child() { return tessel::bench::print_peak_of_extracting(corpus_files(), "doc"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--peak") return peak_child();
  benchmark::Initialize(&argc, argv);
  const std::vector<std::string> files = corpus_files();

  size_t library_failures = 0;
  for (const std::string& path : files) library_failures += extract_ok(path) ? 0 : 1;
  benchmark::RegisterBenchmark("library/corpus",
                               [&files](benchmark::State& state) {
                                 for (auto _ : state) {
                                   for (const std::string& path : files) benchmark::DoNotOptimize(extract_ok(path));
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(5)
      ->Repetitions(3);
  std::vector<std::pair<const Peer*, size_t>> present;
  for (const Peer& peer : kPeers) {
    if (!have_tool(peer.name)) {
      std::printf("%s: not installed, skipped\n", peer.name);
      continue;
    }
    size_t failures = 0;
    for (const std::string& path : files) failures += std::system(peer.command(path).c_str()) == 0 ? 0 : 1;
    present.emplace_back(&peer, failures);
    benchmark::RegisterBenchmark((std::string(peer.name) + "/corpus").c_str(),
                                 [&files, &peer](benchmark::State& state) {
                                   for (auto _ : state) {
                                     for (const std::string& path : files) {
                                       benchmark::DoNotOptimize(std::system(peer.command(path).c_str()));
                                     }
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(3);
  }

  tessel::bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const auto library = reporter.seconds("library/corpus");
  if (!library) return 1;
  std::printf("\n%zu .doc files; library: %.2f ms in total, %zu refused (pre-Word 97 and the like)\n", files.size(),
              *library * 1000, library_failures);
  std::optional<double> fastest;
  for (const auto& [peer, failures] : present) {
    const auto seconds = reporter.seconds(std::string(peer->name) + "/corpus");
    if (!seconds) continue;
    std::printf("%s: %.2f ms in total, fails on %zu files, %.1fx the library's time\n", peer->name, *seconds * 1000,
                failures, *seconds / *library);
    if (!fastest || *seconds < *fastest) fastest = *seconds;
  }
  if (fastest) std::printf("against the fastest peer: %.1fx (target >= 5x)\n", *fastest / *library);
  std::printf("peak memory extracting every file in a fresh process: %ld KiB\n", tessel::bench::peak_kib_of_child("--peak"));
  benchmark::Shutdown();
  return 0;
}
