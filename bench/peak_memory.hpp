#pragma once
// The resident-memory high-water mark of this process, for benchmarks that
// measure one extraction in a fresh child of themselves.

#include <fstream>
#include <string>

namespace tessel::bench {

// VmHWM of this process, in KiB; -1 when it cannot be read.
inline long own_peak_kib() {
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

}  // namespace tessel::bench
