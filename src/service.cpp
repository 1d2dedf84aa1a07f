#include "service.hpp"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "tokenize.hpp"
#include "utf8.hpp"

namespace tessel {

// ---- Input -------------------------------------------------------------------

std::string StdinError::message() const { return "Unable to read sidecar request: " + text; }

bool LineReader::fill(StdinError& error) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = StdinError{IoError::from_errno(errno).text};
      return false;
    }
    begin_ = 0;
    end_ = static_cast<size_t>(n);
    at_end_ = n == 0;
    return true;
  }
}

bool LineReader::has_buffered_line() const {
  return std::memchr(buffer_.data() + begin_, '\n', end_ - begin_) != nullptr;
}

Result<std::optional<std::string_view>, StdinError> LineReader::finish_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!is_valid_utf8(line)) return fail(StdinError{"the line is not valid UTF-8"});
  return std::optional<std::string_view>{line};
}

Result<std::optional<std::string_view>, StdinError> LineReader::next_line() {
  // The storage of a long line is not kept for the life of the process.
  constexpr size_t kKeptLineBytes = 256 * 1024;
  long_line_.clear();
  if (long_line_.capacity() > kKeptLineBytes) std::string().swap(long_line_);
  bool have_bytes = false;
  // Each turn consumes buffered bytes or reads more; a read of 0 ends it.
  for (;;) {
    if (begin_ == end_) {
      if (at_end_) break;
      StdinError error;
      if (!fill(error)) return fail(std::move(error));
      continue;
    }
    const char* start = buffer_.data() + begin_;
    const size_t available = end_ - begin_;
    const void* newline = std::memchr(start, '\n', available);
    const size_t take = newline ? static_cast<size_t>(static_cast<const char*>(newline) - start) : available;
    if (newline && !have_bytes) {
      begin_ += take + 1;
      return finish_line(std::string_view(start, take));
    }
    long_line_.append(start, take);
    have_bytes = true;
    if (newline) {
      begin_ += take + 1;
      break;
    }
    begin_ = end_;
  }
  if (!have_bytes) return std::optional<std::string_view>{};
  return finish_line(long_line_);
}

// ---- Output ------------------------------------------------------------------

