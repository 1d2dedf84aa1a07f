// The hostile shapes of the test kit at ten times their test size, each
// written to a file and sent to the built tessel-extractd as the host sends
// it, against an idle sidecar measured in the same run:
// - each shape alone in a fresh sidecar, with no budget and with "maxChars"
//   1000: the peak resident memory of the sidecar and the time per request;
// - eight shapes sent at once to one sidecar (its workers run them side by
//   side): the sidecar's peak and the slowest request.
// Targets are printed beside the figures and misses marked; nothing fails.
// Every sidecar runs under an address-space limit and every request under a
// timeout, so a shape that still blows up costs this run seconds, not the
// machine.
//
//   bench_hostile                the whole run
//   bench_hostile --file=PATH    also runs the file at PATH as a shape (read
//                                under the extension of its name); repeatable

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "best_time.hpp"
#include "peer_table.hpp"
#include "service.hpp"
#include "support/hostile.hpp"
#include "support/paths.hpp"
#include "support/subprocess.hpp"
#include "support/zip_writer.hpp"

namespace fs = std::filesystem;
using namespace tessel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kScale = 10;
constexpr size_t kAtOnce = 8;
// A shape runs alone up to this many times; the fastest run gives its time,
// the highest its peak. A run over kRepeatBelow is not repeated.
constexpr int kRuns = 3;
constexpr std::chrono::milliseconds kRepeatBelow{1000};
constexpr std::chrono::milliseconds kRequestTimeout{5000};
constexpr rlim_t kAddressSpaceBytes = rlim_t{4} << 30;
constexpr long kTargetAtOnceKib = 1024L * 1024;  // eight at once: under 1 GiB in all
constexpr double kTargetBudgetedSeconds = 2.0;   // "maxChars" 1000: no request over 2 s
constexpr long kTargetBudgetedAboveIdleKib = 64L * 1024;

// A file the sidecar reads.
struct Subject {
  std::string name;
  std::string ext;
  std::string path;
  size_t file_bytes = 0;
};

struct Budget {
  std::string label;
  std::string keys;  // added to the request object
};

const Budget kBudgets[] = {{"none", ""}, {"maxChars 1000", R"(,"maxChars":1000)"}};

bool budgeted(const Budget& budget) { return !budget.keys.empty(); }

std::string extract_line(const std::string& id, const Subject& subject, const Budget& budget) {
  nlohmann::json request = {{"version", 1}, {"requestId", id}, {"command", "extract_file"},
                            {"path", subject.path}, {"ext", subject.ext}};
  std::string line = request.dump();
  line.insert(line.size() - 1, budget.keys);
  return line;
}

// "ok, 123 KiB of text", the result's other status, or the error's code.
std::string describe_answer(const nlohmann::json& answer) {
  if (!answer.value("ok", false)) return answer["error"].value("code", std::string("error"));
  const nlohmann::json& result = answer["result"];
  const std::string status = result.value("status", std::string("?"));
  if (status == "ok") {
    const size_t text_bytes = result.value("text", std::string()).size();
    return "ok, " + std::to_string((text_bytes + 1023) / 1024) + " KiB of text";
  }
  if (status == "rejected") return "rejected: " + result.value("rejectCode", std::string("?"));
  return status + ": " + result.value("fallbackReason", std::string("?"));
}

// One sidecar given some requests at once: each request's seconds from the
// write to its answer (nothing when none came in time) and what it answered,
// and the sidecar's peak resident memory by then.
struct Run {
  std::vector<std::optional<double>> seconds;
  std::vector<std::string> answers;
  long peak_kib = -1;
  bool limited = true;  // false when the address-space limit could not be set

  bool complete() const {
    return limited && std::all_of(seconds.begin(), seconds.end(), [](const auto& s) { return s.has_value(); });
  }
  std::optional<double> slowest() const {
    if (!complete() || seconds.empty()) return std::nullopt;
    return **std::max_element(seconds.begin(), seconds.end());
  }
};

bool limit_address_space(pid_t pid) {
  const rlimit limit{kAddressSpaceBytes, kAddressSpaceBytes};
  return ::prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}

