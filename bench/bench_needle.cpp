// The password-stream search over a large file against plain reading of the
// same file with `cat > /dev/null`, both from the page cache in the same run.
// Prints the ratio; the search should cost at most 1.3 times the read.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "extract/mod.hpp"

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

void BM_Cat(benchmark::State& state) {
  const std::string command = "cat '" + g_file->path() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_FileContainsNeedle(benchmark::State& state) {
  const CancelFlag cancel{false};
  for (auto _ : state) {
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
void BM_Read64KiB(benchmark::State& state) {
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

BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_Read64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_FileContainsNeedle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

// Keeps each benchmark's real time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The fastest repetition: other work on the machine only ever adds time.
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      auto [it, fresh] = seconds_.emplace(run.run_name.function_name, run.GetAdjustedRealTime());
      if (!fresh) it->second = std::min(it->second, run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time_of(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const BigFile file;
  g_file = &file;
  // Warm the page cache so both sides read from memory.
  if (std::system(("cat '" + file.path() + "' > /dev/null").c_str()) != 0) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double cat = reporter.time_of("BM_Cat");
  const double needle = reporter.time_of("BM_FileContainsNeedle");
  if (cat > 0 && needle > 0) {
    std::printf("file_contains_needle / cat over %zu MB: %.2f (target <= 1.3)\n", kFileBytes >> 20, needle / cat);
  }
  benchmark::Shutdown();
  return 0;
}
