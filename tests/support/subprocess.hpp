#pragma once
// A child program driven over pipes, the way the host drives tessel-extractd:
// lines go to its stdin, answer lines come back from its stdout. Its stderr
// is the test's own, so sanitizer reports show up in the test log, unless
// the test asks for it (run_program does). A child starts with Ctrl-C's
// default effect even where the test runs with SIGINT ignored.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test {

using namespace std::chrono_literals;

// Lines read from a descriptor with a deadline. Owns the descriptor.
class FdLineReader {
 public:
  explicit FdLineReader(int fd = -1) : fd_(fd) {}
  FdLineReader(FdLineReader&& other) noexcept;
  FdLineReader& operator=(FdLineReader&& other) noexcept;
  FdLineReader(const FdLineReader&) = delete;
  FdLineReader& operator=(const FdLineReader&) = delete;
  ~FdLineReader();

  // The next line without its "\n"; nothing on timeout or at end of stream
  // (then eof() tells which).
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s);
  // Every remaining line until end of stream; stops early at the timeout.
  std::vector<std::string> read_until_eof(std::chrono::milliseconds timeout = 10s);
  bool eof() const { return eof_; }
  int fd() const { return fd_; }
  void close();

 private:
  int fd_;
  std::string pending_;
  bool eof_ = false;
};

class Subprocess {
 public:
  // Starts `program` with `args` (argv[0] is the program itself). Fails the
  // calling test (and gives a process that is not running) when it cannot.
  static Subprocess start(const std::string& program, const std::vector<std::string>& args = {},
                          bool capture_stderr = false);
  // tessel-extractd as built next to the tests.
  static Subprocess start_extractd();

  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&&) = delete;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  // Kills and reaps the child if it still runs.
  ~Subprocess();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Writes `line` and "\n"; false when the child's stdin is closed.
  bool write_line(std::string_view line);
  // Writes bytes as they are.
  bool write_raw(std::string_view bytes);
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s) { return out_.read_line(timeout); }
  std::vector<std::string> read_until_eof(std::chrono::milliseconds timeout = 10s) {
    return out_.read_until_eof(timeout);
  }
  bool stdout_eof() const { return out_.eof(); }
  // For readers that take the child's stdout in bulk instead of by line;
  // only before read_line has buffered anything.
  int stdout_fd() const { return out_.fd(); }
  // -1 unless started with capture_stderr.
  int stderr_fd() const { return err_.fd(); }
  void close_stdin();
  // Closes our end of the child's stdout, so its writes fail.
  void close_stdout() { out_.close(); }
  // The exit status (128 + signal number when killed by a signal); nothing
  // when it has not exited within the timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);

 private:
  Subprocess() = default;

  pid_t pid_ = -1;
  int in_fd_ = -1;
  FdLineReader out_;
  FdLineReader err_;
};

// What a program run to its end gave.
struct ProgramRun {
  std::optional<int> status;  // nothing when it did not end in time (it is then killed)
  std::string out;
  std::string err;
};

// Runs `program` with `input` on its stdin (written whole, then closed:
// for programs that read their input before they write much) and collects
// stdout and stderr until it ends.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, std::string_view input = {},
                       std::chrono::milliseconds timeout = 60s);

// The next `count` answer lines of tessel-extractd, by their "requestId".
// Fails the calling test when a line does not come or is not JSON; the map
// then holds the answers read so far.
std::map<std::string, nlohmann::json> read_answers(Subprocess& child, size_t count,
                                                   std::chrono::milliseconds timeout = 10s);

}  // namespace tessel::test
