#pragma once
// Raw DEFLATE (no zlib or gzip wrapper) over a byte range of a file, pulled
// into a buffer the caller owns. The input is limited to the range, so a
// stream that runs past its stored bytes is reported as incomplete.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.hpp"
#include "result.hpp"

namespace tessel {

// Why inflation stopped: a short description, or the file's own error text.
struct InflateError {
  std::string reason;
};

inline constexpr size_t kInflatePullBytes = 16384;
inline constexpr size_t kInflateInputBytes = 32768;

class RawInflater {
 public:
  // Inflates the `size` bytes stored at `offset` of `file`; the file must
  // outlive the inflater.
  RawInflater(const File& file, uint64_t offset, uint64_t size);
  RawInflater(RawInflater&&) noexcept;
  RawInflater& operator=(RawInflater&&) noexcept;
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  ~RawInflater();

  struct Piece {
    size_t size = 0;      // bytes written to the caller's buffer
    bool end = false;     // the final block has been delivered
  };
  // Fills up to `capacity` bytes of `out`. Output made before a failure is
  // delivered first; the failure comes with the next pull.
  Result<Piece, InflateError> pull(char* out, size_t capacity);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessel
