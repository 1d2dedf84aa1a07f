// PowerPoint 97 extraction over the corpus's .ppt files and a generated
// 300-slide deck: the library (in process, through extract_file) against
// catppt (one process per file, as it is used) and against reading the two
// streams the reader needs out of the compound file, all in the same run;
// one row per file with the files each one fails on; plus the peak memory
// of extracting every file in a fresh process.
//
//   bench_ppt            the whole run
//   bench_ppt --peak     (internal) extracts every file once and prints its peak RSS

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "extract/dispatch.hpp"
#include "extract/ole/ole.hpp"
#include "extract/ppt/records.hpp"
#include "platform/file.hpp"
#include "support/manifest.hpp"
#include "support/paths.hpp"
#include "support/ppt_deck.hpp"
#include "best_time.hpp"
#include "corpus_run.hpp"
#include "peer_table.hpp"

using namespace tessel;

namespace {

constexpr double kPeerTarget = 5;     // at least this many times faster than the fastest peer
constexpr double kStreamsTarget = 5;  // at most this many times the cost of reading the streams
constexpr uint32_t kGeneratedSlides = 300;

std::vector<std::string> corpus_files() { return tessel::bench::corpus_files("ppt", ".ppt"); }
bool extract_ok(const std::string& path) { return tessel::bench::extracts_text(path, "ppt"); }
int peak_child() { return tessel::bench::print_peak_of_extracting(corpus_files(), "ppt"); }

// What the reader reads before it parses anything: the compound file opened,
// "Current User" and "PowerPoint Document" read whole.
bool read_streams(const std::string& path) {
  const CancelFlag cancel{false};
  auto file = File::open_read(path);
  if (!file) return false;
  auto container = open_ole(BufferedReader(std::move(file.value())), cancel);
  if (!container) return false;
  for (const char* name : {"/Current User", "/PowerPoint Document"}) {
    auto stream = read_stream(container.value(), name, OleError::corrupt("missing stream"), cancel);
    if (!stream) return false;
    benchmark::DoNotOptimize(stream.value().data());
  }
  return true;
}

std::string write_generated_deck() {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("bench_ppt_" + std::to_string(kGeneratedSlides) + "_slides.ppt");
  std::ofstream(path, std::ios::binary) << tessel::test::pptdeck::generated_deck(kGeneratedSlides);
  return path.string();
}

void register_runs(const std::string& label, const std::string& path, bool catppt, int iterations) {
  const auto library = [path](benchmark::State& state) {
    for (auto _ : state) {
      if (!extract_ok(path)) state.SkipWithError("extraction failed");
    }
  };
  const auto streams = [path](benchmark::State& state) {
    for (auto _ : state) {
      if (!read_streams(path)) state.SkipWithError("streams not read");
    }
  };
  benchmark::RegisterBenchmark(("library/" + label).c_str(), library)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations)->Repetitions(3);
  benchmark::RegisterBenchmark(("streams/" + label).c_str(), streams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations)->Repetitions(3);
  if (!catppt) return;
  const std::string command = "catppt " + tessel::bench::quoted(path) + " > /dev/null 2>&1";
  benchmark::RegisterBenchmark(("catppt/" + label).c_str(),
                               [command](benchmark::State& state) {
                                 for (auto _ : state) {
                                   if (std::system(command.c_str()) != 0) state.SkipWithError("peer failed");
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1)
      ->Repetitions(3);
}

struct Totals {
  double library = 0;
  double streams = 0;          // on the files the library read
  double catppt = 0;           // on the files both read
  double library_on_peer = 0;  // the library on those
};

std::optional<double> best(const tessel::bench::BestTimeReporter& reporter, const std::string& tool,
                           const std::string& label) {
  return reporter.seconds(tool + "/" + label);
}

std::string ms(std::optional<double> seconds, bool failed) {
  if (!seconds) return failed ? "failed" : "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", *seconds * 1000);
  return text;
}

Totals print_rows(const tessel::bench::BestTimeReporter& reporter, const std::vector<std::string>& labels) {
  Totals totals;
  std::printf("\n%-45s %12s %12s %12s\n", "file (ms)", "library", "catppt", "streams");
  for (const std::string& label : labels) {
    const auto library = best(reporter, "library", label);
    const auto catppt = best(reporter, "catppt", label);
    const auto streams = best(reporter, "streams", label);
    std::printf("%-45s %12s %12s %12s\n", label.c_str(), ms(library, reporter.failed("library/" + label)).c_str(),
                ms(catppt, reporter.failed("catppt/" + label)).c_str(),
                ms(streams, reporter.failed("streams/" + label)).c_str());
    if (!library) continue;
    totals.library += *library;
    if (streams) totals.streams += *streams;
    if (catppt) {
      totals.catppt += *catppt;
      totals.library_on_peer += *library;
    }
  }
  return totals;
}

void print_ratios(const char* set, const Totals& totals, bool catppt) {
  if (totals.library <= 0) return;
  if (catppt && totals.library_on_peer > 0) {
    std::printf("%s: catppt / library %.1fx (target >= %.0fx)\n", set, totals.catppt / totals.library_on_peer,
                kPeerTarget);
  } else {
    std::printf("%s: catppt not installed, skipped\n", set);
  }
  if (totals.streams > 0) {
    std::printf("%s: library / reading the streams %.1fx (target <= %.0fx)\n", set, totals.library / totals.streams,
                kStreamsTarget);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--peak") return peak_child();
  benchmark::Initialize(&argc, argv);
  const std::vector<std::string> files = corpus_files();
  const bool catppt = tessel::bench::have_tool("catppt");
  std::vector<std::string> labels;
  for (const std::string& path : files) {
    labels.push_back(std::filesystem::path(path).filename().string());
    register_runs(labels.back(), path, catppt, 10);
  }
  const std::string generated = write_generated_deck();
  const std::string generated_label = std::to_string(kGeneratedSlides) + "-slide deck (generated)";
  register_runs(generated_label, generated, catppt, 100);

  tessel::bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::filesystem::remove(generated);

  print_ratios("corpus", print_rows(reporter, labels), catppt);
  print_ratios("generated deck", print_rows(reporter, {generated_label}), catppt);
  std::printf("peak memory extracting every file in a fresh process: %ld KiB\n",
              tessel::bench::peak_kib_of_child("--peak"));
  benchmark::Shutdown();
  return 0;
}