namespace {

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Takes a mutex that is held only for a few instructions at a time (the
// queue's, the writer's): a thread that finds it taken tries again for a
// short while before it sleeps, as sleeping and being woken cost far more
// than the wait.
std::unique_lock<std::mutex> lock_briefly(std::mutex& mutex) {
  constexpr int kTries = 64;
  for (int i = 0; i < kTries; ++i) {
    if (mutex.try_lock()) return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
    cpu_relax();
  }
  return std::unique_lock<std::mutex>(mutex);
}

}  // namespace

OutputWriter::OutputWriter(int fd) : fd_(fd) {
  pending_.reserve(kIoBufferSize);
  writing_bytes_.reserve(kIoBufferSize);
}

bool OutputWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool OutputWriter::write_line(std::string_view line, Delivery delivery) {
  return append_and_write(line, delivery, /*last=*/false);
}

bool OutputWriter::write_last_line(std::string_view line) {
  return append_and_write(line, Delivery::Confirm, /*last=*/true);
}

size_t OutputWriter::held_bytes() {
  std::lock_guard lock(mutex_);
  return pending_.capacity() + writing_bytes_.capacity();
}

bool OutputWriter::append_and_write(std::string_view line, Delivery delivery, bool last) {
  // A large line is written from the caller's storage rather than copied
  // into the shared buffer: an answer costs its line once.
  constexpr size_t kDirectLineBytes = 1 << 20;
  if (line.size() >= kDirectLineBytes) return write_directly(line, last);
  std::unique_lock lock = lock_briefly(mutex_);
  if (failed_from_ != 0 || closed_) return false;
  // Room first, so a line that does not fit (out of memory) leaves nothing
  // half appended behind.
  pending_.reserve(pending_.size() + line.size() + 1);
  pending_.append(line);
  pending_.push_back('\n');
  closed_ = last;
  const uint64_t mine = ++appended_;
  // Each turn either sees the line written, leaves it to a writer that
  // drains everything, waits for the write under way, or writes.
  for (;;) {
    if (written_ >= mine) return failed_from_ == 0 || mine < failed_from_;
    if (writing_) {
      if (delivery == Delivery::HandOver && writer_drains_) return true;
      ++waiters_;
      written_changed_.wait(lock);
      --waiters_;
      continue;
    }
    write_pending(lock, mine, delivery == Delivery::HandOver);
  }
}

// Waits until no write is under way, then writes the lines appended before
// this one and this one itself, in order. Lines appended meanwhile wait for
// their writers, which are woken when this write ends.
bool OutputWriter::write_directly(std::string_view line, bool last) {
  std::unique_lock lock(mutex_);
  while (writing_ && failed_from_ == 0) {
    ++waiters_;
    written_changed_.wait(lock);
    --waiters_;
  }
  if (failed_from_ != 0 || closed_) return false;
  closed_ = last;
  const uint64_t mine = ++appended_;
  writing_ = true;
  writer_drains_ = false;
  std::swap(pending_, writing_bytes_);
  lock.unlock();
  const bool ok = write_all(writing_bytes_) && write_all(line) && write_all("\n");
  writing_bytes_.clear();
  give_back_large(writing_bytes_);
  lock.lock();
  record_write(ok, mine);
  writing_ = false;
  if (waiters_ > 0) written_changed_.notify_all();
  return failed_from_ == 0 || mine < failed_from_;
}

// Under the lock, after a write of every line through `last`.
void OutputWriter::record_write(bool ok, uint64_t last) {
  if (!ok && failed_from_ == 0) failed_from_ = written_ + 1;
  written_ = last;
  if (failed_from_ != 0) {
    pending_.clear();  // the stream does not come back
    written_ = appended_;
  }
  if (waiters_ > 0) written_changed_.notify_all();
}

// A buffer grown for a large answer is freed once written instead of being
// kept at its largest size for the life of the process.
void OutputWriter::give_back_large(std::string& buffer) {
  constexpr size_t kKeptBytes = 256 * 1024;
  if (buffer.capacity() > kKeptBytes) std::string().swap(buffer);
}

// Writes pending lines in turns until line `through` is written; a writer
// that drains (a worker) goes on until nothing is pending, so lines handed
// over to it are never stranded. A Confirm caller (the reader) stops after
// its own line and leaves the rest to the threads waiting on theirs.
void OutputWriter::write_pending(std::unique_lock<std::mutex>& lock, uint64_t through, bool drain) {
  writing_ = true;
  writer_drains_ = drain;
  while (!pending_.empty() && (writer_drains_ || written_ < through)) {
    std::swap(pending_, writing_bytes_);
    const uint64_t last = appended_;
    lock.unlock();
    const bool ok = write_all(writing_bytes_);
    writing_bytes_.clear();
    give_back_large(writing_bytes_);
    lock = lock_briefly(mutex_);
    record_write(ok, last);
  }
  writing_ = false;
  writer_drains_ = false;
  if (pending_.empty()) give_back_large(pending_);
  if (waiters_ > 0) written_changed_.notify_all();
}

bool write_response(OutputWriter& writer, const Response& response, Delivery delivery) {
  // Encoding happens outside the writer's lock; only the bytes go under it.
  return writer.write_line(encode_response(response), delivery);
}

bool write_last_response(OutputWriter& writer, const Response& response) {
  return writer.write_last_line(encode_response(response));
}

size_t pool_size(unsigned hardware_threads) {
  if (hardware_threads == 0) return 4;
  return std::clamp<size_t>(hardware_threads, 2, 8);
}

unsigned available_processors() {
#ifdef __linux__
  // The set grows until it holds every processor the system numbers.
  for (int count = 1024; count <= 1 << 16; count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) break;
    const size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    const int got = sched_getaffinity(0, size, set);
    const int error = errno;
    const int processors = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (got == 0 && processors > 0) return static_cast<unsigned>(processors);
    if (got != 0 && error != EINVAL) break;
  }
#endif
  return std::thread::hardware_concurrency();
}

