// The request loop of the built tessel-extractd over pipes:
// - throughput of 200,000 small "tokenize_text" requests, against `cat`
//   moving the same request bytes through a pipe in the same run;
// - the same pipelined tiny requests ("tokenize_text" of a short text, and
//   "extract_file" of a small CSV) with the sidecar held to one, two and
//   four cores by `taskset`: requests per second and how they scale;
// - how soon a "cancel" is answered while every worker is busy scanning a
//   large folder tree.
//
//   bench_loop [--extractd PATH]   another build of the sidecar, to compare
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "service.hpp"
#include "support/paths.hpp"
#include "support/document_tree.hpp"
#include "support/subprocess.hpp"
#include "support/zip_writer.hpp"
#include "best_time.hpp"

namespace {

using tessel::test::Subprocess;
using Clock = std::chrono::steady_clock;

constexpr size_t kRequests = 200'000;

std::string tokenize_line(const std::string& id, const std::string& text) {
  return R"({"version":1,"requestId":")" + id + R"(","command":"tokenize_text","text":")" + text + "\"}\n";
}

std::string& extractd() {
  static std::string path = tessel::test::extractd_path();
  return path;
}

std::string tokenize_requests(size_t count) {
  std::string all;
  for (size_t i = 0; i < count; ++i) all += tokenize_line("r" + std::to_string(i), "Hello wide World " + std::to_string(i));
  return all;
}

const std::string& request_bytes() {
  static const std::string bytes = tokenize_requests(kRequests);
  return bytes;
}

// A small CSV file and pipelined "extract_file" requests for it.
const std::string& csv_requests() {
  static const tessel::test::TempFile csv("id,name,amount\n1,Acme,12.50\n2,Northwind,980.00\n3,Contoso,7.25\n", ".csv");
  static const std::string bytes = [] {
    std::string all;
    for (size_t i = 0; i < kRequests; ++i) {
      all += R"({"version":1,"requestId":"c)" + std::to_string(i) + R"(","command":"extract_file","path":")" +
             csv.path() + R"(","ext":"csv"})" + "\n";
    }
    return all;
  }();
  return bytes;
}

// Reads from `fd` until `lines` newlines or `bytes` bytes have come (whichever
// is asked for); false if the stream ended first.
bool drain(int fd, size_t lines, size_t bytes) {
  std::vector<char> buffer(1 << 16);
  size_t seen_lines = 0;
  size_t seen_bytes = 0;
  while ((lines == 0 || seen_lines < lines) && (bytes == 0 || seen_bytes < bytes)) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) return false;
    seen_bytes += static_cast<size_t>(n);
    seen_lines += static_cast<size_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
  }
  return true;
}

// One run: the program gets every request while its answers are read;
// seconds from the first byte written to the last answer read.
double pipe_through(const std::string& program, size_t answer_lines, size_t answer_bytes,
                    const std::vector<std::string>& args = {}, const std::string& requests = request_bytes()) {
  auto child = Subprocess::start(program, args);
  const auto start = Clock::now();
  std::thread writer([&] { child.write_raw(requests); });
  const bool complete = drain(child.stdout_fd(), answer_lines, answer_bytes);
  const auto end = Clock::now();
  writer.join();
  child.close_stdin();
  child.wait_exit();
  if (!complete) return -1;
  return std::chrono::duration<double>(end - start).count();
}

