#pragma once
// The request loop of tessel-extractd: one reader thread decodes request
// lines and answers "cancel" and "shutdown" itself; a fixed pool of workers
// runs everything else. Every answer goes through one locked, buffered writer
// so lines never interleave.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cancel.hpp"
#include "commands/commands.hpp"
#include "protocol.hpp"
#include "result.hpp"

namespace tessel {

inline constexpr size_t kIoBufferSize = 8192;

// A failed read of the request stream; the text names the cause.
struct StdinError {
  std::string text;
  // "Unable to read sidecar request: {text}"
  std::string message() const;
};

// Lines of a byte stream, read through a fixed buffer. A line has no length
// limit; it ends at "\n", and the "\n" and a "\r" right before it are not
// part of it. A line that is not valid UTF-8 is a read error.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line, or nothing at end of input. The view stays valid until
  // the next call: a line that lies whole in the buffer is not copied.
  Result<std::optional<std::string_view>, StdinError> next_line();
  // Whether the next line is already complete in the buffer, so reading it
  // will not wait for input.
  bool has_buffered_line() const;

 private:
  bool fill(StdinError& error);
  static Result<std::optional<std::string_view>, StdinError> finish_line(std::string_view line);

  int fd_;
  std::array<char, kIoBufferSize> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;
  std::string long_line_;  // a line that spans more than one read
};

// How a caller of OutputWriter::write_line wants to learn the outcome.
enum class Delivery {
  Confirm,   // return once the line is written, with the outcome
  HandOver,  // may return as soon as a write under way will carry the line
};

// The shared answer stream. Every line is written whole, never interleaved
// with another, and flushed at once: a thread that finds no write under way
// writes its line itself; lines that come while a write is under way go out
// together in the next write(2). Under load this makes a few large writes
// instead of a queue of threads taking turns at one write per line. Once a
// write fails, every later line fails too.
class OutputWriter {
 public:
  explicit OutputWriter(int fd);
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Writes `line` and "\n"; false when the stream can no longer be written
  // (bytes already passed on are not taken back) or was closed.
  bool write_line(std::string_view line, Delivery delivery = Delivery::Confirm);
  // Writes `line` as the stream's last: lines handed in after it are
  // dropped (write_line gives false), never written after it.
  bool write_last_line(std::string_view line);

  // Bytes of buffer the writer holds while idle, for tests.
  size_t held_bytes();

 private:
  bool write_all(std::string_view bytes);
  bool append_and_write(std::string_view line, Delivery delivery, bool last);
  bool write_directly(std::string_view line, bool last);
  void record_write(bool ok, uint64_t last);
  void write_pending(std::unique_lock<std::mutex>& lock, uint64_t through, bool drain);
  static void give_back_large(std::string& buffer);

  std::mutex mutex_;
  std::condition_variable written_changed_;
  int fd_;
  std::string pending_;        // complete lines for the next write
  std::string writing_bytes_;  // the bytes of the write under way
  bool writing_ = false;
  bool writer_drains_ = false;  // the write under way goes on until nothing is pending
  bool closed_ = false;         // the last line was handed in
  uint64_t appended_ = 0;     // lines handed in so far
  uint64_t written_ = 0;      // lines whose write has ended
  uint64_t failed_from_ = 0;  // first line of the first failed write; 0 while none failed
  size_t waiters_ = 0;        // Confirm callers waiting for a write under way
};

bool write_response(OutputWriter& writer, const Response& response, Delivery delivery = Delivery::Confirm);
// The same as the stream's last line.
bool write_last_response(OutputWriter& writer, const Response& response);

using CommandRunner = std::function<CommandOutcome(const Command&, const CancelFlag&)>;

// Workers for a machine that runs `hardware_threads` threads at once
// (0 when it cannot tell).
size_t pool_size(unsigned hardware_threads);

// The processors this thread may run on: the CPU affinity mask where the
// system has one (as `taskset` sets it), else all online; 0 when unknown.
unsigned available_processors();

// Turns a response into its line; a seam for tests, encode_response otherwise.
using ResponseEncoder = std::function<std::string(Response)>;

struct ServiceOptions {
  size_t workers = 4;
  CommandRunner runner = run_command;
  ResponseEncoder encoder = encode_response;
};

// Pool size from the machine, the real work functions.
ServiceOptions default_service_options();

// Serves requests from `in_fd` until end of input, a read error, "shutdown"
// or an answer that can no longer be written; waits for running work to
// return and gives the exit status (always 0).
int run_service(int in_fd, int out_fd, const ServiceOptions& options);

}  // namespace tessel