ServiceOptions default_service_options() {
  return ServiceOptions{pool_size(available_processors()), run_command, encode_response};
}

// ---- Worker pool -------------------------------------------------------------

namespace {

// Where an accepted request stands: in flight from the moment it is queued
// until its worker has its answer (or a cancel took it out of the queue).
enum class Stage : uint8_t { InFlight, Answered };

// One accepted request and its cancel flag. The reader makes it, and frees
// it or uses it again for a later request once its worker hands it back; a
// worker only borrows it. So the request's storage is allocated and freed by
// the reader alone, and the cancel flag lives as long as anyone may look at
// it.
struct WorkItem {
  Request request;
  size_t line_bytes = 0;  // of the request line
  CancelFlag cancel{false};
  std::atomic<Stage> stage{Stage::InFlight};
  WorkItem* next_returned = nullptr;  // in the list of items handed back
  // The reader's own.
  uint64_t id_hash = 0;  // the request id's hash
  size_t slot = 0;       // its place among the items the reader holds
};

// The newest in-flight item of each request id, for the reader alone. Open
// addressing with linear probing over (hash, item) slots: a lookup reads one
// array, and an item's id only where the hashes agree; an entry costs no
// allocation of its own. At most half the slots are used.
class InFlightTable {
 public:
  static uint64_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

  WorkItem* find(std::string_view id, uint64_t hash) const {
    const size_t at = slot_of(id, hash);
    return at == kNone ? nullptr : slots_[at].item;
  }

  // Makes `item` its id's entry, in place of an older item with that id.
  void put(WorkItem* item) {
    if ((used_ + 1) * 2 > slots_.size()) resize(std::max<size_t>(kFewestSlots, slots_.size() * 2));
    const size_t mask = slots_.size() - 1;
    for (size_t i = item->id_hash & mask, n = 0; n < slots_.size(); i = (i + 1) & mask, ++n) {
      Slot& slot = slots_[i];
      if (slot.item == nullptr) {
        slot = Slot{item->id_hash, item};
        ++used_;
        return;
      }
      if (slot.hash == item->id_hash && slot.item->request.request_id == item->request.request_id) {
        slot.item = item;
        return;
      }
    }
  }

  void erase(std::string_view id, uint64_t hash) {
    const size_t at = slot_of(id, hash);
    if (at != kNone) remove_at(at);
  }

  // Removes the entry of `item` if it still is its id's entry.
  void erase_item(const WorkItem* item) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    for (size_t i = item->id_hash & mask, n = 0; n < slots_.size(); i = (i + 1) & mask, ++n) {
      if (slots_[i].item == nullptr) return;
      if (slots_[i].item == item) return remove_at(i);
    }
  }

  // After a burst the table is made small again rather than kept at its
  // largest for the life of the process.
  void shrink_if_sparse() {
    if (slots_.size() > kFewestSlots && used_ * 8 < slots_.size()) {
      resize(std::max<size_t>(kFewestSlots, std::bit_ceil(std::max<size_t>(used_, 1) * 4)));
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    WorkItem* item = nullptr;  // nullptr: free
  };
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kFewestSlots = 256;

  size_t slot_of(std::string_view id, uint64_t hash) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask, n = 0; n < slots_.size(); i = (i + 1) & mask, ++n) {
      const Slot& slot = slots_[i];
      if (slot.item == nullptr) return kNone;
      if (slot.hash == hash && slot.item->request.request_id == id) return i;
    }
    return kNone;
  }

  // Closes the gap at `at` by moving back the entries after it that may sit
  // there, so every entry stays reachable from its home slot.
  void remove_at(size_t at) {
    const size_t mask = slots_.size() - 1;
    size_t hole = at;
    for (size_t j = (at + 1) & mask, n = 0; slots_[j].item != nullptr && n < slots_.size(); j = (j + 1) & mask, ++n) {
      const size_t home = slots_[j].hash & mask;
      if (((j - home) & mask) >= ((j - hole) & mask)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{};
    --used_;
  }

  void resize(size_t count) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(count));
    used_ = 0;
    for (const Slot& slot : old) {
      if (slot.item != nullptr) put(slot.item);
    }
  }

  std::vector<Slot> slots_;  // a power of two in size, or empty
  size_t used_ = 0;
};