void BM_LoopTokenizeRequests(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = pipe_through(extractd(), kRequests, 0);
    if (seconds < 0) {
      state.SkipWithError("tessel-extractd stopped before every answer came");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["req/s"] = benchmark::Counter(static_cast<double>(kRequests * state.iterations()),
                                               benchmark::Counter::kIsRate);
}

void BM_CatSameBytes(benchmark::State& state) {
  for (auto _ : state) {
    double seconds = pipe_through("/bin/cat", 0, request_bytes().size());
    if (seconds < 0) {
      state.SkipWithError("cat stopped early");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(request_bytes().size() * state.iterations()));
}

struct Latency {
  double median_us = 0;
  double p99_us = 0;
  double max_us = 0;
  size_t samples = 0;
  size_t busy_lost = 0;  // scans that ended during the samples: workers were not all busy
};

Latency summarize(std::vector<double> samples, size_t busy_lost) {
  Latency l;
  if (samples.empty()) return l;
  std::sort(samples.begin(), samples.end());
  l.samples = samples.size();
  l.median_us = samples[samples.size() / 2];
  l.p99_us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  l.max_us = samples.back();
  l.busy_lost = busy_lost;
  return l;
}

std::string scan_line(const std::string& id, const std::string& root) {
  return R"({"version":1,"requestId":")" + id + R"(","command":"scan_dir","root":")" + root + "\"}";
}

// Puts every worker on a scan of a large tree with as many scans again
// queued behind them, then times cancel round trips: of unknown ids, and of
// the queued scans (two answer lines each).
std::pair<Latency, Latency> cancel_latency() {
  const size_t workers = tessel::pool_size(std::thread::hardware_concurrency());
  tessel::test::DocumentTree tree(100, 300);
  auto child = Subprocess::start(extractd());
  size_t lost = 0;
  auto read_answer = [&](const std::string& id) {
    while (auto line = child.read_line(std::chrono::seconds(30))) {
      if (line->find("\"requestId\":\"" + id + "\"") != std::string::npos) return true;
      if (line->find("\"requestId\":\"scan") != std::string::npos && line->find("\"ok\":true") != std::string::npos) {
        ++lost;  // a scan finished
      }
    }
    return false;
  };
  // When this answer comes, the first workers - 1 scans have workers (the
  // queue is first in, first out) and one worker is free for the last scan.
  for (size_t i = 0; i + 1 < workers; ++i) child.write_line(scan_line("scan" + std::to_string(i), tree.root()));
  child.write_line(tokenize_line("probe", "x"));
  read_answer("probe");
  for (size_t i = workers - 1; i < 2 * workers; ++i) child.write_line(scan_line("scan" + std::to_string(i), tree.root()));
  lost = 0;
  std::vector<double> unknown;
  std::vector<double> queued;
  for (size_t i = 0; i < 200; ++i) {
    const std::string id = "c" + std::to_string(i);
    const auto start = Clock::now();
    child.write_line(R"({"version":1,"requestId":")" + id + R"(","command":"cancel","targetRequestId":"none"})");
    if (!read_answer(id)) break;
    unknown.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  for (size_t i = workers; i < 2 * workers; ++i) {
    const std::string id = "q" + std::to_string(i);
    const auto start = Clock::now();
    child.write_line(R"({"version":1,"requestId":")" + id + R"(","command":"cancel","targetRequestId":"scan)" +
                     std::to_string(i) + "\"}");
    if (!read_answer(id)) break;
    queued.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const size_t lost_during = lost;
  child.write_line(R"({"version":1,"requestId":"bye","command":"shutdown"})");
  child.read_until_eof(std::chrono::seconds(60));
  child.wait_exit(std::chrono::seconds(60));
  return {summarize(unknown, lost_during), summarize(queued, lost_during)};
}

// The last `count` processors this process may run on, as a taskset list
// ("12-15"); empty when there are fewer.
std::string last_cpus(unsigned count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "";
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  if (cpus.size() < count) return "";
  std::string list;
  for (size_t i = cpus.size() - count; i < cpus.size(); ++i) list += (list.empty() ? "" : ",") + std::to_string(cpus[i]);
  return list;
}

// Requests per second of the best of three pipelined runs of `requests`
// (`count` answers) with the sidecar held to `cpus`; 0 when a run failed.
double pinned_rate(const std::string& cpus, const std::string& requests, size_t count) {
  double best = 0;
  for (int run = 0; run < 3; ++run) {
    const double seconds = pipe_through("/usr/bin/taskset", count, 0, {"-c", cpus, extractd()}, requests);
    if (seconds <= 0) return 0;
    best = std::max(best, static_cast<double>(count) / seconds);
  }
  return best;
}

void print_scaling() {
  const std::string one = last_cpus(1);
  const std::string two = last_cpus(2);
  const std::string four = last_cpus(4);
  if (one.empty() || four.empty() || ::access("/usr/bin/taskset", X_OK) != 0) {
    std::printf("scaling: needs taskset and four processors\n");
    return;
  }
  std::printf("pipelined tiny requests, sidecar held to one core (%s), two (%s) and four (%s), best of 3:\n",
              one.c_str(), two.c_str(), four.c_str());
  const std::pair<const char*, const std::string*> kinds[] = {{"tokenize_text, short text", &request_bytes()},
                                                              {"extract_file, small csv", &csv_requests()}};
  for (const auto& [name, requests] : kinds) {
    const double rate1 = pinned_rate(one, *requests, kRequests);
    const double rate2 = pinned_rate(two, *requests, kRequests);
    const double rate4 = pinned_rate(four, *requests, kRequests);
    if (rate1 <= 0 || rate2 <= 0 || rate4 <= 0) {
      std::printf("  %-26s a run stopped before every answer came\n", name);
      continue;
    }
    std::printf("  %-26s 1 core %7.0f/s, 2 cores %7.0f/s (%.2fx), 4 cores %7.0f/s (%.2fx; target >= 2.50x, "
                "one core >= 60000/s)\n",
                name, rate1, rate2, rate2 / rate1, rate4, rate4 / rate1);
  }
}

}  // namespace

BENCHMARK(BM_CatSameBytes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopTokenizeRequests)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--extractd") extractd() = argv[2];
  tessel::bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double loop = reporter.seconds("BM_LoopTokenizeRequests").value_or(0);
  const double cat = reporter.seconds("BM_CatSameBytes").value_or(0);
  std::printf("\nrequest loop: %zu tokenize_text requests (%.1f MB) through tessel-extractd, %zu workers\n", kRequests,
              static_cast<double>(request_bytes().size()) / 1e6, tessel::pool_size(std::thread::hardware_concurrency()));
  if (loop > 0 && cat > 0) {
    std::printf("  throughput: %.0f requests/s (target >= 100000)\n", static_cast<double>(kRequests) / loop);
    std::printf("  time vs cat moving the same bytes through a pipe: %.1fx (%.1f ms vs %.1f ms)\n", loop / cat,
                loop * 1e3, cat * 1e3);
  }
  print_scaling();
  auto [unknown, queued] = cancel_latency();
  std::printf("cancel while every worker is busy (target: answered within 1 ms):\n");
  std::printf("  unknown target: median %.0f us, p99 %.0f us, max %.0f us over %zu cancels\n", unknown.median_us,
              unknown.p99_us, unknown.max_us, unknown.samples);
  std::printf("  queued target (both lines): median %.0f us, max %.0f us over %zu cancels\n", queued.median_us,
              queued.max_us, queued.samples);
  if (unknown.busy_lost > 0) {
    std::printf("  note: %zu scans ended during the samples, so not every worker was busy throughout\n",
                unknown.busy_lost);
  }
  return 0;
}
