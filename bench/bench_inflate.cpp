// The raw DEFLATE inflater (RawInflater, ISA-L's igzip) against zlib's
// inflate on the same streams in the same run: every deflated entry of the
// corpus's ZIP documents, kind by kind, each read from its file through a
// 32 KiB buffer and pulled 16 KiB at a time, the output thrown away.

#include <benchmark/benchmark.h>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "best_time.hpp"
#include "corpus_run.hpp"
#include "platform/file.hpp"
#include "platform/inflate.hpp"
#include "platform/zip_gate.hpp"
#include "zlib_floor.hpp"

using namespace tessel;

namespace {

// Times two inflaters over identical byte ranges and prints their throughput side by side. Loading
// first records where each deflated entry lies in its archive and how many bytes it must inflate
// to. The timed loop then runs one inflater over those ranges and checks its total against that
// sum. The final table finds each time again by benchmark name, so the names registered and the
// names looked up must match.
struct Stream {
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct Archive {
  std::string path;
  std::vector<Stream> streams;
};

struct Kind {
  std::string name;
  std::vector<Archive> archives;
  // Sum of the sizes the archives give for their entries; it is both the expected total of one
  // pass and the basis of the throughput figures.
  uint64_t inflated_bytes = 0;
  size_t streams = 0;
};

// The deflated entries of every corpus document of one kind that opens.
Kind load_kind(const std::string& folder, const std::string& suffix) {
  Kind kind{folder, {}, 0, 0};
  for (const std::string& path : bench::corpus_files(folder, suffix)) {
    auto file = File::open_read(path);
    if (!file) continue;
    auto archive = open_and_verify(std::move(file.value()), ZipLimits::standard(), CancelFlag{false});
    if (!archive) continue;
    Archive a{path, {}};
    for (const ZipEntryInfo& e : archive.value().entries()) {
      // Method 8 is DEFLATE; stored entries have nothing to inflate.
      if (e.is_dir || e.method != 8) continue;
      a.streams.push_back({e.data_offset, e.compressed_size});
      kind.inflated_bytes += e.inflated_size;
    }
    // Counted before the move below, which gives up the list.
    kind.streams += a.streams.size();
    kind.archives.push_back(std::move(a));
  }
  return kind;
}

uint64_t zlib_inflate(const File& file, const Stream& s) { return bench::zlib_inflate_range(file, s.offset, s.size); }

uint64_t raw_inflate(const File& file, const Stream& s) {
  RawInflater inflater(file, s.offset, s.size);
  std::array<char, kInflatePullBytes> out;
  uint64_t produced = 0;
  for (;;) {
    auto piece = inflater.pull(out.data(), out.size());
    // A failed pull returns the count so far, so the shortfall shows in the caller's total check.
    if (!piece) return produced;
    // Added before the end test, because the last piece can carry bytes too.
    produced += piece.value().size;
    if (piece.value().end) return produced;
  }
}

// The inflater is a template argument, so both sides run the same loop and differ only in the
// call.
template <uint64_t (*Inflate)(const File&, const Stream&)>
void inflate_kind(benchmark::State& state, const Kind& kind) {
  std::vector<File> files;
  // Opened before timing starts, in archive order: files[i] must belong to archives[i].
  for (const Archive& a : kind.archives) files.push_back(File::open_read(a.path).value());
  for (auto _ : state) {
    uint64_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      for (const Stream& s : kind.archives[i].streams) total += Inflate(files[i], s);
    }
    if (total != kind.inflated_bytes) state.SkipWithError("a stream did not inflate to its verified size");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kind.inflated_bytes));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<Kind> kinds = {load_kind("docx", ".docx"), load_kind("xlsx", ".xlsx"), load_kind("pptx", ".pptx"),
                                   load_kind("odt", ".odt"),   load_kind("epub", ".epub"), load_kind("xmind", ".xmind")};
  for (const Kind& kind : kinds) {
    benchmark::RegisterBenchmark(("zlib/" + kind.name).c_str(), inflate_kind<zlib_inflate>, kind)
        ->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(3);
    benchmark::RegisterBenchmark(("RawInflater/" + kind.name).c_str(), inflate_kind<raw_inflate>, kind)
        ->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(3);
  }
  bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nraw inflate of the corpus's deflated entries, 16 KiB pulls (best of 3):\n");
  std::printf("  %-6s %8s %10s %12s %12s %8s\n", "kind", "streams", "MB out", "zlib MB/s", "ISA-L MB/s", "speed-up");
  for (const Kind& kind : kinds) {
    const double zlib = reporter.seconds("zlib/" + kind.name).value_or(0);
    const double isal = reporter.seconds("RawInflater/" + kind.name).value_or(0);
    // A kind without both times gets no row, which also keeps the divisions below from dividing by
    // zero.
    if (zlib <= 0 || isal <= 0) continue;
    const double mb = static_cast<double>(kind.inflated_bytes) / 1e6;
    // For example, 50 MB in 0.10 s with zlib and 0.04 s with ISA-L prints 500, 1250 and 2.50x.
    std::printf("  %-6s %8zu %10.1f %12.0f %12.0f %7.2fx\n", kind.name.c_str(), kind.streams, mb, mb / zlib, mb / isal,
                zlib / isal);
  }
  benchmark::Shutdown();
  return 0;
}
