#include "platform/needle.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tessel {
namespace {

constexpr size_t kNeedleChunkBytes = 65536;

// The needle search looks at 16 bytes at a time through the compilers' vector
// extension (SSE2 on x86-64, NEON on arm64): a start is a candidate only when
// the needle's first byte and one later anchor byte both sit in place, and
// only candidates are compared whole. This keeps the search far below the cost
// of reading the file, also on UTF-16 text and zero runs where byte-by-byte
// and skip-table searches slow down several times.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

Bytes16 load16(const char* bytes) {
  Bytes16 v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

bool any_lane(Bytes16 v) {
  uint64_t halves[2];
  std::memcpy(halves, &v, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The anchor is the last byte that differs from the first and is not zero,
// so text and padding rarely put both in place.
size_t second_anchor(std::string_view needle) {
  for (size_t k = needle.size() - 1; k > 0; --k) {
    if (needle[k] != '\0' && needle[k] != needle[0]) return k;
  }
  return needle.size() - 1;
}

class AnchoredSearch {
 public:
  explicit AnchoredSearch(std::string_view needle)
      : needle_(needle),
        anchor_(second_anchor(needle)),
        first_(Bytes16{} + static_cast<uint8_t>(needle.front())),
        second_(Bytes16{} + static_cast<uint8_t>(needle[anchor_])) {}

  bool occurs_in(const char* window, size_t size) const {
    if (size < needle_.size()) return false;
    const size_t starts = size - needle_.size() + 1;
    size_t pos = 0;
    // Every load stays inside the window: block + anchor + 16 <= starts + anchor <= size.
    for (; pos + kStride <= starts; pos += kStride) {
      if (!any_lane(stride_hits(window + pos))) continue;
      for (size_t block = pos; block < pos + kStride; block += 16) {
        if (matches_in_block(window, block)) return true;
      }
    }
    for (; pos < starts; ++pos) {
      if (matches_at(window + pos)) return true;
    }
    return false;
  }

 private:
  // 128 bytes per step: one test of the combined lanes for eight blocks.
  static constexpr size_t kStride = 128;

  Bytes16 stride_hits(const char* at) const {
    return hits(at) | hits(at + 16) | hits(at + 32) | hits(at + 48) | hits(at + 64) | hits(at + 80) |
           hits(at + 96) | hits(at + 112);
  }
  Bytes16 hits(const char* at) const {
    return (Bytes16)((load16(at) == first_) & (load16(at + anchor_) == second_));
  }
  bool matches_in_block(const char* window, size_t block) const {
    const Bytes16 lanes = hits(window + block);
    if (!any_lane(lanes)) return false;
    for (size_t lane = 0; lane < 16; ++lane) {
      if (lanes[lane] != 0 && matches_at(window + block + lane)) return true;
    }
    return false;
  }
  bool matches_at(const char* at) const {
    return at[0] == needle_[0] && std::memcmp(at, needle_.data(), needle_.size()) == 0;
  }

  std::string_view needle_;
  size_t anchor_;
  Bytes16 first_;
  Bytes16 second_;
};

}  // namespace

NeedleSearch file_contains_needle(File& file, std::string_view needle, const CancelFlag& cancel) {
  if (needle.empty()) return NeedleSearch::Found;  // occurs everywhere; callers never ask
  if (!file.seek(0)) return NeedleSearch::NotFound;
  // The window is the carried tail followed by one chunk; a needle that
  // straddles two chunks lies whole inside the later window.
  const size_t carry_max = needle.size() - 1;
  std::vector<char> window(carry_max + kNeedleChunkBytes);
  const AnchoredSearch search(needle);
  size_t carried = 0;
  for (;;) {
    if (is_cancelled(cancel)) return NeedleSearch::Cancelled;
    auto read = file.read_some(window.data() + carried, kNeedleChunkBytes);
    if (!read || read.value() == 0) return NeedleSearch::NotFound;
    const size_t filled = carried + read.value();
    if (search.occurs_in(window.data(), filled)) return NeedleSearch::Found;
    carried = std::min(carry_max, filled);
    std::memmove(window.data(), window.data() + (filled - carried), carried);
  }
}

}  // namespace tessel
