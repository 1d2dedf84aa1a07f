// open_and_verify on a ~100 MB archive of deflated XML against a bare zlib
// raw-inflate loop over the same entries, in the same run. Prints the ratio
// (target: at most 1.15).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "support/zip_writer.hpp"
#include "platform/zip_gate.hpp"
#include "zlib_floor.hpp"

using namespace tessel;
using namespace tessel::test;

namespace {

// Eight texts are generated and deflated once, then repeated under new names until the archive is
// full, so the setup compresses about 32 MiB however large the archive gets. kArchiveTarget counts
// deflated bytes, not inflated ones.
constexpr size_t kDistinctParts = 8;
constexpr size_t kPartBytes = 4 << 20;
constexpr uint64_t kArchiveTarget = 100ull << 20;

// XML that compresses roughly as real document parts do: markup repeated,
// text drawn from a vocabulary by a fixed pseudo-random sequence.
std::string make_xml(uint32_t seed, size_t size) {
  static const char* const words[] = {"the", "ledger", "quarterly", "revenue", "north", "region", "growth",
                                      "forecast", "shipping", "delayed", "customer", "invoice", "total",
                                      "approved", "pending", "review", "draft", "final", "summary", "notes"};
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document><w:body>";
  // The multiplier spreads the small seeds over the 32-bit range, so each part starts its sequence
  // elsewhere; seed 0 starts at 1.
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  while (xml.size() < size) {
    xml += "<w:p w:rsidR=\"";
    xml += std::to_string(next() % 100000000);
    xml += "\"><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">";
    for (int i = 0; i < 12; ++i) {
      // The shifts use the upper bits because the low bits of a generator modulo 2^32 repeat after
      // short periods: the lowest bit just alternates.
      xml += words[(next() >> 16) % std::size(words)];
      xml += (next() >> 20) % 5 == 0 ? ", " : " ";
      if ((next() >> 12) % 7 == 0) xml += std::to_string(next() % 10000);
    }
    xml += "</w:t></w:r></w:p>";
  }
  xml += "</w:body></w:document>";
  return xml;
}

struct Fixture {
  std::unique_ptr<TempFile> file;
  std::vector<ZipEntryInfo> entries;
  uint64_t archive_bytes = 0;
  uint64_t inflated_bytes = 0;
};

const Fixture& fixture() {
  // Built on the first call and shared by both benchmarks, so they read the same file and entry
  // list. It holds the TempFile until the program exits, since both open the archive again by
  // path.
  static const Fixture built = [] {
    Fixture f;
    std::vector<std::pair<std::string, uint32_t>> parts;  // deflated bytes, inflated size
    for (size_t i = 0; i < kDistinctParts; ++i) {
      std::string xml = make_xml(static_cast<uint32_t>(i), kPartBytes);
      parts.emplace_back(deflate_raw(xml), static_cast<uint32_t>(xml.size()));
    }
    ZipWriter w;
    uint64_t written = 0;
    // The size is tested before each entry, so the last one may carry the total past the target.
    // The index i keeps the names distinct while the remainder repeats the data: part9.xml holds
    // the same bytes as part1.xml.
    for (size_t i = 0; written < kArchiveTarget; ++i) {
      const auto& [deflated, size] = parts[i % parts.size()];
      ZipEntryOptions o;
      o.raw_data = deflated;
      o.uncompressed_size = size;
      w.add("word/part" + std::to_string(i) + ".xml", "", o);
      written += deflated.size();
      f.inflated_bytes += size;
    }
    std::string bytes = w.finish();
    f.archive_bytes = bytes.size();
    f.file = std::make_unique<TempFile>(bytes, ".zip");
    CancelFlag never{false};
    // One opening here shows that the gate accepts the archive and supplies the data offsets and
    // sizes that the bare loop reads; without them there is nothing to measure, hence the abort.
    auto zip = open_and_verify(File::open_read(f.file->path()).value(), ZipLimits::standard(), never);
    if (!zip) {
      std::fprintf(stderr, "fixture does not open: %s\n", zip.error().message().c_str());
      std::abort();
    }
    f.entries = zip.value().entries();
    return f;
  }();
  return built;
}

void BM_OpenAndVerify(benchmark::State& state) {
  const Fixture& f = fixture();
  CancelFlag never{false};
  for (auto _ : state) {
    // The file is opened inside the loop, as in BM_BareInflate, so both times include it and the
    // ratio compares like with like.
    auto zip = open_and_verify(File::open_read(f.file->path()).value(), ZipLimits::standard(), never);
    if (!zip) state.SkipWithError(zip.error().message().c_str());
    benchmark::DoNotOptimize(zip);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.inflated_bytes));
}

// The floor: zlib over the same stored bytes, nothing else.
uint64_t bare_inflate(const File& file, const ZipEntryInfo& e) {
  return bench::zlib_inflate_range(file, e.data_offset, e.compressed_size);
}

void BM_BareInflate(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    File file = File::open_read(f.file->path()).value();
    uint64_t total = 0;
    for (const auto& e : f.entries) total += bare_inflate(file, e);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.inflated_bytes));
}

// Medians of a few repetitions: other work on the machine skews single runs.
BENCHMARK(BM_BareInflate)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenAndVerify)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps each benchmark's median wall and CPU time for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Times {
    double real = 0, cpu = 0;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // With repetitions the library also reports the mean, the deviation and other aggregates;
      // only the median may fill the map, or a later one would overwrite it.
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      // function_name leaves out the iteration and repetition suffixes, so main can look the times
      // up by plain function name.
      const std::string name = run.run_name.function_name;
      times[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Times> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Building here keeps generation and compression out of the first benchmark's time.
  const Fixture& f = fixture();
  std::printf("archive: %llu bytes, %zu entries, %llu bytes inflated\n",
              static_cast<unsigned long long>(f.archive_bytes), f.entries.size(),
              static_cast<unsigned long long>(f.inflated_bytes));
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto gate = reporter.times.find("BM_OpenAndVerify"), bare = reporter.times.find("BM_BareInflate");
  // A filter on the command line can leave either benchmark out, and then no ratio is printed. 690
  // ms against 600 ms prints 1.150; the ratio does not affect the exit code.
  if (gate != reporter.times.end() && bare != reporter.times.end() && bare->second.real > 0 &&
      bare->second.cpu > 0)
    std::printf("open_and_verify / bare zlib raw inflate: %.3f wall, %.3f cpu (target <= 1.15)\n",
                gate->second.real / bare->second.real, gate->second.cpu / bare->second.cpu);
  benchmark::Shutdown();
  return 0;
}
