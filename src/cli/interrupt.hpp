#pragma once
// Ctrl-C for tessel-extract. SIGINT is blocked in every thread and taken by
// one thread of its own with sigwait, so no code runs in a signal handler:
// that thread sets the run's cancel flag, through which the running
// extractions stop at their next check, and gives the run a short grace to
// end on its own before it ends the process with status 130. A process
// that starts with SIGINT ignored leaves it so.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <signal.h>
#include <thread>

#include "cancel.hpp"

namespace tessel::cli {

class InterruptWatch {
 public:
  // To be made before any other thread starts (they inherit the blocked
  // signal). `before_exit` runs on the watching thread right before a
  // forced exit.
  InterruptWatch(CancelFlag& cancel, std::function<void()> before_exit,
                 std::chrono::milliseconds grace = std::chrono::milliseconds(250));
  // The run is over: stops watching and gives SIGINT back its usual effect.
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool interrupted() const { return interrupted_.load(std::memory_order_acquire); }

 private:
  void watch();

  CancelFlag& cancel_;
  std::function<void()> before_exit_;
  const std::chrono::milliseconds grace_;
  sigset_t blocked_{};
  sigset_t previous_{};
  bool masked_ = false;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace tessel::cli
