#pragma once
// The peak resident memory of one run of this benchmark program in a fresh
// process: a child run with `--peak FILE` does the work once and prints its
// own high-water mark (the rusage of a spawned child would also count the
// parent's pages from before the exec).

#include <cstdio>
#include <filesystem>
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

// Runs this program again with "--peak {path}" and reads the KiB it prints;
// -1 when the child fails.
inline long peak_kib_of_child(const std::string& path) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  FILE* child = popen(("'" + self + "' --peak '" + path + "'").c_str(), "r");
  if (child == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  if (pclose(child) != 0) return -1;
  return kib;
}

}  // namespace tessel::bench
