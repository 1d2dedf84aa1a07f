#include "platform/file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessel {

IoError IoError::from_errno(int code) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return IoError{code, text};
}

Result<File, IoError> File::open_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(IoError::from_errno(errno));
  return File(fd);
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t, IoError> File::read_some(void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(IoError::from_errno(errno));
  }
}

Result<size_t, IoError> File::read_some_at(uint64_t offset, void* buffer, size_t size) const {
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail(IoError::from_errno(errno));
  }
}

Result<size_t, IoError> File::read_at(uint64_t offset, void* buffer, size_t size) const {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    auto n = read_some_at(offset + done, out + done, size - done);
    if (!n) return n.take_error();
    if (n.value() == 0) break;
    done += n.value();
  }
  return done;
}

Result<uint64_t, IoError> File::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(IoError::from_errno(errno));
  return static_cast<uint64_t>(st.st_size);
}

Result<Unit, IoError> File::seek(uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(IoError::from_errno(errno));
  return Unit{};
}

Result<std::string, IoError> File::read_to_end() {
  std::string data;
  auto total = size();
  if (total && total.value() > 0) data.reserve(total.value());
  char chunk[65536];
  for (;;) {
    auto n = read_some(chunk, sizeof chunk);
    if (!n) return n.take_error();
    if (n.value() == 0) return data;
    data.append(chunk, n.value());
  }
}

}  // namespace tessel
