// Word 97 extraction: the library (in process, through extract_file) against
// the command-line converters antiword, catdoc and wvText (one process per
// file, as they are used), and against reading the file's streams (opening
// the compound file and reading the WordDocument and table streams whole,
// which every reader must do), all in the same run. The file sets: the
// corpus's .doc files, and two generated 3 MB documents, one of UTF-16 text
// in several scripts and one of Western text stored a byte per character.
// Plus the peak memory of extracting every corpus file in a fresh process.
//
//   bench_doc            the whole run
//   bench_doc --peak     (internal) extracts every file once and prints its peak RSS

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extract/dispatch.hpp"
#include "extract/ole/ole.hpp"
#include "platform/file.hpp"
#include "support/word_document.hpp"
#include "support/zip_writer.hpp"
#include "best_time.hpp"
#include "corpus_run.hpp"
#include "peer_table.hpp"

using namespace tessel;
using tessel::bench::have_tool;
using tessel::bench::quoted;

namespace {

constexpr double kPeerTarget = 5;     // the fastest peer takes at least this many times the library's time
constexpr double kStreamsTarget = 5;  // the library takes at most this many times the reading of the streams
constexpr size_t kLargeBytes = 3 << 20;

struct Peer {
  const char* name;
  std::string (*command)(const std::string& path);
  bool on_large;  // wvText takes minutes on a 3 MB document
};

const Peer kPeers[] = {
    {"antiword", [](const std::string& p) { return "antiword " + quoted(p) + " > /dev/null 2>&1"; }, true},
    {"catdoc", [](const std::string& p) { return "catdoc " + quoted(p) + " > /dev/null 2>&1"; }, true},
    {"wvText", [](const std::string& p) { return "wvText " + quoted(p) + " /dev/stdout > /dev/null 2>&1"; }, false},
};

std::vector<std::string> corpus_files() { return tessel::bench::corpus_files("doc", ".doc"); }
bool extract_ok(const std::string& path) { return tessel::bench::extracts_text(path, "doc"); }
int peak_child() { return tessel::bench::print_peak_of_extracting(corpus_files(), "doc"); }

// The file opened as a compound file, and its WordDocument stream and the
// table stream its FIB names read whole; false when there are none.
bool read_streams(const std::string& path) {
  const CancelFlag cancel{false};
  auto file = File::open_read(path);
  if (!file) return false;
  auto container = open_ole(BufferedReader(std::move(file).value()), cancel);
  if (!container) return false;
  const OleError missing = OleError::corrupt("missing stream");
  auto word = read_stream(container.value(), "/WordDocument", missing, cancel);
  if (!word || word.value().size() < 12) return false;
  auto table = read_stream(container.value(), word.value()[11] & 0x02 ? "/1Table" : "/0Table", missing, cancel);
  benchmark::DoNotOptimize(table);
  return table.ok();
}

// One file set: its name and files, timed with each tool.
struct FileSet {
  std::string name;
  std::vector<std::string> files;
  bool large = false;
};

// "{tool}/{set}": `run` on every file of the set, timed in this process.
void register_in_process(const std::string& tool, const FileSet& set, bool (*run)(const std::string&)) {
  benchmark::RegisterBenchmark((tool + "/" + set.name).c_str(),
                               [&set, run](benchmark::State& state) {
                                 for (auto _ : state) {
                                   for (const std::string& path : set.files) benchmark::DoNotOptimize(run(path));
                                 }
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(set.large ? 20 : 5)
      ->Repetitions(set.large ? 5 : 3);
}

void register_set(const FileSet& set, const std::vector<const Peer*>& peers) {
  register_in_process("library", set, extract_ok);
  register_in_process("streams", set, read_streams);
  for (const Peer* peer : peers) {
    if (set.large && !peer->on_large) continue;
    benchmark::RegisterBenchmark((std::string(peer->name) + "/" + set.name).c_str(),
                                 [&set, peer](benchmark::State& state) {
                                   for (auto _ : state) {
                                     for (const std::string& path : set.files) {
                                       benchmark::DoNotOptimize(std::system(peer->command(path).c_str()));
                                     }
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(3);
  }
}

void print_set(const tessel::bench::BestTimeReporter& reporter, const FileSet& set,
               const std::vector<const Peer*>& peers) {
  const auto library = reporter.seconds("library/" + set.name);
  const auto streams = reporter.seconds("streams/" + set.name);
  if (!library) return;
  size_t refused = 0;
  for (const std::string& path : set.files) refused += extract_ok(path) ? 0 : 1;
  std::printf("\n%s (%zu files): library %.2f ms (%zu refused)", set.name.c_str(), set.files.size(), *library * 1000,
              refused);
  if (streams) std::printf(", reading the streams %.2f ms", *streams * 1000);
  std::printf("\n");
  std::optional<double> fastest;
  for (const Peer* peer : peers) {
    const auto seconds = reporter.seconds(std::string(peer->name) + "/" + set.name);
    if (!seconds) {
      if (set.large && !peer->on_large) std::printf("  %s: left out (minutes on a file this size)\n", peer->name);
      continue;
    }
    size_t failures = 0;
    for (const std::string& path : set.files) failures += std::system(peer->command(path).c_str()) == 0 ? 0 : 1;
    std::printf("  %s: %.2f ms, fails on %zu files, %.1fx the library's time\n", peer->name, *seconds * 1000, failures,
                *seconds / *library);
    if (!fastest || *seconds < *fastest) fastest = *seconds;
  }
  if (fastest) std::printf("  fastest peer / library: %.1fx (target >= %.0fx)\n", *fastest / *library, kPeerTarget);
  if (streams) {
    std::printf("  library / reading the streams: %.1fx (target <= %.0fx)\n", *library / *streams, kStreamsTarget);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--peak") return peak_child();
  benchmark::Initialize(&argc, argv);

  std::vector<const Peer*> peers;
  for (const Peer& peer : kPeers) {
    if (have_tool(peer.name)) {
      peers.push_back(&peer);
    } else {
      std::printf("%s: not installed, skipped\n", peer.name);
    }
  }
  using tessel::test::large_word_document;
  using tessel::test::TempFile;
  using tessel::test::WordText;
  const TempFile unicode(large_word_document(kLargeBytes, WordText::Unicode).file, ".doc");
  const TempFile latin(large_word_document(kLargeBytes, WordText::Latin).file, ".doc");
  const std::vector<FileSet> sets = {
      {"corpus", corpus_files(), false},
      {"3MB-utf16", {unicode.path()}, true},
      {"3MB-cp1252", {latin.path()}, true},
  };
  for (const FileSet& set : sets) register_set(set, peers);

  tessel::bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const FileSet& set : sets) print_set(reporter, set, peers);
  std::printf("\npeak memory extracting every corpus file in a fresh process: %ld KiB\n",
              tessel::bench::peak_kib_of_child("--peak"));
  benchmark::Shutdown();
  return 0;
}
