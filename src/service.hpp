#pragma once
// The request loop of tessel-extractd: one reader thread decodes request
// lines and answers "cancel" and "shutdown" itself; a fixed pool of workers
// runs everything else. Every answer goes through one locked, buffered writer
// so lines never interleave.

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cancel.hpp"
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

  // The next line, or nothing at end of input.
  Result<std::optional<std::string>, StdinError> next_line();

 private:
  bool fill(StdinError& error);

  int fd_;
  std::array<char, kIoBufferSize> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;
};

// The shared answer stream: each line is written and flushed whole under
// one lock.
class OutputWriter {
 public:
  explicit OutputWriter(int fd) : fd_(fd) {}
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Writes `line` and "\n"; false when the stream can no longer be written
  // (bytes already passed on are not taken back).
  bool write_line(std::string_view line);

 private:
  bool put(std::string_view bytes);
  bool flush();

  std::mutex mutex_;
  int fd_;
  std::array<char, kIoBufferSize> buffer_{};
  size_t used_ = 0;
};

bool write_response(OutputWriter& writer, const Response& response);

// What a worker's command gave: its result object, an error to report, or
// nothing when the request was cancelled.
using CommandOutcome = std::optional<Result<ResultJson, ProtocolError>>;
using CommandRunner = std::function<CommandOutcome(const Command&, const CancelFlag&)>;

// Runs a queued command through the work functions.
CommandOutcome run_command(const Command& command, const CancelFlag& cancel);

// Workers for a machine that runs `hardware_threads` threads at once
// (0 when it cannot tell).
size_t pool_size(unsigned hardware_threads);

struct ServiceOptions {
  size_t workers = 4;
  CommandRunner runner = run_command;
};

// Pool size from the machine, the real work functions.
ServiceOptions default_service_options();

// Serves requests from `in_fd` until end of input, a read error, "shutdown"
// or an answer that can no longer be written; waits for running work to
// return and gives the exit status (always 0).
int run_service(int in_fd, int out_fd, const ServiceOptions& options);

}  // namespace tessel
