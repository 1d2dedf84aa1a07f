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
#include "extract/thumbnail/thumbnail.hpp"
#include "support/paths.hpp"
#include "support/zip_writer.hpp"
#include "zip_gate.hpp"
#include "best_time.hpp"

namespace fs = std::filesystem;
using namespace tessel;

namespace {

constexpr size_t kPreviewBytes = 5242880 - 4096;  // just under the thumbnail cap

bool extract_ok(const std::string& path) {
  const CancelFlag cancel{false};
  auto result = extract_file(path, "odt", ExtractOptions{}, cancel);
  return result && std::holds_alternative<ExtractOk>(*result);
}

bool have_tool(const char* name) {
  return std::system(("command -v " + std::string(name) + " > /dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

constexpr const char* kTools[] = {"library", "odt2txt", "pandoc"};

void register_corpus(const std::vector<std::string>& files, const bool present[3]) {
  for (const std::string& path : files) {
    const std::string name = fs::path(path).filename().string();
    benchmark::RegisterBenchmark(("library/" + name).c_str(),
                                 [path](benchmark::State& state) {
                                   for (auto _ : state) {
                                     if (!extract_ok(path)) state.SkipWithError("extraction failed");
                                   }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10);
    const std::string commands[] = {
        "",
        "odt2txt " + quoted(path) + " > /dev/null 2>&1",
        "pandoc -f odt -t plain " + quoted(path) + " -o /dev/null 2>/dev/null",
    };
    for (size_t i = 1; i < 3; ++i) {
      if (!present[i]) continue;
      const std::string command = commands[i];
      benchmark::RegisterBenchmark((std::string(kTools[i]) + "/" + name).c_str(),
                                   [command](benchmark::State& state) {
                                     for (auto _ : state) {
                                       if (std::system(command.c_str()) != 0) state.SkipWithError("peer failed");
                                     }
                                   })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
  }
}

// VmHWM of this process, in KiB.
long own_peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
  }
  return -1;
}

int peak_child(int count, char** paths) {
  for (int i = 0; i < count; ++i) {
    if (!extract_ok(paths[i])) return 1;
  }
  std::printf("%ld\n", own_peak_kib());
  return 0;
}

// Peak resident memory of extracting every file once, in a fresh process of
// this program (the child reports its own high-water mark).
long peak_kib_of_corpus(const std::vector<std::string>& files) {
  std::string command = quoted(fs::read_symlink("/proc/self/exe").string()) + " --peak";
  for (const std::string& path : files) command += " " + quoted(path);
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  if (pclose(child) != 0) return -1;
  return kib;
}

// ---- The 5 MiB preview ------------------------------------------------------

// A package whose preview is PNG-signed bytes of little redundancy, as real
// previews are, deflated the way office programs store them.
class LargePreview {
 public:
  LargePreview() {
    std::mt19937 rng(11);
    std::string image = std::string("\x89PNG\r\n\x1a\n", 8);
    while (image.size() < kPreviewBytes) image.push_back(static_cast<char>(rng() % 251));
    test::ZipWriter writer;
    writer.add_stored("mimetype", "application/vnd.oasis.opendocument.text");
    writer.add("content.xml", "<office:document-content/>");
    writer.add("Thumbnails/thumbnail.png", image);
    const std::string archive = writer.finish();
    path_ = (fs::temp_directory_path() / ("tessel-bench-odt-" + std::to_string(getpid()) + ".odt")).string();
    std::ofstream(path_, std::ios::binary).write(archive.data(), static_cast<std::streamsize>(archive.size()));
  }
  ~LargePreview() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const LargePreview* g_preview = nullptr;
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

void print_corpus_summary(const tessel::bench::BestTimeReporter& reporter, const std::vector<std::string>& files,
                          const bool present[3]) {
  std::printf("\n%-45s %12s %12s %12s\n", "file (ms)", kTools[0], kTools[1], kTools[2]);
  double totals[3] = {0, 0, 0};
  // Each peer is compared with the library over the files it converted.
  double library_on_peer_files[3] = {0, 0, 0};
  size_t failures[3] = {0, 0, 0};
  for (const std::string& path : files) {
    const std::string name = fs::path(path).filename().string();
    std::optional<double> seconds[3];
    for (int i = 0; i < 3; ++i) seconds[i] = reporter.seconds(std::string(kTools[i]) + "/" + name);
    std::printf("%-45s", name.c_str());
    for (int i = 0; i < 3; ++i) {
      if (seconds[i]) {
        totals[i] += *seconds[i];
        if (seconds[0]) library_on_peer_files[i] += *seconds[0];
        std::printf(" %12.3f", *seconds[i] * 1000);
      } else {
        const bool failed = reporter.failed(std::string(kTools[i]) + "/" + name);
        if (failed) ++failures[i];
        std::printf(" %12s", failed ? "failed" : "-");
      }
    }
    std::printf("\n");
  }
  std::printf("%-45s %12.3f %12.3f %12.3f\n", "total", totals[0] * 1000, totals[1] * 1000, totals[2] * 1000);
  std::optional<double> slowest_win;
  for (int i = 1; i < 3; ++i) {
    if (!present[i]) {
      std::printf("%s: not installed, skipped\n", kTools[i]);
      continue;
    }
    if (library_on_peer_files[i] <= 0) continue;
    const double ratio = totals[i] / library_on_peer_files[i];
    std::printf("%s / library: %.1fx over the files it converted (%zu failed)\n", kTools[i], ratio, failures[i]);
    if (!slowest_win || ratio < *slowest_win) slowest_win = ratio;
  }
  if (failures[0] > 0) std::printf("library: %zu files failed\n", failures[0]);
  if (slowest_win) std::printf("against the fastest peer: %.1fx (target >= 20x)\n", *slowest_win);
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
  const bool present[3] = {true, have_tool("odt2txt"), have_tool("pandoc")};
  register_corpus(files, present);

  const LargePreview preview;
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
  print_corpus_summary(reporter, files, present);

  const long peak_kib = peak_kib_of_corpus(files);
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
