// Mind-map extraction on a generated map of 100,000 topics with labels,
// notes (plain text and HTML, as the editor saves them) and styles, against
// two baselines in the same run: reading content.json out of the verified
// archive, and the JSON library's bare scan of it (every token lexed,
// nothing kept), the least any reader of the map must do. The peak memory
// of one whole extraction is measured in a fresh process.
//
//   bench_xmind            the whole run
//   bench_xmind --peak F   (internal) extracts F once and prints its peak RSS

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "best_time.hpp"
#include "xmind_map.hpp"
#include "peer_table.hpp"
#include "extract/dispatch.hpp"
#include "extract/xmind/xmind.hpp"
#include "support/zip_writer.hpp"
#include "platform/zip_gate.hpp"

namespace fs = std::filesystem;
using namespace tessel;

namespace {

// Used only in the printed summary. It aliases the generator's own constant, so the number
// reported follows the map.
constexpr size_t kTopics = bench::kMapTopics;
constexpr double kTargetMs = 100.0;
// Fixed allowance in the memory target, 16 * 1,048,576 bytes, for what a process uses whatever the
// size of the map.
constexpr uint64_t kMemorySlackBytes = 16ull << 20;

// Owns a map file on disk for as long as the object lives, along with the uncompressed
// content.json that the bare scan reads. Keep it to one instance: a copy would remove the file in
// its destructor while the first still refers to it.
class GeneratedMap {
 public:
  GeneratedMap() : content_(bench::generated_map_content()) {
    test::ZipWriter writer;
    writer.add("content.json", content_);
    writer.add("metadata.json", "{\"creator\":{\"name\":\"bench\"}}");
    writer.add("manifest.json", "{\"file-entries\":{\"content.json\":{},\"metadata.json\":{}}}");
    const std::string archive = writer.finish();
    // The process id in the name keeps two runs at the same time from overwriting or removing each
    // other's file.
    path_ = (fs::temp_directory_path() / ("tessel-bench-xmind-" + std::to_string(getpid()) + ".xmind")).string();
    std::ofstream(path_, std::ios::binary).write(archive.data(), static_cast<std::streamsize>(archive.size()));
  }
  ~GeneratedMap() {
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do. A file that is already gone is no problem.
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }
  const std::string& content() const { return content_; }

