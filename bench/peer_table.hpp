#pragma once
// Pieces of the benchmarks that compare the library with command-line peers
// over corpus files: finding the peers, quoting paths for the shell, the
// peak memory of this process, and the per-file table with the ratios.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "best_time.hpp"

namespace tessel::bench {

inline bool have_tool(const char* name) {
  return std::system(("command -v " + std::string(name) + " > /dev/null 2>&1").c_str()) == 0;
}

inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// VmHWM of the process whose status file is `status_path` (such as
// "/proc/1234/status"), in KiB; -1 when unknown, as for a process that ended.
inline long peak_kib_in(const std::string& status_path) {
  std::ifstream status(status_path);
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

// VmHWM of this process, in KiB; -1 when unknown.
inline long own_peak_kib() { return peak_kib_in("/proc/self/status"); }

// The KiB a child run of this program prints (its own VmHWM), or -1. The
// rusage of a spawned child would also count this parent's pages.
inline long peak_kib_of_child(const std::string& arguments) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  FILE* child = popen((quoted(self) + " " + arguments).c_str(), "r");
  if (child == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  if (pclose(child) != 0) return -1;
  return kib;
}

// A command-line peer: its name and its shell command for one file.
struct Peer {
  std::string name;
  bool present = false;
  std::function<std::string(const std::string& quoted_path)> command;
};

// "library/{file}" (ten runs of `library` on the file) and "{peer}/{file}"
// (one run of each present peer's command) for every file.
inline void register_corpus(const std::vector<std::string>& files, std::function<bool(const std::string&)> library,
                            const std::vector<Peer>& peers) {
  for (const std::string& path : files) {
    const std::string name = std::filesystem::path(path).filename().string();
    benchmark::RegisterBenchmark(("library/" + name).c_str(),
                                 [path, library](benchmark::State& state) {
                                   for (auto _ : state) {
                                     if (!library(path)) state.SkipWithError("extraction failed");
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10);
    for (const Peer& peer : peers) {
      if (!peer.present) continue;
      const std::string command = peer.command(quoted(path));
      benchmark::RegisterBenchmark((peer.name + "/" + name).c_str(),
                                   [command](benchmark::State& state) {
                                     for (auto _ : state) {
                                       if (std::system(command.c_str()) != 0) state.SkipWithError("peer failed");
                                     }
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
  }
}

// One row per file with each tool's time, the totals, and each present
// peer's time over the library's on the files that peer converted. Tool 0
// is the library; benchmarks are named "{tool}/{file name}".
inline void print_peer_summary(const BestTimeReporter& reporter, const std::vector<std::string>& files,
                               const std::vector<std::string>& tools, const std::vector<bool>& present,
                               double target = 20) {
  const size_t n = tools.size();
  std::printf("\n%-45s", "file (ms)");
  for (const std::string& tool : tools) std::printf(" %12s", tool.c_str());
  std::printf("\n");
  std::vector<double> totals(n, 0);
  std::vector<double> library_on_peer_files(n, 0);
  std::vector<size_t> failures(n, 0);
  for (const std::string& path : files) {
    const std::string name = std::filesystem::path(path).filename().string();
    std::vector<std::optional<double>> seconds(n);
    for (size_t i = 0; i < n; ++i) seconds[i] = reporter.seconds(tools[i] + "/" + name);
    std::printf("%-45s", name.c_str());
    for (size_t i = 0; i < n; ++i) {
      if (seconds[i]) {
        totals[i] += *seconds[i];
        if (seconds[0]) library_on_peer_files[i] += *seconds[0];
        std::printf(" %12.3f", *seconds[i] * 1000);
      } else {
        const bool failed = reporter.failed(tools[i] + "/" + name);
        if (failed) ++failures[i];
        std::printf(" %12s", failed ? "failed" : "-");
      }
    }
    std::printf("\n");
  }
  std::printf("%-45s", "total");
  for (double total : totals) std::printf(" %12.3f", total * 1000);
  std::printf("\n");
  std::optional<double> slowest_win;
  for (size_t i = 1; i < n; ++i) {
    if (!present[i]) {
      std::printf("%s: not installed, skipped\n", tools[i].c_str());
      continue;
    }
    if (library_on_peer_files[i] <= 0) continue;
    const double ratio = totals[i] / library_on_peer_files[i];
    std::printf("%s / library: %.1fx over the files it converted (%zu failed)\n", tools[i].c_str(), ratio,
                failures[i]);
    if (!slowest_win || ratio < *slowest_win) slowest_win = ratio;
  }
  if (failures[0] > 0) std::printf("library: %zu files failed\n", failures[0]);
  if (slowest_win) std::printf("against the fastest peer: %.1fx (target >= %.0fx)\n", *slowest_win, target);
}

}  // namespace tessel::bench
