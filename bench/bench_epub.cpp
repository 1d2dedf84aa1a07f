// EPUB books of the corpus, one process per book: tessel-extractd answering a
// single "extract_file" request against `pandoc -t plain`, in the same run.
// Prints, per book and in total, the best wall time of a few runs and the
// peak memory (maximum resident set) of each process, and the ratios.
//
//   bench_epub [RUNS]     RUNS per book and program (3 by default)

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/paths.hpp"

namespace fs = std::filesystem;

namespace {

struct Measure {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs `argv` with its output discarded; with a `request`, writes it to the
// program's stdin and keeps stdin open until the answer line is back (the
// sidecar drops unfinished work at end of input). Nothing when the program
// cannot start or fails.
std::optional<Measure> run_once(const std::vector<std::string>& argv, const std::string& request) {
  int in[2];
  int out[2];
  if (pipe(in) != 0) return std::nullopt;
  if (pipe(out) != 0) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(in[0], 0);
    dup2(request.empty() ? null : out[1], 1);
    dup2(null, 2);
    for (int fd : {in[0], in[1], out[0], out[1], null}) close(fd);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  bool answered = request.empty();
  if (!request.empty() && write(in[1], request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    // Read up to the end of the answer line; only a text counts.
    std::string answer;
    char buffer[65536];
    for (ssize_t n; answer.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0;) {
      answer.append(buffer, static_cast<size_t>(n));
    }
    answered = answer.find("\"status\":\"ok\"") != std::string::npos;
  }
  close(in[1]);
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!answered || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return Measure{seconds, usage.ru_maxrss};
}

// The fastest of `runs` runs, with the largest peak seen.
std::optional<Measure> best_of(int runs, const std::vector<std::string>& argv, const std::string& input) {
  std::optional<Measure> best;
  for (int i = 0; i < runs; ++i) {
    std::optional<Measure> m = run_once(argv, input);
    if (!m) return std::nullopt;
    if (!best) {
      best = m;
      continue;
    }
    best->seconds = std::min(best->seconds, m->seconds);
    best->peak_kib = std::max(best->peak_kib, m->peak_kib);
  }
  return best;
}

std::string request_for(const std::string& path) {
  return nlohmann::json{{"version", 1}, {"requestId", "bench"}, {"command", "extract_file"},
                        {"path", path},  {"ext", "epub"}}
             .dump() +
         "\n";
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::string> books;
  for (const auto& entry : fs::directory_iterator(tessel::test::corpus_path("epub"))) {
    if (entry.path().extension() == ".epub") books.push_back(entry.path().string());
  }
  std::sort(books.begin(), books.end());
  const bool pandoc = std::system("command -v pandoc > /dev/null 2>&1") == 0;
  if (!pandoc) std::printf("pandoc not found: the library alone is timed\n");

  // Totals over the books that both programs read.
  Measure ours_total, pandoc_total;
  long ours_peak = 0, pandoc_peak = 0;
  std::printf("%-40s %10s %9s %10s %9s %8s\n", "book", "tessel ms", "MiB", "pandoc ms", "MiB", "ratio");
  for (const std::string& book : books) {
    const std::string name = fs::path(book).filename().string();
    const auto ours = best_of(runs, {tessel::test::extractd_path()}, request_for(book));
    if (!ours) {
      std::printf("%-40s tessel-extractd failed\n", name.c_str());
      return 1;
    }
    if (!pandoc) {
      ours_total.seconds += ours->seconds;
      ours_peak = std::max(ours_peak, ours->peak_kib);
      std::printf("%-40s %10.1f %9.1f\n", name.c_str(), ours->seconds * 1e3, mib(ours->peak_kib));
      continue;
    }
    const auto theirs = best_of(runs, {"pandoc", "-t", "plain", book, "-o", "/dev/null"}, "");
    if (!theirs) {
      std::printf("%-40s %10.1f %9.1f %10s\n", name.c_str(), ours->seconds * 1e3, mib(ours->peak_kib), "failed");
      continue;
    }
    ours_total.seconds += ours->seconds;
    ours_peak = std::max(ours_peak, ours->peak_kib);
    pandoc_total.seconds += theirs->seconds;
    pandoc_peak = std::max(pandoc_peak, theirs->peak_kib);
    std::printf("%-40s %10.1f %9.1f %10.1f %9.1f %7.1fx\n", name.c_str(), ours->seconds * 1e3, mib(ours->peak_kib),
                theirs->seconds * 1e3, mib(theirs->peak_kib), theirs->seconds / ours->seconds);
  }
  std::printf("total: tessel %.1f ms, peak %.1f MiB", ours_total.seconds * 1e3, mib(ours_peak));
  if (pandoc && pandoc_total.seconds > 0) {
    std::printf("; pandoc %.1f ms, peak %.1f MiB; %.1fx faster (target >= 20x), %.1fx less memory",
                pandoc_total.seconds * 1e3, mib(pandoc_peak), pandoc_total.seconds / ours_total.seconds,
                static_cast<double>(pandoc_peak) / static_cast<double>(std::max(1L, ours_peak)));
  }
  std::printf("\n");
  return 0;
}
