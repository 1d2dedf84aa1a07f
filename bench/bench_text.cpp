// decode_csv_bytes on a Shift_JIS CSV (the best-guess path) and on a UTF-8 CSV
// (validation, then the buffer itself), against copying the same bytes with
// memcpy in the same run. Sizes default to 100 MB; TESSEL_BENCH_TEXT_MB sets
// another size for a quicker run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "extract/text/text.hpp"
#include "platform/encoding.hpp"
#include "utf8.hpp"

namespace {

size_t input_bytes() {
  const char* mb = std::getenv("TESSEL_BENCH_TEXT_MB");
  const long value = mb ? std::atol(mb) : 100;
  return static_cast<size_t>(value > 0 ? value : 100) * 1000 * 1000;
}

// A deterministic stream of CSV rows: ids and dates in ASCII, names of
// kanji, readings in hiragana, notes mixing both with Japanese punctuation.
class ShiftJisRows {
 public:
  std::string make(size_t size) {
    std::string out;
    out.reserve(size + 256);
    out += "id,name,reading,date,note\n";
    for (uint64_t row = 1; out.size() < size; ++row) {
      out += std::to_string(row) + ",";
      kanji(out, 2 + next() % 3);
      out += ",";
      hiragana(out, 4 + next() % 6);
      out += ",2024-" + std::to_string(1 + next() % 12) + "-" + std::to_string(1 + next() % 28) + ",";
      for (int clause = 0; clause < 3; ++clause) {
        kanji(out, 2 + next() % 4);
        hiragana(out, 1 + next() % 4);
        out += clause == 2 ? "\x81\x42" : "\x81\x41";  // 。 or 、
      }
      out += "\n";
    }
    out.resize(out.rfind('\n', size) + 1);
    return out;
  }

 private:
  uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  void kanji(std::string& out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t trail = next() % 188;
      out.push_back(static_cast<char>(0x89 + next() % 15));  // rows 0x89 to 0x97 are all level-1 kanji
      out.push_back(static_cast<char>(trail < 63 ? 0x40 + trail : 0x80 + (trail - 63)));
    }
  }
  void hiragana(std::string& out, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      out.push_back('\x82');
      out.push_back(static_cast<char>(0x9F + next() % 83));
    }
  }
  uint64_t state_ = 42;
};

const std::string& shift_jis_csv() {
  static const std::string bytes = ShiftJisRows().make(input_bytes());
  return bytes;
}

// The same rows in UTF-8, cut to the same size.
const std::string& utf8_csv() {
  static const std::string bytes = [] {
    std::string text = tessel::decode_legacy(tessel::LegacyEncoding::ShiftJis, shift_jis_csv()).text;
    text.resize(text.rfind('\n', input_bytes()) + 1);
    return text;
  }();
  return bytes;
}

// Each run decodes a fresh copy (the decoder takes its input by value); the
// copy is not timed.
void run_csv(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string bytes = input;
    state.ResumeTiming();
    auto text = tessel::decode_csv_bytes(std::move(bytes));
    benchmark::DoNotOptimize(text);
    state.PauseTiming();
    text.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& input = utf8_csv();
  std::vector<char> out(input.size());
  for (auto _ : state) {
    std::memcpy(out.data(), input.data(), input.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_ValidateUtf8(benchmark::State& state) {
  const std::string& input = utf8_csv();
  for (auto _ : state) benchmark::DoNotOptimize(tessel::is_valid_utf8(input));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_CsvUtf8(benchmark::State& state) { run_csv(state, utf8_csv()); }
void BM_CsvShiftJis(benchmark::State& state) { run_csv(state, shift_jis_csv()); }

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ValidateUtf8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CsvUtf8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CsvShiftJis)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Prints the usual table, then MB/s of each benchmark and its ratio to memcpy.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.run_name.function_name] = it->second.value / 1e6;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double baseline = rates_.count("BM_Memcpy") ? rates_["BM_Memcpy"] : 0;
    std::printf("\n%-18s %10s %14s\n", "benchmark", "MB/s", "share of memcpy");
    for (const auto& [name, rate] : rates_) {
      std::printf("%-18s %10.0f %14.3f\n", name.c_str(), rate, baseline > 0 ? rate / baseline : 0.0);
    }
    std::printf("targets: BM_ValidateUtf8 and BM_CsvUtf8 >= 1000 MB/s, BM_CsvShiftJis >= 100 MB/s\n");
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("inputs: Shift_JIS CSV %zu bytes, UTF-8 CSV %zu bytes\n", shift_jis_csv().size(), utf8_csv().size());
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