// The first-in first-out queue of items waiting for a worker: a ring of
// pointers, so that queuing and taking allocate nothing while it has room.
class ItemQueue {
 public:
  bool empty() const { return count_ == 0; }

  void push_back(WorkItem* item) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) % slots_.size()] = item;
    ++count_;
  }

  WorkItem* pop_front() {
    WorkItem* item = slots_[head_];
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return item;
  }

  // Takes out the first item with this request id, the others keeping their
  // order; nullptr when none waits.
  WorkItem* remove_first(std::string_view request_id) {
    for (size_t i = 0; i < count_; ++i) {
      WorkItem* item = slots_[(head_ + i) % slots_.size()];
      if (item->request.request_id != request_id) continue;
      for (size_t j = i; j + 1 < count_; ++j) {
        slots_[(head_ + j) % slots_.size()] = slots_[(head_ + j + 1) % slots_.size()];
      }
      --count_;
      return item;
    }
    return nullptr;
  }

  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  void grow() {
    std::vector<WorkItem*> larger(std::max<size_t>(64, slots_.size() * 2));
    for (size_t i = 0; i < count_; ++i) larger[i] = slots_[(head_ + i) % slots_.size()];
    slots_ = std::move(larger);
    head_ = 0;
  }

  std::vector<WorkItem*> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

// The queue, under the pool mutex.
struct QueueState {
  ItemQueue queue;
  bool stopping = false;
};

enum class CancelTarget { Unknown, Queued, Running };

Response internal_failure(std::string request_id, std::string_view what) {
  return failure(std::move(request_id), kInternalError,
                 "Internal error while handling the request: " + std::string(what));
}

