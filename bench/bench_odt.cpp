// OpenDocument text extraction over the corpus through the library against
// the command-line converters `odt2txt` and `pandoc -t plain` (one process
// per file), all in the same run, with the peak memory of extracting the
// whole corpus in a fresh process; and the thumbnail of a 5 MiB preview
// against inflating that entry alone.
//
//   bench_odt               the whole run
//   bench_odt --peak F...   (internal) extracts every F once, prints peak RSS

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "extract/dispatch.hpp"
#include "commands/thumbnail.hpp"
#include "support/paths.hpp"
#include "support/zip_writer.hpp"
#include "platform/zip_gate.hpp"
#include "best_time.hpp"
#include "corpus_run.hpp"
#include "cli_peers.hpp"
#include "peer_table.hpp"

namespace fs = std::filesystem;
using namespace tessel;
using tessel::bench::own_peak_kib;
using tessel::bench::quoted;

namespace {

constexpr size_t kPreviewBytes = 5242880 - 4096;  // just under the thumbnail cap

bool extract_ok(const std::string& path) { return tessel::bench::extracts_text(path, "odt"); }

constexpr const char* kTools[] = {"library", "odt2txt", "pandoc"};

int peak_child(int count, char** paths) {
  for (int i = 0; i < count; ++i) {
    if (!extract_ok(paths[i])) return 1;
  }
  std::printf("%ld\n", own_peak_kib());
  return 0;
}

// ---- The 5 MiB preview ------------------------------------------------------

// A package whose preview is PNG-signed bytes of little redundancy, as real
// previews are, deflated the way office programs store them.
std::string preview_package() {
  std::mt19937 rng(11);
  std::string image = std::string("\x89PNG\r\n\x1a\n", 8);
  while (image.size() < kPreviewBytes) image.push_back(static_cast<char>(rng() % 251));
  test::ZipWriter writer;
  writer.add_stored("mimetype", "application/vnd.oasis.opendocument.text");
  writer.add("content.xml", "<office:document-content/>");
  writer.add("Thumbnails/thumbnail.png", image);
  return writer.finish();
}

const test::TempFile* g_preview = nullptr;
ZipEntryInfo g_preview_entry;

// Reads the stored bytes and inflates them into one buffer of the entry's
// size: the least a reader that hands the image on must do.
bool inflate_entry_alone(const std::string& path, const ZipEntryInfo& entry) {
  auto file = File::open_read(path);
  if (!file) return false;
  std::vector<unsigned char> input(entry.compressed_size);
  auto read = file.value().read_at(entry.data_offset, input.data(), input.size());
  if (!read || read.value() != input.size()) return false;
  std::vector<unsigned char> output(entry.uncompressed_size);
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  stream.next_in = input.data();
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output.data();
  stream.avail_out = static_cast<uInt>(output.size());
  const int status = inflate(&stream, Z_FINISH);
  inflateEnd(&stream);
  benchmark::DoNotOptimize(output.data());
  return status == Z_STREAM_END;
}

void BM_InflatePreview(benchmark::State& state) {
  for (auto _ : state) {
    if (!inflate_entry_alone(g_preview->path(), g_preview_entry)) state.SkipWithError("inflate failed");
  }
}

void BM_ThumbnailPreview(benchmark::State& state) {
  for (auto _ : state) {
    auto result = extract_thumbnail(g_preview->path(), "odt", std::nullopt, CancelFlag{false});
    if (!result || !std::holds_alternative<ThumbnailOk>(*result)) state.SkipWithError("no thumbnail");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--peak") return peak_child(argc - 2, argv + 2);
  benchmark::Initialize(&argc, argv);

  std::vector<std::string> files;
  for (const auto& item : fs::directory_iterator(test::corpus_path("odt"))) {
    if (item.path().extension() == ".odt") files.push_back(item.path().string());
  }
  std::sort(files.begin(), files.end());
  const std::vector<tessel::bench::Peer> peers = tessel::bench::odt_cli_peers();
  const bool present[3] = {true, peers[0].present, peers[1].present};
  tessel::bench::register_corpus(files, extract_ok, peers);

  const test::TempFile preview(preview_package(), ".odt");
  g_preview = &preview;
  {
    auto opened = File::open_read(preview.path());
    if (!opened) return 1;
    auto archive = open_and_verify(std::move(opened.value()), ZipLimits{}, CancelFlag{false});
    if (!archive) return 1;
    const ZipEntryInfo* entry = archive.value().find_entry("Thumbnails/thumbnail.png");
    if (!entry) return 1;
    g_preview_entry = *entry;
  }
  benchmark::RegisterBenchmark("preview/inflate_entry", BM_InflatePreview)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(20)
      ->Repetitions(3);
  benchmark::RegisterBenchmark("preview/extract_thumbnail", BM_ThumbnailPreview)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(20)
      ->Repetitions(3);

  tessel::bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  tessel::bench::print_peer_summary(reporter, files, {kTools[0], kTools[1], kTools[2]},
                                    {present[0], present[1], present[2]});

  std::string peak_arguments = "--peak";
  for (const std::string& path : files) peak_arguments += " " + quoted(path);
  const long peak_kib = tessel::bench::peak_kib_of_child(peak_arguments);
  if (peak_kib > 0) {
    std::printf("peak memory extracting the whole corpus in one process: %.1f MB\n",
                static_cast<double>(peak_kib) / 1024);
  } else {
    std::printf("peak memory: the measuring process failed\n");
  }
  const auto inflate = reporter.seconds("preview/inflate_entry");
  const auto thumbnail = reporter.seconds("preview/extract_thumbnail");
  if (inflate && thumbnail) {
    std::printf("\n%.1f MiB preview: extract_thumbnail %.2f ms, inflating the entry alone %.2f ms: %.2fx (target <= 1.5x)\n",
                static_cast<double>(kPreviewBytes) / (1 << 20), *thumbnail * 1000, *inflate * 1000, *thumbnail / *inflate);
  }
  benchmark::Shutdown();
  return 0;
}
