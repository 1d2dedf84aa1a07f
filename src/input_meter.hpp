#pragma once
// The bytes a container has handed to its reader (inflated entry bytes, or
// stream bytes of a compound file): what the bound on a reader's text is a
// multiple of.

#include <cstdint>

#include "saturating.hpp"

namespace tessel {

class InputMeter {
 public:
  void add(uint64_t bytes) { bytes_ = saturating_add(bytes_, bytes); }
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};

}  // namespace tessel