// Starts a sidecar under the address-space limit, waits until it answers a
// tiny request (so start-up is not timed and every worker exists), then
// writes `lines` (request ids "r0", "r1", ...) in one go and reads their
// answers until `timeout` has passed.
Run run_sidecar(const std::vector<std::string>& lines, std::chrono::milliseconds timeout) {
  Run run;
  run.seconds.resize(lines.size());
  run.answers.assign(lines.size(), "no answer within " + std::to_string(timeout.count() / 1000) + " s");
  auto child = test::Subprocess::start_extractd();
  if (!child.running() || !limit_address_space(child.pid())) {
    run.limited = false;
    return run;
  }
  child.write_line(R"({"version":1,"requestId":"probe","command":"tokenize_text","text":"x"})");
  if (!child.read_line(kRequestTimeout)) return run;
  std::string all;
  std::map<std::string, size_t> index_of;  // request id to its place in `lines`
  for (size_t i = 0; i < lines.size(); ++i) {
    all += lines[i] + "\n";
    index_of["r" + std::to_string(i)] = i;
  }
  const auto start = Clock::now();
  const auto deadline = start + timeout;
  child.write_raw(all);
  for (size_t answered = 0; answered < lines.size();) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    auto line = child.read_line(left);
    if (!line) break;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto answer = nlohmann::json::parse(*line, nullptr, false);
    if (answer.is_discarded()) continue;
    const auto place = index_of.find(answer.value("requestId", std::string()));
    if (place == index_of.end() || run.seconds[place->second]) continue;
    const size_t index = place->second;
    run.seconds[index] = seconds;
    run.answers[index] = describe_answer(answer);
    ++answered;
  }
  // Read before the sidecar goes: the peak of an ended process is gone.
  run.peak_kib = bench::peak_kib_in("/proc/" + std::to_string(child.pid()) + "/status");
  if (child.stdout_eof()) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!run.seconds[i]) run.answers[i] = "sidecar ended without answering";
    }
  }
  child.close_stdin();
  child.wait_exit(std::chrono::milliseconds(500));
  return run;  // the child is killed here if it still runs
}

// What a row of the summary shows: the fastest complete run, the highest peak.
struct Row {
  std::string answer;
  long peak_kib = -1;
  std::optional<double> seconds;
  bool limited = true;
  std::vector<std::string> answers;  // eight at once: each request's answer
};

void merge(Row& row, const Run& run) {
  row.limited = row.limited && run.limited;
  row.peak_kib = std::max(row.peak_kib, run.peak_kib);
  row.answers = run.answers;
  if (!run.answers.empty()) row.answer = run.answers.front();
  // A run that did not answer everything makes the row a failure, whatever
  // the runs before it did (the runs stop there).
  const auto slowest = run.slowest();
  if (!slowest) {
    row.seconds.reset();
  } else {
    row.seconds = row.seconds ? std::min(*row.seconds, *slowest) : *slowest;
  }
}

void record(benchmark::State& state, const Row& row) {
  if (!row.limited) {
    state.SkipWithError("could not start the sidecar under an address-space limit");
    return;
  }
  if (!row.seconds) {
    state.SkipWithError(row.answer.c_str());
    return;
  }
  state.SetIterationTime(*row.seconds);
  state.counters["peak_MiB"] = static_cast<double>(row.peak_kib) / 1024;
}

void run_alone(benchmark::State& state, const Subject& subject, const Budget& budget, Row& row) {
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      const Run run = run_sidecar({extract_line("r0", subject, budget)}, kRequestTimeout);
      merge(row, run);
      if (!run.complete() || *run.slowest() * 1000 > static_cast<double>(kRepeatBelow.count())) break;
    }
    record(state, row);
  }
}

