#include "cli/interrupt.hpp"

#include <pthread.h>

#include <cstdlib>
#include <system_error>

#include "cli/options.hpp"

namespace tessel::cli {

InterruptWatch::InterruptWatch(CancelFlag& cancel, std::function<void()> before_exit,
                               std::chrono::milliseconds grace)
    : cancel_(cancel), before_exit_(std::move(before_exit)), grace_(grace) {
  // A program started with Ctrl-C ignored (a background job of a script,
  // nohup) keeps ignoring it.
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
  sigemptyset(&blocked_);
  sigaddset(&blocked_, SIGINT);
  masked_ = pthread_sigmask(SIG_BLOCK, &blocked_, &previous_) == 0;
  if (!masked_) return;  // Ctrl-C then keeps its default effect
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    masked_ = false;
  }
}

InterruptWatch::~InterruptWatch() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  finished_changed_.notify_all();
  if (thread_.joinable()) {
    stopping_.store(true, std::memory_order_release);
    // Wakes the sigwait; a Ctrl-C that comes now is taken the same way.
    pthread_kill(thread_.native_handle(), SIGINT);
    thread_.join();
  }
  if (masked_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void InterruptWatch::watch() {
  int signal = 0;
  if (sigwait(&blocked_, &signal) != 0) return;
  if (stopping_.load(std::memory_order_acquire)) return;
  interrupted_.store(true, std::memory_order_release);
  request_cancel(cancel_);
  std::unique_lock lock(mutex_);
  if (finished_changed_.wait_for(lock, grace_, [&] { return finished_; })) return;
  // A reader that does not look at the flag, or a read of the path list
  // that waits for input, does not hold the exit back.
  if (before_exit_) before_exit_();
  std::_Exit(kExitInterrupted);
}

}  // namespace tessel::cli
