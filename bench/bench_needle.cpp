// The password-stream search over a large file against plain reading of the
// same file with `cat > /dev/null`, both from the page cache in the same run.
// Prints the ratio; the search should cost at most 1.3 times the read.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/needle.hpp"
#include "best_time.hpp"

namespace fs = std::filesystem;
using namespace tessel;

namespace {

constexpr size_t kFileBytes = 500ull << 20;
const std::string kNeedle{"E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32};

// What an OLE2 file holds: random-looking bytes (an encrypted package, or
// pictures) and UTF-16 text full of partial matches, in alternating 1 MiB
// blocks; the needle itself never occurs.
std::string random_block(std::mt19937& rng) {
  std::string block(1 << 20, '\0');
  for (char& c : block) c = static_cast<char>(rng());
  return block;
}

std::string utf16_text_block(std::mt19937& rng) {
  const char* const words[] = {"Encrypted", "package", "the", "of", "Document", "Summary", "Information",
                               "and", "Package", "edited", "encrypted", "records", "Pages", "a", "cryptography"};
  std::string block;
  while (block.size() < (1 << 20)) {
    for (const char* c = words[rng() % std::size(words)]; *c != '\0'; ++c) block.append({*c, '\0'});
    block.append({' ', '\0'});
  }
  block.resize(1 << 20);
  return block;
}

class BigFile {
 public:
  BigFile() {
    dir_ = fs::temp_directory_path() / ("tessel-bench-needle-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    path_ = (dir_ / "big.bin").string();
    std::mt19937 rng(42);
    const std::string blocks[] = {random_block(rng), utf16_text_block(rng)};
    std::ofstream out(path_, std::ios::binary);
    for (size_t done = 0, i = 0; done < kFileBytes; done += blocks[i].size(), i ^= 1) {
      out.write(blocks[i].data(), static_cast<std::streamsize>(blocks[i].size()));
    }
    out.close();
    // Written back to disk, so the cold runs can drop the pages.
    const int fd = ::open(path_.c_str(), O_RDONLY);
    if (fd >= 0) {
      ::fdatasync(fd);
      ::close(fd);
    }
  }
  ~BigFile() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  fs::path dir_;
  std::string path_;
};

const BigFile* g_file = nullptr;  // set in main for the benchmark bodies

// Warm: the file sits in the page cache, so both sides pay only for copying
// and the search's own work shows fully. Cold: the file's pages are dropped
// before each pass (only this file's), as for a document not read lately.
enum class Cache { Warm, Cold };

void drop_cached_pages(benchmark::State& state) {
  state.PauseTiming();
  const int fd = ::open(g_file->path().c_str(), O_RDONLY);
  if (fd >= 0) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  state.ResumeTiming();
}

void cat_file(benchmark::State& state, Cache cache) {
  const std::string command = "cat '" + g_file->path() + "' > /dev/null";
  for (auto _ : state) {
    if (cache == Cache::Cold) drop_cached_pages(state);
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void search_file(benchmark::State& state, Cache cache) {
  const CancelFlag cancel{false};
  for (auto _ : state) {
    if (cache == Cache::Cold) drop_cached_pages(state);
    auto file = File::open_read(g_file->path());
    if (!file) {
      state.SkipWithError("open failed");
      break;
    }
    const NeedleSearch found = file_contains_needle(file.value(), kNeedle, cancel);
    if (found != NeedleSearch::NotFound) state.SkipWithError("needle should not be found");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

// The reads alone, in the search's chunk size: what the search adds on top.
void read_file(benchmark::State& state) {
  std::vector<char> chunk(65536);
  for (auto _ : state) {
    auto file = File::open_read(g_file->path());
    if (!file) {
      state.SkipWithError("open failed");
      break;
    }
    for (;;) {
      auto read = file.value().read_some(chunk.data(), chunk.size());
      if (!read || read.value() == 0) break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void register_all() {
  auto tune = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
  };
  tune(benchmark::RegisterBenchmark("cat/warm", cat_file, Cache::Warm));
  tune(benchmark::RegisterBenchmark("read_64KiB/warm", read_file));
  tune(benchmark::RegisterBenchmark("file_contains_needle/warm", search_file, Cache::Warm));
  tune(benchmark::RegisterBenchmark("cat/cold", cat_file, Cache::Cold));
  tune(benchmark::RegisterBenchmark("file_contains_needle/cold", search_file, Cache::Cold));
}

}  // namespace

void print_ratio(const tessel::bench::BestTimeReporter& reporter, const char* cache) {
  const double cat = reporter.seconds(std::string("cat/") + cache).value_or(0);
  const double needle = reporter.seconds(std::string("file_contains_needle/") + cache).value_or(0);
  if (cat > 0 && needle > 0) {
    std::printf("file_contains_needle / cat, %s, %zu MB: %.2f (target <= 1.3)\n", cache, kFileBytes >> 20,
                needle / cat);
  }
}

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const BigFile file;
  g_file = &file;
  // Warm the page cache so the warm runs read from memory.
  if (std::system(("cat '" + file.path() + "' > /dev/null").c_str()) != 0) return 1;
  register_all();
  tessel::bench::BestTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratio(reporter, "warm");
  print_ratio(reporter, "cold");
  benchmark::Shutdown();
  return 0;
}
