// PowerPoint 97 extraction over the corpus's .ppt files: the library (in
// process, through extract_file) against catppt (one process per file, as it
// is used), in the same run, with the files each one fails on; plus the peak
// memory of extracting every file in a fresh process.
//
//   bench_ppt            the whole run
//   bench_ppt --peak     (internal) extracts every file once and prints its peak RSS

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
    {"catppt", [](const std::string& p) { return "catppt " + quoted(p) + " > /dev/null 2>&1"; }},
};

std::string names_of(const std::vector<std::string>& paths) {
  std::string names;
  for (const std::string& path : paths) names += " " + fs::path(path).filename().string();
  return names.empty() ? " none" : names;
}

std::vector<std::string> corpus_files() {
  std::vector<std::string> files;
  for (const auto& item : fs::directory_iterator(test::corpus_path("ppt"))) {
    if (item.path().extension() == ".ppt") files.push_back(item.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool extract_ok(const std::string& path) {
  const CancelFlag cancel{false};
  auto result = extract_file(path, "ppt", ExtractOptions{}, cancel);
  return result && std::holds_alternative<ExtractOk>(*result);
}

int peak_child() {
  for (const std::string& path : corpus_files()) (void)extract_ok(path);
  std::printf("%ld\n", tessel::bench::own_peak_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--peak") return peak_child();
  benchmark::Initialize(&argc, argv);
  const std::vector<std::string> files = corpus_files();

  std::vector<std::string> library_failures;
  for (const std::string& path : files) {
    if (!extract_ok(path)) library_failures.push_back(path);
  }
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
  std::vector<std::pair<const Peer*, std::vector<std::string>>> present;
  for (const Peer& peer : kPeers) {
    if (!have_tool(peer.name)) {
      std::printf("%s: not installed, skipped\n", peer.name);
      continue;
    }
    std::vector<std::string> failures;
    for (const std::string& path : files) {
      if (std::system(peer.command(path).c_str()) != 0) failures.push_back(path);
    }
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
  std::printf("\n%zu .ppt files; library: %.2f ms in total, fails on:%s\n", files.size(), *library * 1000,
              names_of(library_failures).c_str());
  std::optional<double> fastest;
  for (const auto& [peer, failures] : present) {
    const auto seconds = reporter.seconds(std::string(peer->name) + "/corpus");
    if (!seconds) continue;
    std::printf("%s: %.2f ms in total, %.1fx the library's time, fails on:%s\n", peer->name, *seconds * 1000,
                *seconds / *library, names_of(failures).c_str());
    if (!fastest || *seconds < *fastest) fastest = *seconds;
  }
  if (fastest) std::printf("against the fastest peer: %.1fx (target >= 5x)\n", *fastest / *library);
  std::printf("peak memory extracting every file in a fresh process: %ld KiB\n", tessel::bench::peak_kib_of_child("--peak"));
  benchmark::Shutdown();
  return 0;
}
