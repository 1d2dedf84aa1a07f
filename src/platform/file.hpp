#pragma once
// A read-only file that owns its descriptor; closed when the File goes away.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cancel.hpp"
#include "reject_code.hpp"
#include "result.hpp"

namespace tessel {

// The operating system's own description of a failed call. A file that
// cannot be opened or read is refused as an I/O error in the system's words.
struct IoError {
  int code = 0;
  std::string text;
  static IoError from_errno(int code);
  const std::string& message() const { return text; }
  RejectCode reject_code() const { return RejectCode::IoError; }
  bool is_cancelled() const { return false; }
};

class File {
 public:
  // Regular files only: the open never waits (a FIFO without a writer would
  // block it for good), and FIFOs, devices and sockets are refused with a
  // message that says so, as is a path holding a NUL byte, which names no
  // file at all. A folder gives the system's own "Is a directory".
  static Result<File, IoError> open_read(const std::string& path);
  // Takes ownership of an open descriptor.
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

  // One read() call at the current position; 0 at end of file.
  Result<size_t, IoError> read_some(void* buffer, size_t size);
  // One pread() call; does not move the current position.
  Result<size_t, IoError> read_some_at(uint64_t offset, void* buffer, size_t size) const;
  // Fills as much of the buffer as the file holds from offset on; short only at end of file.
  Result<size_t, IoError> read_at(uint64_t offset, void* buffer, size_t size) const;
  Result<uint64_t, IoError> size() const;
  Result<Unit, IoError> seek(uint64_t offset);
  // The rest of the file from the current position.
  Result<std::string, IoError> read_to_end();
  // The same, looking at the flag between chunks: nothing once it is set.
  Result<std::optional<std::string>, IoError> read_to_end(const CancelFlag& cancel);

 private:
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int fd_ = -1;
};

}  // namespace tessel
