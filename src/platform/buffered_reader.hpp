#pragma once
// An open file behind a small read buffer, with a current position that can
// be moved anywhere. Readers of random-access formats (compound files) read
// small records at scattered offsets; the buffer turns runs of neighbouring
// small reads into one system call.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.hpp"
#include "result.hpp"

namespace tessel {

class BufferedReader {
 public:
  static constexpr size_t kDefaultCapacity = 8192;

  // Takes the file; reading starts at the file's current position. Reads go
  // through pread at the reader's own position, so the descriptor's offset
  // only matters here and in seek_end.
  explicit BufferedReader(File file, size_t capacity = kDefaultCapacity);

  // Moves to an absolute offset; offsets past the end are allowed (reads there give nothing).
  Result<Unit, IoError> seek(uint64_t offset);
  // Moves to the end and returns the file's size.
  Result<uint64_t, IoError> seek_end();
  // Up to `size` bytes from the current position; 0 only at end of file.
  Result<size_t, IoError> read(void* out, size_t size);
  // Fills `size` bytes unless the file ends first; gives how many were read.
  Result<size_t, IoError> read_full(void* out, size_t size);

 private:
  File file_;
  std::vector<char> buffer_;
  uint64_t position_ = 0;     // the reader's logical position
  uint64_t buffer_start_ = 0; // file offset of buffer_[0]
  size_t buffer_size_ = 0;    // valid bytes in buffer_
};

}  // namespace tessel