// The reader's side (blank_request, accept_blank, queue_pending, cancel,
// stop) runs on the reader thread alone, and so does everything about the
// items it owns and the in-flight table; the one lock it shares with the
// workers is the pool mutex over the queue. A worker marks its item answered
// and hands it back through atomics, without a lock. Pool mutex and writer
// mutex are never held together.
class WorkerPool {
 public:
  WorkerPool(size_t workers, CommandRunner runner, ResponseEncoder encoder, OutputWriter& writer)
      : runner_(std::move(runner)), encoder_(std::move(encoder)), writer_(writer) {
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i) start_worker(i);
  }
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t started() const { return threads_.size(); }

  // The record the next request line is decoded into: one that served an
  // earlier request, with the storage of its strings, or a new one.
  Request& blank_request() {
    if (!blank_ && !spares_.empty()) {
      blank_ = std::move(spares_.back());
      spares_.pop_back();
    }
    if (!blank_) blank_ = std::make_unique<WorkItem>();
    return blank_->request;
  }

  // Takes the request in blank_request() in: it is in flight from now on,
  // and waits with the others accepted since the last queue_pending. A newer
  // request with the same id takes over the id's entry.
  void accept_blank(size_t line_bytes) {
    WorkItem* item = blank_.get();
    item->line_bytes = line_bytes;
    item->cancel.store(false, std::memory_order_relaxed);
    item->stage.store(Stage::InFlight, std::memory_order_relaxed);
    item->next_returned = nullptr;
    item->id_hash = InFlightTable::hash_of(item->request.request_id);
    item->slot = items_.size();
    items_.push_back(std::move(blank_));
    in_flight_.put(item);
    pending_.push_back(item);
    if (pending_.size() >= kMaxBatch) queue_pending();
  }

  // Queues what was accepted, in its order, under one lock, and lets as
  // many workers go as there are new items (no more than wait).
  void queue_pending() {
    if (pending_.empty()) return;
    {
      const auto lock = lock_briefly(mutex_);
      for (WorkItem* item : pending_) state_.queue.push_back(item);
    }
    queued_.release(static_cast<std::ptrdiff_t>(pending_.size()));
    pending_.clear();
    free_returned();
  }

  CancelTarget cancel(const std::string& target) {
    queue_pending();
    const uint64_t hash = InFlightTable::hash_of(target);
    WorkItem* entry = in_flight_.find(target, hash);
    if (entry == nullptr) return CancelTarget::Unknown;
    WorkItem& newest = *entry;
    if (newest.stage.load(std::memory_order_acquire) != Stage::InFlight) {
      in_flight_.erase(target, hash);  // answered already
      return CancelTarget::Unknown;
    }
    request_cancel(newest.cancel);
    WorkItem* queued = nullptr;
    {
      std::lock_guard lock(mutex_);
      queued = state_.queue.remove_first(target);
    }
    if (queued == nullptr) return CancelTarget::Running;
    // No worker ever saw it; the reader answers it.
    in_flight_.erase(target, hash);
    free_item(queued);
    return CancelTarget::Queued;
  }

  // Cancels everything, drops the queue and the answers still to come, and
  // waits for running work to return.
  void stop() {
    discard_responses_.store(true);
    for (auto& item : items_) request_cancel(item->cancel);
    {
      std::lock_guard lock(mutex_);
      state_.stopping = true;
      state_.queue.clear();
    }
    // Every worker wakes at least once more and ends.
    queued_.release(static_cast<std::ptrdiff_t>(threads_.size()));
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  static constexpr size_t kMaxBatch = 64;

  // A worker done with an item hands it back through a list it pushes onto;
  // the reader takes the whole list at once, so neither waits for the other.
  void hand_back(WorkItem* item) {
    item->next_returned = returned_.load(std::memory_order_relaxed);
    while (!returned_.compare_exchange_weak(item->next_returned, item, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
  }

  void free_returned() {
    if (returned_.load(std::memory_order_relaxed) == nullptr) return;
    WorkItem* item = returned_.exchange(nullptr, std::memory_order_acquire);
    while (item != nullptr) {
      WorkItem* next = item->next_returned;
      in_flight_.erase_item(item);
      free_item(item);
      item = next;
    }
    in_flight_.shrink_if_sparse();
  }

  // The last item takes the freed one's place among those held. A few
  // records of small requests are kept to be used again: a request then
  // costs no allocation of its own.
  void free_item(WorkItem* item) {
    constexpr size_t kMostSpares = 256;
    constexpr size_t kLargestSpareLine = 4096;
    const size_t slot = item->slot;
    std::unique_ptr<WorkItem> owned = std::move(items_[slot]);
    if (slot + 1 != items_.size()) {
      items_[slot] = std::move(items_.back());
      items_[slot]->slot = slot;
    }
    items_.pop_back();
    if (spares_.size() < kMostSpares && owned->line_bytes < kLargestSpareLine) spares_.push_back(std::move(owned));
  }

  void start_worker(size_t index) {
    const std::string name = "parse-worker-" + std::to_string(index);
    try {
      threads_.emplace_back([this, name] {
#ifdef __APPLE__
        pthread_setname_np(name.c_str());  // macOS names only the calling thread
#endif
        worker_loop();
      });
    } catch (const std::system_error&) {
      return;  // the pool runs with the workers that started
    }
#ifndef __APPLE__
    // Named from here, so every name is set before the first request is read.
    pthread_setname_np(threads_.back().native_handle(), name.c_str());
#endif
#ifdef __linux__
    // A worker woken for new work does not preempt the thread that is
    // running: above all not the reader, which queues that work. Its share
    // of the processor stays the same.
    sched_param batch{};
    (void)pthread_setschedparam(threads_.back().native_handle(), SCHED_BATCH, &batch);
#endif
  }

  // Each count of `queued_` stands for an item queued (or the stop): a
  // count whose item a cancel took out finds the queue empty and waits again.
  WorkItem* take() {
    for (;;) {
      queued_.acquire();
      const auto lock = lock_briefly(mutex_);
      if (!state_.queue.empty()) return state_.queue.pop_front();
      if (state_.stopping) return nullptr;
    }
  }

  Response answer(const WorkItem& item) {
    const std::string& id = item.request.request_id;
    if (is_cancelled(item.cancel)) return cancelled_failure(id);
    CommandOutcome outcome;
    // A fault inside a command ends that request with an answer, not the
    // process or the worker: the host would otherwise wait forever.
    try {
      outcome = runner_(item.request.command, item.cancel);
    } catch (const std::exception& error) {
      return internal_failure(id, error.what());
    } catch (...) {
      return internal_failure(id, "unknown exception");
    }
    if (!outcome) return cancelled_failure(id);
    if (!outcome->ok()) return outcome->error().to_response(id);
    return success(id, std::move(*outcome).value());
  }

  // The answer's line. When it cannot be made (out of memory while encoding
  // a huge text, say), a short error answer takes its place: every request
  // gets exactly one line.
  std::string answer_line(const WorkItem& item) {
    try {
      return encoder_(answer(item));
    } catch (const std::exception& error) {
      return stand_in_line(item.request.request_id, "the answer could not be encoded", error.what());
    } catch (...) {
      return stand_in_line(item.request.request_id, "the answer could not be encoded", "unknown exception");
    }
  }

  // Empty when even the short answer cannot be made.
  static std::string stand_in_line(const std::string& request_id, std::string_view what, std::string_view why) {
    try {
      return encode_response(internal_failure(request_id, std::string(what) + " (" + std::string(why) + ")"));
    } catch (...) {
      return std::string();
    }
  }

  // False when the stream is gone.
  bool deliver(const std::string& request_id, std::string line) {
    if (line.empty()) return true;
    try {
      // A worker need not wait for its line: a failed write shows at its next one.
      return writer_.write_line(line, Delivery::HandOver);
    } catch (const std::exception& error) {
      line = std::string();  // no room for it in the writer's buffer
      std::string stand_in = stand_in_line(request_id, "the answer could not be written", error.what());
      try {
        return stand_in.empty() || writer_.write_line(stand_in, Delivery::HandOver);
      } catch (...) {
        return true;
      }
    }
  }

  // The reader takes an item back only when it next queues work; the
  // storage of a large request (a long text to tokenize) is given back by
  // its worker as soon as it is done with it. The reader never looks at the
  // command once it is queued.
  static void release_large_command(WorkItem& item) {
    constexpr size_t kLargeLineBytes = 64 * 1024;
    if (item.line_bytes >= kLargeLineBytes) item.request.command = Shutdown{};
  }

  // A worker that ends abnormally leaves its item in flight: it is never
  // answered, and stays cancellable as the request it was.
  void worker_loop() {
    try {
      for (;;) {
        WorkItem* item = take();
        if (item == nullptr) return;
        std::string line = answer_line(*item);
        release_large_command(*item);
        // No longer in flight: a cancel from now on finds nothing.
        item->stage.store(Stage::Answered, std::memory_order_release);
        // Set by stop() before it cancels what runs: an answer finished
        // after that is dropped.
        const bool wanted = !discard_responses_.load();
        const bool written = !wanted || deliver(item->request.request_id, std::move(line));
        hand_back(item);  // not to be touched from here on
        if (!written) return;
      }
    } catch (...) {
      // Only this worker ends; the others go on.
    }
  }

  CommandRunner runner_;
  ResponseEncoder encoder_;
  OutputWriter& writer_;
  std::mutex mutex_;
  // Idle workers wait here rather than on a condition variable, whose
  // signal can itself wait for earlier waiters to leave.
  std::counting_semaphore<> queued_{0};
  QueueState state_;
  std::atomic<bool> discard_responses_{false};
  std::vector<std::thread> threads_;
  std::atomic<WorkItem*> returned_{nullptr};  // items handed back, newest first
  // The reader's own: every item not yet freed, the newest item of each id,
  // the items accepted but not yet queued, the record the next line is
  // decoded into, and records to use again.
  std::vector<std::unique_ptr<WorkItem>> items_;
  InFlightTable in_flight_;
  std::vector<WorkItem*> pending_;
  std::unique_ptr<WorkItem> blank_;
  std::vector<std::unique_ptr<WorkItem>> spares_;
};

// ---- Reader ------------------------------------------------------------------

// Work requests are queued in batches: every complete line already read is
// decoded first, and the batch is queued before the reader waits for more
// input or handles a cancel, so no one can tell the difference from queuing
// one by one, and the pool lock is taken once per batch instead of once per
// line.
class Reader {
 public:
  Reader(WorkerPool& pool, OutputWriter& writer) : pool_(pool), writer_(writer) {}

  // False when the loop must end.
  bool handle(std::string_view line) {
    Request& request = pool_.blank_request();
    auto decoded = decode_request_into(line, request);
    if (!decoded.ok()) return write_response(writer_, decoded.error().to_response(""));
    if (request.version != 1) return write_response(writer_, unsupported_version_failure(request.request_id));
    if (auto* cancel = std::get_if<Cancel>(&request.command)) return handle_cancel(request.request_id, *cancel);
    if (std::holds_alternative<Shutdown>(request.command)) {
      // Answers still finishing are dropped rather than written after it.
      (void)write_last_response(writer_, success(request.request_id, shutdown_result_json()));
      return false;
    }
    if (pool_.started() == 0) return write_response(writer_, no_worker_failure(request.request_id));
    pool_.accept_blank(line.size());
    return true;
  }

  void queue_pending() { pool_.queue_pending(); }

 private:
  bool handle_cancel(const std::string& request_id, const Cancel& cancel) {
    const CancelTarget target = pool_.cancel(cancel.target_request_id);
    if (target == CancelTarget::Queued) (void)write_response(writer_, cancelled_failure(cancel.target_request_id));
    return write_response(writer_, success(request_id, cancel_result_json(target != CancelTarget::Unknown)));
  }

  // Without a single worker nothing queued would ever be answered; each
  // request is told so instead.
  static Response no_worker_failure(std::string request_id) {
    return failure(std::move(request_id), kInternalError, "No worker thread could be started.");
  }

  WorkerPool& pool_;
  OutputWriter& writer_;
};

}  // namespace

int run_service(int in_fd, int out_fd, const ServiceOptions& options) {
  // ICU's data is set up once here, before any worker runs, rather than on
  // the workers' first concurrent use of it.
  prepare_tokenizer();
  OutputWriter writer(out_fd);
  WorkerPool pool(options.workers, options.runner, options.encoder, writer);
  Reader reader(pool, writer);
  LineReader input(in_fd);
  for (;;) {
    auto line = input.next_line();
    if (!line.ok()) {
      (void)write_last_response(writer, failure("", kStdinError, line.error().message()));
      break;
    }
    if (!line.value()) break;
    if (!reader.handle(*line.value())) break;
    if (!input.has_buffered_line()) reader.queue_pending();
  }
  pool.stop();
  return 0;
}

}  // namespace tessel
