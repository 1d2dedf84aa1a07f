#pragma once
// Peak memory of a piece of work, measured in a fresh process of the same
// benchmark program: the child runs the work, then prints its own
// high-water mark. The rusage of a spawned child would also count the
// parent's pages from before the exec.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tessel::bench {

// VmHWM of this process, in KiB; -1 when unknown.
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

// Runs this program with `arguments` (already quoted for the shell) and
// reads the number it prints; -1 when it fails.
inline long peak_kib_of_child(const std::string& arguments) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  FILE* child = popen(("'" + self + "' " + arguments).c_str(), "r");
  if (child == nullptr) return -1;
  long kib = -1;
  if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
  if (pclose(child) != 0) return -1;
  return kib;
}

}  // namespace tessel::bench