 private:
  std::string content_;
  std::string path_;
};

// Counts tokens and keeps nothing.
class BareScan final : public nlohmann::json_sax<nlohmann::json> {
 public:
  size_t tokens = 0;
  // The parser goes on as long as a handler returns true. The incremented count is at least 1 and
  // so converts to true, which lets one expression both count and continue.
  bool null() override { return ++tokens; }
  bool boolean(bool) override { return ++tokens; }
  bool number_integer(number_integer_t) override { return ++tokens; }
  bool number_unsigned(number_unsigned_t) override { return ++tokens; }
  bool number_float(number_float_t, const string_t&) override { return ++tokens; }
  bool string(string_t&) override { return ++tokens; }
  bool binary(binary_t&) override { return ++tokens; }
  bool start_object(std::size_t) override { return ++tokens; }
  bool key(string_t&) override { return ++tokens; }
  bool end_object() override { return ++tokens; }
  bool start_array(std::size_t) override { return ++tokens; }
  bool end_array() override { return ++tokens; }
  // Returning false makes sax_parse return false, which the benchmark reports as a failed scan.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The registered functions receive only the benchmark state, so they reach the map through this
// pointer. main sets it before the run, and it is valid only while main's map lives.
const GeneratedMap* g_map = nullptr;

// Called before the timing loops, so verification stays out of the figures for reading and
// extracting. The map file must exist and verify, since both results are unwrapped directly.
ZipArchive open_map() {
  auto file = File::open_read(g_map->path());
  const CancelFlag cancel{false};
  return std::move(open_and_verify(std::move(file.value()), ZipLimits::standard(), cancel).value());
}

void BM_ReadContentEntry(benchmark::State& state) {
  const ZipArchive archive = open_map();
  for (auto _ : state) {
    auto bytes = archive.read_entry_bytes("content.json");
    // Two levels to check: the read itself can fail, or it can succeed and hold no bytes.
    if (!bytes || !bytes.value()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_BareJsonScan(benchmark::State& state) {
  const std::string& content = g_map->content();
  for (auto _ : state) {
    // A new scanner for each iteration, so the count starts from zero.
    BareScan scan;
    if (!nlohmann::json::sax_parse(content.begin(), content.end(), &scan)) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(scan.tokens);
  }
}

// Repeats the extraction on one open archive. BM_ExtractFile does the whole path from the file
// name, so the gap between the two is mostly opening and verification.
void BM_ExtractXmind(benchmark::State& state) {
  const ZipArchive archive = open_map();
  for (auto _ : state) {
    auto text = extract_xmind(archive, {}, CancelFlag(false));
    if (!text) state.SkipWithError("extraction failed");
    benchmark::DoNotOptimize(text);
  }
}

// A result that is present may still hold an outcome other than ExtractOk, so both are tested.
bool extract_file_ok(const std::string& path) {
  const CancelFlag cancel{false};
  auto result = extract_file(path, "xmind", ExtractOptions{}, cancel);
  return result && std::holds_alternative<ExtractOk>(*result);
}

void BM_ExtractFile(benchmark::State& state) {
  for (auto _ : state) {
    if (!extract_file_ok(g_map->path())) state.SkipWithError("extraction failed");
  }
}

int peak_child(const char* path) {
  if (!extract_file_ok(path)) return 1;
  std::printf("%ld\n", bench::own_peak_kib());
  return 0;
}

void print_summary(const bench::BestTimeReporter& reporter) {
  // A benchmark that didn't run reads as 0 ms. The ratios below test their divisor for that reason
  // and print 0 instead of dividing by it.
  const auto ms = [&](const char* name) { return reporter.seconds(name).value_or(0) * 1000; };
  const double extract = ms("BM_ExtractXmind");
  const double whole = ms("BM_ExtractFile");
  const double scan = ms("BM_BareJsonScan");
  const double read = ms("BM_ReadContentEntry");
  const double content_mib = static_cast<double>(g_map->content().size()) / (1 << 20);
  std::printf("\ncontent.json: %.1f MiB, %zu topics\n", content_mib, kTopics);
  std::printf("extract_xmind on the open archive: %.1f ms (target %.0f ms)\n", extract, kTargetMs);
  std::printf("  / bare JSON scan (%.1f ms): %.2fx\n", scan, scan > 0 ? extract / scan : 0);
  // Reading and scanning are timed apart and added here. With 10 ms for the read, 40 ms for the
  // scan and 75 ms for the extraction, this line shows 1.50x and the one above 1.88x.
  std::printf("  / read content.json + bare JSON scan (%.1f ms): %.2fx\n", read + scan,
              read + scan > 0 ? extract / (read + scan) : 0);
  std::printf("extract_file, archive verification included: %.1f ms\n", whole);
  // The child opens the map by its path, so the summary has to be printed while the GeneratedMap
  // in main still exists.
  const long peak_kib = bench::peak_kib_of_child("--peak " + bench::quoted(g_map->path()));
  if (peak_kib < 0) {
    std::printf("peak memory: measurement failed\n");
    return;
  }
  const double peak_mib = static_cast<double>(peak_kib) / 1024;
  // Computed in bytes, then converted: 20 MiB of content gives 4 * 20 + 16 = 96 MiB.
  const double limit_mib =
      (4.0 * static_cast<double>(g_map->content().size()) + static_cast<double>(kMemorySlackBytes)) / (1 << 20);
  std::printf("peak RSS of one extraction in a fresh process: %.1f MiB; target 4 x content.json + 16 MiB = %.1f MiB "
              "(%.2fx of it)\n",
              peak_mib, limit_mib, peak_mib / limit_mib);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the map is built, so that the child reads the parent's file and its peak doesn't
  // include generating a second map.
  if (argc == 3 && std::string(argv[1]) == "--peak") return peak_child(argv[2]);
  const GeneratedMap map;
  g_map = &map;
  // These names are the keys print_summary looks up, so a rename has to be made in both places.
  benchmark::RegisterBenchmark("BM_ReadContentEntry", BM_ReadContentEntry)->Unit(benchmark::kMillisecond)->Repetitions(5);
  benchmark::RegisterBenchmark("BM_BareJsonScan", BM_BareJsonScan)->Unit(benchmark::kMillisecond)->Repetitions(5);
  benchmark::RegisterBenchmark("BM_ExtractXmind", BM_ExtractXmind)->Unit(benchmark::kMillisecond)->Repetitions(5);
  benchmark::RegisterBenchmark("BM_ExtractFile", BM_ExtractFile)->Unit(benchmark::kMillisecond)->Repetitions(5);
  benchmark::Initialize(&argc, argv);
  bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
