#pragma once
// A console reporter that also keeps, for each benchmark, the real time of its
// fastest repetition in seconds per iteration: other work on the machine only
// ever adds time, so the fastest run is the fairest one to compare.

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace tessel::bench {

class BestTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.error_occurred) {
        failed_.insert(name);
        continue;
      }
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
      const double t = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [it, fresh] = seconds_.try_emplace(name, t);
      if (!fresh) it->second = std::min(it->second, t);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration; absent when the benchmark failed or did not run.
  std::optional<double> seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    if (it == seconds_.end()) return std::nullopt;
    return it->second;
  }
  bool failed(const std::string& name) const { return failed_.count(name) > 0; }

 private:
  std::map<std::string, double> seconds_;
  std::set<std::string> failed_;
};

}  // namespace tessel::bench
