#include "platform/file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessel {

namespace {

// strerror_r comes in two forms: glibc's returns the message, which may or
// may not live in the buffer; the POSIX one (macOS) fills the buffer and
// returns 0. Only one of these is called on a given system.
[[maybe_unused]] std::string strerror_text(const char* returned, const char*, int) { return returned; }
[[maybe_unused]] std::string strerror_text(int returned, const char* buffer, int code) {
  if (returned != 0) return "Unknown error " + std::to_string(code);
  return buffer;
}

}  // namespace

IoError IoError::from_errno(int code) {
  char buffer[256];
  return IoError{code, strerror_text(strerror_r(code, buffer, sizeof buffer), buffer, code)};
}

namespace {

// What a path names when it is not a regular file, for the refusal message.
const char* special_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

IoError not_regular(mode_t mode) {
  return IoError{EINVAL, std::string("The path names ") + special_kind(mode) + ", not a regular file."};
}

}  // namespace

Result<File, IoError> File::open_read(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail(IoError{EINVAL, "The path contains a NUL character, so it names no file."});
  }
  // Non-blocking, so a FIFO without a writer or a device that waits for its
  // line cannot hold the worker inside open(); no controlling terminal either.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int code = errno;
    struct stat st {};
    // open() of a socket fails with "No such device or address"; say what it is.
    if (code == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(not_regular(st.st_mode));
    return fail(IoError::from_errno(code));
  }
  File file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(IoError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return fail(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(st.st_mode));
  // Reads of a regular file never wait anyway; the flag goes so that callers
  // see the descriptor as it would be after a plain open.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(IoError::from_errno(errno));
  return file;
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
  const CancelFlag never{false};
  auto data = read_to_end(never);
  if (!data) return data.take_error();
  return std::move(*std::move(data).value());
}

Result<std::optional<std::string>, IoError> File::read_to_end(const CancelFlag& cancel) {
  std::string data;
  auto total = size();
  if (total && total.value() > 0) data.reserve(total.value());
  char chunk[65536];
  for (;;) {
    if (is_cancelled(cancel)) return std::optional<std::string>{};
    auto n = read_some(chunk, sizeof chunk);
    if (!n) return n.take_error();
    if (n.value() == 0) return std::optional<std::string>{std::move(data)};
    data.append(chunk, n.value());
  }
}

}  // namespace tessel