// Eight requests of different formats where there are, then the rest in
// order, then the list again.
std::vector<size_t> eight_subjects(const std::vector<Subject>& subjects) {
  std::vector<size_t> chosen;
  std::set<std::string> formats;
  for (size_t i = 0; i < subjects.size() && chosen.size() < kAtOnce; ++i) {
    if (formats.insert(subjects[i].ext).second) chosen.push_back(i);
  }
  for (size_t round = 0; !subjects.empty() && chosen.size() < kAtOnce; ++round) {
    for (size_t i = 0; i < subjects.size() && chosen.size() < kAtOnce; ++i) {
      if (round > 0 || std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
    }
  }
  return chosen;
}

void run_at_once(benchmark::State& state, const std::vector<Subject>& subjects, const std::vector<size_t>& chosen,
                 const Budget& budget, size_t workers, Row& row) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < chosen.size(); ++i) {
    lines.push_back(extract_line("r" + std::to_string(i), subjects[chosen[i]], budget));
  }
  // Requests beyond the workers wait their turn.
  const auto rounds = static_cast<long>((chosen.size() + workers - 1) / workers);
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      const Run run = run_sidecar(lines, kRequestTimeout * rounds);
      merge(row, run);
      if (!run.complete() || *run.slowest() * 1000 > static_cast<double>(kRepeatBelow.count())) break;
    }
    if (!row.seconds) row.answer = "not every request answered";
    record(state, row);
  }
}

// ---- The summary --------------------------------------------------------------

double mib(long kib) { return static_cast<double>(kib) / 1024; }

std::string peak_text(const Row& row) {
  if (row.peak_kib < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, row.seconds ? "%.1f" : ">=%.1f", mib(row.peak_kib));
  return text;
}

std::string ms_text(const Row& row) {
  if (!row.seconds) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *row.seconds * 1000);
  return text;
}

// "MISS ..." for each target of a budgeted row that the row does not meet.
std::string budgeted_misses(const Row& row, long idle_kib) {
  std::string misses;
  if (!row.seconds || *row.seconds > kTargetBudgetedSeconds) misses += " MISS time";
  if (row.peak_kib < 0 || row.peak_kib - idle_kib > kTargetBudgetedAboveIdleKib) misses += " MISS memory";
  return misses;
}

void print_alone(const std::vector<Subject>& subjects, const std::map<std::string, Row>& rows, long idle_kib) {
  std::printf("\neach shape alone in a fresh sidecar (time: fastest of up to %d runs; peak: highest)\n", kRuns);
  std::printf("targets with \"maxChars\" 1000: at most %.0f ms, at most %.0f MiB above idle\n",
              kTargetBudgetedSeconds * 1000, mib(kTargetBudgetedAboveIdleKib));
  std::printf("%-4s %-14s %9s %10s %10s %10s  %s\n", "#", "budget", "file KiB", "peak MiB", "+idle MiB", "ms",
              "answer");
  size_t misses = 0;
  for (size_t i = 0; i < subjects.size(); ++i) {
    std::printf("%zu. %s (%s)\n", i + 1, subjects[i].name.c_str(), subjects[i].ext.c_str());
    for (const Budget& budget : kBudgets) {
      const Row& row = rows.at("alone/" + std::to_string(i + 1) + "/" + budget.label);
      char above[32] = "-";
      if (row.peak_kib >= 0) std::snprintf(above, sizeof above, "%.1f", mib(row.peak_kib - idle_kib));
      const std::string miss = budgeted(budget) ? budgeted_misses(row, idle_kib) : "";
      if (!miss.empty()) ++misses;
      std::printf("%-4s %-14s %9.1f %10s %10s %10s  %s%s\n", "", budget.label.c_str(),
                  static_cast<double>(subjects[i].file_bytes) / 1024, peak_text(row).c_str(), above,
                  ms_text(row).c_str(),
                  row.limited ? row.answer.c_str() : "not run: no address-space limit", miss.c_str());
    }
  }
  std::printf("shapes alone with \"maxChars\" 1000 missing a target: %zu of %zu\n", misses, subjects.size());
}

