#pragma once
// Standard output and standard error of tessel-extract, with the progress
// line: a line on standard error that is rewritten in place on a terminal
// and taken away before anything else is written, so records and messages
// never land inside it.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace tessel::cli {

class Console {
 public:
  // The progress line is off until allowed.
  Console(int out_fd, int err_fd);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes bytes to standard output; on failure the system's text of the
  // error, and every later write fails too.
  bool out(std::string_view bytes);
  const std::string& out_error() const { return out_error_; }
  // Writes a whole line (with its "\n") to standard error.
  void err(std::string_view line);
  // Whether progress() shows anything (standard error is a terminal and
  // the run is long enough for a line to help).
  void allow_progress(bool allowed);
  // Shows `line` as the progress line (when allowed).
  void progress(std::string_view line);
  // Takes the progress line away for good.
  void end_progress();
  // For a thread that ends the process at once: takes the progress line
  // away without waiting for a write under way.
  void abandon();

 private:
  void clear_locked();

  std::mutex mutex_;
  const int out_fd_;
  const int err_fd_;
  bool progress_ = false;
  std::atomic<bool> shown_{false};
  std::string out_error_;
};

// Counts for the progress line; files are counted as they finish, whatever
// order they are printed in. Safe to update from several threads.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressMeter(size_t files, uint64_t bytes, Clock::time_point start = Clock::now());
  void file_done(uint64_t bytes, bool failed);
  std::string line(Clock::time_point now = Clock::now()) const;

 private:
  const size_t files_;
  const uint64_t bytes_;
  const Clock::time_point start_;
  std::atomic<size_t> files_done_{0};
  std::atomic<uint64_t> bytes_done_{0};
  std::atomic<size_t> failed_{0};
};

struct ProgressCounts {
  size_t files_done = 0;
  size_t files = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes = 0;
  size_t failed = 0;
  double seconds = 0;
};

// "12/348 files, 3.4 MB/s, 1 failed, 0:12 left": the time left from the
// rate so far, "--:--" until there is one.
std::string progress_text(const ProgressCounts& counts);

}  // namespace tessel::cli
