/*
 * Puts output, messages and the progress line on two descriptors under one mutex, erasing a
 * visible progress line before other bytes go out. A failed write to standard output is remembered
 * and makes the later ones fail, while failures on standard error are ignored. The meter is
 * separate and lock-free: workers add to its atomics, and the drawing thread copies them into
 * plain counts that are then formatted as text.
 */
#include "cli/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tessel::cli {
namespace {

// Carriage return, then erase to the end of the line.
constexpr std::string_view kClearLine = "\r\x1b[K";

// False with errno set when the descriptor cannot take the bytes.
bool write_all(int fd, std::string_view bytes) {
  // A write may take part of the bytes: if 4 of 10 go out, the next round starts at the fifth.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, and the caller turns errno into its message.
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string clock_text(double seconds) {
  // Rounded before it is split, so 59.6 seconds reads "1:00" and not "0:60". 3725 seconds reads
  // "1:02:05".
  const auto total = static_cast<uint64_t>(std::llround(seconds));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(total / 3600),
                  static_cast<unsigned long long>(total / 60 % 60), static_cast<unsigned long long>(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(total / 60),
                  static_cast<unsigned long long>(total % 60));
  }
  return text;
}

}  // namespace

Console::Console(int out_fd, int err_fd) : out_fd_(out_fd), err_fd_(err_fd) {}

void Console::allow_progress(bool allowed) {
  std::lock_guard lock(mutex_);
  progress_ = allowed;
}

// The caller must hold the mutex, which is not recursive.
void Console::clear_locked() {
  if (!shown_.load(std::memory_order_relaxed)) return;
  (void)write_all(err_fd_, kClearLine);
  shown_.store(false, std::memory_order_relaxed);
}

bool Console::out(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (!out_error_.empty()) return false;
  clear_locked();
  if (write_all(out_fd_, bytes)) return true;
  // The text doubles as the failed state tested above, and is taken before another call can change
  // errno.
  out_error_ = std::strerror(errno);
  return false;
}

void Console::err(std::string_view line) {
  std::lock_guard lock(mutex_);
  clear_locked();
  (void)write_all(err_fd_, line);
}

void Console::progress(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (!progress_) return;
  // Erasing first keeps the tail of a longer old line from showing behind a shorter new one.
  std::string bytes(kClearLine);
  bytes += line;
  (void)write_all(err_fd_, bytes);
  shown_.store(true, std::memory_order_relaxed);
}

void Console::end_progress() {
  std::lock_guard lock(mutex_);
  clear_locked();
  // Later calls to progress() then draw nothing.
  progress_ = false;
}

void Console::abandon() {
  // The thread holding the lock may be stuck in a write to a full pipe.
  if (mutex_.try_lock()) {
    clear_locked();
    progress_ = false;
    mutex_.unlock();
    return;
  }
  // Read without the lock, which is why the field is atomic.
  if (shown_.load(std::memory_order_relaxed)) (void)write_all(err_fd_, kClearLine);
}

ProgressMeter::ProgressMeter(size_t files, uint64_t bytes, Clock::time_point start)
    : files_(files), bytes_(bytes), start_(start) {}

void ProgressMeter::file_done(uint64_t bytes, bool failed) {
  // Relaxed is enough for display: a line drawn between these additions may show the bytes of a
  // file not yet counted.
  bytes_done_.fetch_add(bytes, std::memory_order_relaxed);
  if (failed) failed_.fetch_add(1, std::memory_order_relaxed);
  files_done_.fetch_add(1, std::memory_order_relaxed);
}

std::string ProgressMeter::line(Clock::time_point now) const {
  ProgressCounts counts;
  counts.files_done = files_done_.load(std::memory_order_relaxed);
  counts.files = files_;
  counts.bytes_done = bytes_done_.load(std::memory_order_relaxed);
  counts.bytes = bytes_;
  counts.failed = failed_.load(std::memory_order_relaxed);
  counts.seconds = std::chrono::duration<double>(now - start_).count();
  return progress_text(counts);
}

std::string progress_text(const ProgressCounts& counts) {
  // Under a quarter second the rate says nothing yet.
  constexpr double kMinSeconds = 0.25;
  // Files of unknown size add 0 bytes, so time alone does not give a rate; without the second test
  // the division below could be by zero.
  const bool timed = counts.seconds >= kMinSeconds && counts.bytes_done > 0;
  const double rate = timed ? static_cast<double>(counts.bytes_done) / counts.seconds : 0;
  char text[128];
  std::snprintf(text, sizeof text, "%zu/%zu files, %.1f MB/s, %zu failed, ", counts.files_done, counts.files,
                rate / 1e6, counts.failed);
  std::string line = text;
  if (!timed) return line + "--:-- left";
  // The subtraction is unsigned and would wrap if more were done than announced. With 30 of 120 MB
  // done in 10 seconds, the rate is 3.0 MB/s and the 90 MB left give "0:30".
  const uint64_t left = counts.bytes > counts.bytes_done ? counts.bytes - counts.bytes_done : 0;
  return line + clock_text(static_cast<double>(left) / rate) + " left";
}

}  // namespace tessel::cli
