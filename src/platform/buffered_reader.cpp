#include "platform/buffered_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace tessel {

BufferedReader::BufferedReader(File file, size_t capacity) : file_(std::move(file)), buffer_(std::max<size_t>(capacity, 1)) {
  const off_t here = ::lseek(file_.fd(), 0, SEEK_CUR);
  if (here >= 0) position_ = static_cast<uint64_t>(here);
}

Result<Unit, IoError> BufferedReader::seek(uint64_t offset) {
  // Reads go through pread at position_, so moving costs no system call;
  // only offsets the system cannot name fail, as lseek would.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return fail(IoError::from_errno(EINVAL));
  position_ = offset;
  return Unit{};
}

Result<uint64_t, IoError> BufferedReader::seek_end() {
  const off_t end = ::lseek(file_.fd(), 0, SEEK_END);
  if (end < 0) return fail(IoError::from_errno(errno));
  position_ = static_cast<uint64_t>(end);
  return position_;
}

Result<size_t, IoError> BufferedReader::read(void* out, size_t size) {
  if (size == 0) return size_t{0};
  // Served from the buffer when the position lies inside it.
  if (position_ >= buffer_start_ && position_ < buffer_start_ + buffer_size_) {
    const size_t skip = static_cast<size_t>(position_ - buffer_start_);
    const size_t n = std::min(size, buffer_size_ - skip);
    std::memcpy(out, buffer_.data() + skip, n);
    position_ += n;
    return n;
  }
  // Large reads go straight to the caller's memory.
  if (size >= buffer_.size()) {
    auto n = file_.read_some_at(position_, out, size);
    if (!n) return n.take_error();
    position_ += n.value();
    return n.value();
  }
  auto n = file_.read_some_at(position_, buffer_.data(), buffer_.size());
  if (!n) return n.take_error();
  buffer_start_ = position_;
  buffer_size_ = n.value();
  const size_t take = std::min(size, buffer_size_);
  std::memcpy(out, buffer_.data(), take);
  position_ += take;
  return take;
}

Result<size_t, IoError> BufferedReader::read_full(void* out, size_t size) {
  auto* bytes = static_cast<char*>(out);
  size_t done = 0;
  while (done < size) {
    auto n = read(bytes + done, size - done);
    if (!n) return n.take_error();
    if (n.value() == 0) break;
    done += n.value();
  }
  return done;
}

}  // namespace tessel
