#include "cli/batch.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tessel::cli {
namespace {

// How far past a slow file the others may run, in files per job and in
// bytes of finished output held for printing. Dozens of files per job keep
// every thread busy behind a file that takes a hundred times longer than
// most (a few files per job did not: the run then waits for each slow one).
constexpr size_t kAheadPerJob = 64;
constexpr size_t kHeldBytes = size_t{256} << 20;

// `work` reports its own faults; this only keeps one that escapes from
// ending the process (a thread's exception would).
FileOutcome run_guarded(const BatchWork& work, size_t index, const CancelFlag& cancel) {
  std::string what;
  try {
    return work(index, cancel);
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
    what = "unknown exception";
  }
  return FileOutcome{"", "tessel-extract: file " + std::to_string(index + 1) + ": internal error: " + what + "\n", true,
                     false};
}

class Batch {
 public:
  Batch(size_t count, size_t jobs, CancelFlag& cancel, const BatchWork& work)
      : count_(count), window_(jobs * kAheadPerJob), cancel_(cancel), work_(work), slots_(window_) {
    threads_.reserve(jobs);
    for (size_t i = 0; i < jobs; ++i) {
      try {
        threads_.emplace_back([this] { work_loop(); });
      } catch (const std::system_error&) {
        break;  // the batch runs on the threads that started
      }
    }
  }
  ~Batch() { stop(); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  BatchEnd deliver_all(const BatchDeliver& deliver, const BatchTick& tick, std::chrono::milliseconds tick_every) {
    if (threads_.empty()) return deliver_inline(deliver);
    while (next_deliver_ < count_) {
      std::optional<FileOutcome> outcome = wait_next(tick_every);
      if (is_cancelled(cancel_)) return BatchEnd::Interrupted;
      if (!outcome) {
        tick();
        continue;
      }
      const size_t index = next_deliver_ - 1;
      if (!deliver(index, std::move(*outcome))) {
        request_cancel(cancel_);
        return BatchEnd::Stopped;
      }
    }
    return BatchEnd::Finished;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::optional<FileOutcome>& slot(size_t index) { return slots_[index % window_]; }

  // The next outcome in order, or nothing when the wait timed out or the
  // flag is set.
  std::optional<FileOutcome> wait_next(std::chrono::milliseconds timeout) {
    std::optional<FileOutcome> outcome;
    {
      std::unique_lock lock(mutex_);
      ready_.wait_for(lock, timeout, [&] { return slot(next_deliver_).has_value() || is_cancelled(cancel_); });
      if (is_cancelled(cancel_) || !slot(next_deliver_)) return std::nullopt;
      outcome = std::exchange(slot(next_deliver_), std::nullopt);
      held_bytes_ -= outcome->out.size();
      ++next_deliver_;
    }
    room_.notify_all();
    return outcome;
  }

  // Without a single thread the caller does the work, in order.
  BatchEnd deliver_inline(const BatchDeliver& deliver) {
    for (; next_deliver_ < count_; ++next_deliver_) {
      FileOutcome outcome = run_guarded(work_, next_deliver_, cancel_);
      if (is_cancelled(cancel_)) return BatchEnd::Interrupted;
      if (!deliver(next_deliver_, std::move(outcome))) {
        request_cancel(cancel_);
        return BatchEnd::Stopped;
      }
    }
    return BatchEnd::Finished;
  }

  void work_loop() {
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] {
          return stopping_ || next_start_ >= count_ || (next_start_ < next_deliver_ + window_ && held_bytes_ < kHeldBytes);
        });
        if (stopping_ || next_start_ >= count_ || is_cancelled(cancel_)) return;
        index = next_start_++;
      }
      FileOutcome outcome = run_guarded(work_, index, cancel_);
      {
        std::lock_guard lock(mutex_);
        held_bytes_ += outcome.out.size();
        slot(index) = std::move(outcome);
      }
      ready_.notify_one();
    }
  }

  const size_t count_;
  const size_t window_;
  CancelFlag& cancel_;
  const BatchWork& work_;
  std::mutex mutex_;
  std::condition_variable room_;   // a slot came free, or stop
  std::condition_variable ready_;  // an outcome came in
  std::vector<std::optional<FileOutcome>> slots_;
  size_t next_start_ = 0;
  size_t next_deliver_ = 0;
  size_t held_bytes_ = 0;  // output of finished files not yet delivered
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

BatchEnd run_batch(size_t count, const BatchSettings& settings, CancelFlag& cancel, const BatchWork& work,
                   const BatchDeliver& deliver, const BatchTick& tick) {
  if (count == 0) return BatchEnd::Finished;
  const size_t jobs = std::clamp<size_t>(settings.jobs, 1, count);
  Batch batch(count, jobs, cancel, work);
  const BatchEnd end = batch.deliver_all(deliver, tick, settings.tick_every);
  batch.stop();
  return end;
}

}  // namespace tessel::cli
