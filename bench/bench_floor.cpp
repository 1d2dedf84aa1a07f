// Every kind against its floor, in one run: each kind's corpus files and one
// large generated document through the library, as the sidecar answers them
// ("extract_file" made into its answer line), and through a probe that only
// reads the file and inflates once with zlib each entry the kind's reader
// asks for: what any reader of the file pays at least. Prints the ratios
// beside the targets: every ZIP kind and CSV at most 3x the probe on the
// large document and 4x on the corpus; the mind map of 100,000 topics under
// 100 ms and at most 3x the probe. A second probe inflates every entry once,
// as the ZIP reader's verification must before any reader sees the archive;
// its ratio shows how much of the gap is that proof (images, thumbnails and
// fonts the reader never reads).
//
//   bench_floor              the whole run
//   bench_floor KIND...      only these kinds (docx xlsx pptx odt epub xmind csv)

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "corpus_run.hpp"
#include "extract/dispatch.hpp"
#include "floor_documents.hpp"
#include "protocol.hpp"
#include "support/zip_writer.hpp"
#include "xmind_map.hpp"
#include "platform/zip_gate.hpp"
#include "zlib_floor.hpp"

namespace fs = std::filesystem;
using namespace tessel;

namespace {

constexpr double kLargeTarget = 3.0;
constexpr double kCorpusTarget = 4.0;
constexpr double kMapTargetMs = 100.0;

// The library's answer to "extract_file" for the file, as the line the
// sidecar writes; false when it gave no answer.
bool answer_line(const std::string& path, const std::string& ext) {
  const CancelFlag never{false};
  auto result = extract_file(path, ext, ExtractOptions{}, never);
  if (!result) return false;
  auto json = result_json(*result);
  const std::string line =
      encode_response(json ? success("r1", std::move(json).value()) : json.error().to_response("r1"));
  benchmark::DoNotOptimize(line.data());
  return !line.empty();
}

// What the probe does for one file: read it, or read and inflate the entries
// the reader asks for. Found once, before anything is timed.
struct ProbeWork {
  std::string path;
  std::string ext;
  std::vector<ZipEntryInfo> entries;  // the entries the reader asks for
  std::vector<ZipEntryInfo> every;    // every entry, for the whole-archive probe
  bool whole_file = true;             // not a readable package: the file is read whole
};

ProbeWork probe_work(const std::string& path, const std::string& ext) {
  ProbeWork work{path, ext, {}, {}, true};
  const KeepEntry parts = package_parts_read(ext);
  if (parts == nullptr) return work;
  auto opened = test::open_zip_file(path);
  if (!opened) return work;
  work.whole_file = false;
  for (const ZipEntryInfo& e : opened.value().entries()) {
    if (e.is_dir) continue;
    work.every.push_back(e);
    if (parts(e.name) && opened.value().find_entry(e.name) == &e) work.entries.push_back(e);
  }
  return work;
}

bool run_probe(const ProbeWork& work, bool every_entry) {
  auto file = File::open_read(work.path);
  if (!file) return false;
  if (work.whole_file) {
    auto bytes = file.value().read_to_end();
    return bytes.ok();
  }
  std::string stored;
  for (const ZipEntryInfo& e : every_entry ? work.every : work.entries) {
    if (e.method == test::kZipDeflated) {
      benchmark::DoNotOptimize(bench::zlib_inflate_range(file.value(), e.data_offset, e.compressed_size));
      continue;
    }
    stored.resize(static_cast<size_t>(e.compressed_size));
    if (!file.value().read_at(e.data_offset, stored.data(), stored.size())) return false;
  }
  return true;
}

// A kind: its corpus, its large document, and what was measured.
struct Kind {
  std::string name;
  std::string ext;
  std::string corpus_folder;
  std::function<std::string()> make_large;
  std::vector<ProbeWork> corpus;
  std::optional<ProbeWork> large;
  std::string large_path;
};

void register_probe(const std::string& name, std::shared_ptr<std::vector<ProbeWork>> shared, bool every_entry,
                    int iterations) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [shared, every_entry](benchmark::State& state) {
                                 for (auto _ : state) {
                                   for (const ProbeWork& w : *shared) {
                                     if (!run_probe(w, every_entry)) state.SkipWithError("probe failed");
                                   }
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(iterations)
      ->Repetitions(5);
}

void register_pair(const std::string& label, std::vector<ProbeWork> work, int iterations) {
  auto shared = std::make_shared<std::vector<ProbeWork>>(std::move(work));
  benchmark::RegisterBenchmark(("library/" + label).c_str(),
                               [shared](benchmark::State& state) {
                                 for (auto _ : state) {
                                   for (const ProbeWork& w : *shared) {
                                     if (!answer_line(w.path, w.ext)) state.SkipWithError("no answer");
                                   }
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(iterations)
      ->Repetitions(5);
  register_probe("probe/" + label, shared, false, iterations);
  register_probe("whole/" + label, shared, true, iterations);
}

std::string xmind_archive() {
  test::ZipWriter writer;
  writer.add("content.json", bench::generated_map_content());
  writer.add("metadata.json", "{\"creator\":{\"name\":\"bench\"}}");
  writer.add("manifest.json", "{\"file-entries\":{\"content.json\":{},\"metadata.json\":{}}}");
  return writer.finish();
}

std::vector<Kind> all_kinds() {
  return {
      {"docx", "docx", "docx", bench::large_docx, {}, {}, {}},
      {"xlsx", "xlsx", "xlsx", bench::large_xlsx, {}, {}, {}},
      {"pptx", "pptx", "pptx", bench::large_pptx, {}, {}, {}},
      {"odt", "odt", "odt", bench::large_odt, {}, {}, {}},
      {"epub", "epub", "epub", bench::large_epub, {}, {}, {}},
      {"xmind", "xmind", "xmind", xmind_archive, {}, {}, {}},
      {"csv", "csv", "text", bench::large_csv, {}, {}, {}},
  };
}

std::string temp_path(const std::string& kind) {
  return (fs::temp_directory_path() / ("tessel-bench-floor-" + std::to_string(getpid()) + "." + kind)).string();
}

std::optional<double> ms(const bench::BestTimeReporter& reporter, const std::string& name) {
  auto seconds = reporter.seconds(name);
  if (!seconds) return std::nullopt;
  return *seconds * 1000;
}

// One cell of the table: library and probe time, their ratio against the
// target, and the ratio against the probe that inflates every entry.
void print_cell(const bench::BestTimeReporter& reporter, const std::string& label, double target) {
  const auto library = ms(reporter, "library/" + label);
  const auto probe = ms(reporter, "probe/" + label);
  const auto whole = ms(reporter, "whole/" + label);
  if (!library || !probe || !whole || *probe <= 0 || *whole <= 0) {
    std::printf(" %38s", "failed");
    return;
  }
  const double ratio = *library / *probe;
  std::printf(" %9.2f %8.2f %5.2fx %s %5.2fx", *library, *probe, ratio, ratio <= target ? "ok  " : "MISS",
              *library / *whole);
}

void print_table(const bench::BestTimeReporter& reporter, const std::vector<Kind>& kinds) {
  std::printf("\nlibrary (extract_file and its answer line) against the probe (read + zlib inflate once the entries\n"
              "the reader asks for), best of 5; \"whole\": against inflating every entry once\n");
  std::printf("%-6s %6s | %9s %8s %6s %4s %6s | %9s %8s %6s %4s %6s\n", "kind", "files", "corpus ms", "probe", "ratio",
              "<=4x", "whole", "large ms", "probe", "ratio", "<=3x", "whole");
  for (const Kind& kind : kinds) {
    std::printf("%-6s %6zu |", kind.name.c_str(), kind.corpus.size());
    print_cell(reporter, kind.name + "/corpus", kCorpusTarget);
    std::printf(" |");
    print_cell(reporter, kind.name + "/large", kLargeTarget);
    std::printf("\n");
  }
  for (const Kind& kind : kinds) {
    if (kind.name != "xmind") continue;
    const auto library = ms(reporter, "library/xmind/large");
    if (library) {
      std::printf("xmind, %zu topics: %.1f ms (target under %.0f ms) %s\n", bench::kMapTopics, *library, kMapTargetMs,
                  *library < kMapTargetMs ? "ok" : "MISS");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<Kind> kinds = all_kinds();
  if (argc > 1) {
    const std::vector<std::string> wanted(argv + 1, argv + argc);
    std::erase_if(kinds, [&](const Kind& k) { return std::find(wanted.begin(), wanted.end(), k.name) == wanted.end(); });
  }
  for (Kind& kind : kinds) {
    for (const std::string& path : bench::corpus_files(kind.corpus_folder, kind.ext)) {
      kind.corpus.push_back(probe_work(path, kind.ext));
    }
    kind.large_path = temp_path(kind.ext);
    const std::string bytes = kind.make_large();
    std::ofstream(kind.large_path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    kind.large = probe_work(kind.large_path, kind.ext);
    if (!bench::extracts_text(kind.large_path, kind.ext)) {
      std::fprintf(stderr, "the large %s document gives no text\n", kind.name.c_str());
      return 1;
    }
    register_pair(kind.name + "/corpus", kind.corpus, 3);
    register_pair(kind.name + "/large", {*kind.large}, 1);
  }
  bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table(reporter, kinds);
  for (const Kind& kind : kinds) {
    std::error_code ignored;
    fs::remove(kind.large_path, ignored);
  }
  benchmark::Shutdown();
  return 0;
}
