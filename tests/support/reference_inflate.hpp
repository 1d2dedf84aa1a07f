#pragma once
// zlib's raw inflate, classified as the sidecar's inflater classifies its
// failures: the reference RawInflater is compared with in tests and fuzzing.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessel::test {

struct InflateOutcome {
  std::string bytes;   // output, at most the cap
  std::string error;   // empty, "corrupt deflate stream" or "incomplete deflate stream"
  bool capped = false;  // stopped at the cap: no verdict on the rest
};

// The whole stream inflated by zlib at once.
InflateOutcome zlib_inflate_raw(std::string_view stream, size_t cap);
// The same stream through RawInflater over a file in memory, `pull` bytes at a time.
InflateOutcome raw_inflater_run(std::string_view stream, size_t pull, size_t cap);

}  // namespace tessel::test