void print_at_once(const std::vector<Subject>& subjects, const std::vector<size_t>& chosen,
                   const std::map<std::string, Row>& rows, long idle_kib, size_t workers) {
  std::printf("\neight shapes sent at once to one sidecar (%zu workers):", workers);
  for (size_t i : chosen) std::printf(" #%zu (%s)", i + 1, subjects[i].ext.c_str());
  std::printf("\ntargets: peak under %.0f MiB in all; with \"maxChars\" 1000 no request over %.0f ms\n",
              mib(kTargetAtOnceKib), kTargetBudgetedSeconds * 1000);
  for (const Budget& budget : kBudgets) {
    const Row& row = rows.at("at_once/" + budget.label);
    std::string miss;
    if (!row.seconds) {
      miss = row.limited ? " MISS: not every request answered" : " not run: no address-space limit";
    } else {
      if (row.peak_kib < 0 || row.peak_kib >= kTargetAtOnceKib) miss += " MISS memory";
      if (budgeted(budget) && *row.seconds > kTargetBudgetedSeconds) miss += " MISS time";
    }
    std::printf("  %-14s peak %s MiB (%.1f MiB above idle), slowest request %s ms%s\n", budget.label.c_str(),
                peak_text(row).c_str(), row.peak_kib < 0 ? 0.0 : mib(row.peak_kib - idle_kib), ms_text(row).c_str(),
                miss.c_str());
    for (size_t i = 0; i < row.answers.size(); ++i) {
      if (row.answers[i].rfind("ok", 0) != 0) std::printf("    #%zu: %s\n", chosen[i] + 1, row.answers[i].c_str());
    }
  }
}

// ---- The shapes ---------------------------------------------------------------

std::string extension_of(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

// The files named by --file=PATH; the other arguments are left for the
// benchmark library.
std::vector<Subject> named_files(int& argc, char** argv) {
  std::vector<Subject> subjects;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.rfind("--file=", 0) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    const std::string path = fs::absolute(std::string(argument.substr(7))).string();
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) {
      std::fprintf(stderr, "bench_hostile: cannot read %s\n", path.c_str());
      continue;
    }
    subjects.push_back({"file " + fs::path(path).filename().string(), extension_of(path), path, size});
  }
  argc = kept;
  return subjects;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Subject> subjects;
  std::vector<std::unique_ptr<test::TempFile>> files;
  for (const test::HostileShape& shape : test::hostile_shapes(kScale)) {
    files.push_back(std::make_unique<test::TempFile>(shape.bytes, "." + shape.ext));
    subjects.push_back({shape.name, shape.ext, files.back()->path(), shape.bytes.size()});
  }
  for (Subject& subject : named_files(argc, argv)) subjects.push_back(std::move(subject));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const size_t workers = pool_size(available_processors());
  const std::vector<size_t> chosen = eight_subjects(subjects);
  // The baseline: a sidecar that has started and answered one tiny request.
  Row idle;
  for (int i = 0; i < kRuns; ++i) merge(idle, run_sidecar({}, kRequestTimeout));
  std::map<std::string, Row> rows;
  for (size_t i = 0; i < subjects.size(); ++i) {
    for (const Budget& budget : kBudgets) {
      const std::string name = "alone/" + std::to_string(i + 1) + "/" + budget.label;
      Row& row = rows[name];
      benchmark::RegisterBenchmark(name.c_str(), [&subjects, &row, i, &budget](benchmark::State& state) {
        run_alone(state, subjects[i], budget, row);
      })->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    }
  }
  if (!chosen.empty()) {
    for (const Budget& budget : kBudgets) {
      const std::string name = "at_once/" + budget.label;
      Row& row = rows[name];
      benchmark::RegisterBenchmark(name.c_str(), [&subjects, &chosen, &budget, workers, &row](benchmark::State& state) {
        run_at_once(state, subjects, chosen, budget, workers, row);
      })->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    }
  }

  bench::BestTimeReporter reporter;
  if (!subjects.empty()) benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nhostile shapes at %dx their test size through %s\n", kScale, test::extractd_path().c_str());
  std::printf("each sidecar limited to %.0f MiB of address space; each request to %lld s\n",
              mib(static_cast<long>(kAddressSpaceBytes >> 10)),
              static_cast<long long>(kRequestTimeout.count() / 1000));
  if (!idle.limited || idle.peak_kib < 0) {
    std::printf("the idle sidecar could not be measured under an address-space limit\n");
  } else {
    std::printf("idle sidecar (started, one tiny request answered): peak %.1f MiB\n", mib(idle.peak_kib));
  }
  if (subjects.empty()) {
    std::printf("no hostile shapes to run\n");
    benchmark::Shutdown();
    return 0;
  }
  print_alone(subjects, rows, idle.peak_kib);
  print_at_once(subjects, chosen, rows, idle.peak_kib, workers);
  benchmark::Shutdown();
  return 0;
}
