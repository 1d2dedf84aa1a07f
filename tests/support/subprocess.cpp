/*
 * Runs child programs with posix_spawn and talks to them over pipes. FdLineReader gathers whatever
 * read returns and cuts it into lines, while Subprocess holds the process id, the write end of
 * stdin and a reader each for stdout and stderr; -1 marks a process or descriptor that is gone.
 * Reads and exit waits keep to a steady-clock deadline, but writes block while the pipe is full.
 * run_program polls the raw descriptors itself and bypasses the line buffer, which read_answers
 * does use.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/paths.hpp"

extern char** environ;

namespace tessel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as no limit; a part of a millisecond is cut,
// so 0.4 ms left gives 0.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// Setting -1 makes a second close harmless: the old number may by then belong to another open
// file.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

FdLineReader::FdLineReader(FdLineReader&& other) noexcept
    : fd_(other.fd_), pending_(std::move(other.pending_)), eof_(other.eof_) {
  other.fd_ = -1;
}

FdLineReader& FdLineReader::operator=(FdLineReader&& other) noexcept {
  if (this == &other) return *this;
  close();
  fd_ = other.fd_;
  pending_ = std::move(other.pending_);
  eof_ = other.eof_;
  other.fd_ = -1;
  return *this;
}

FdLineReader::~FdLineReader() { close(); }

void FdLineReader::close() { close_fd(fd_); }

std::optional<std::string> FdLineReader::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Buffered text comes first, so lines already received are returned even at timeout 0 or after
    // end of stream: "a\nb" gives "a" and keeps "b".
    auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (eof_ || fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;  // timeout
    char buffer[65536];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A read error counts as end of stream too; the next round then leaves at the check above.
      eof_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::vector<std::string> FdLineReader::read_until_eof(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<std::string> lines;
  while (auto line = read_line(std::chrono::milliseconds(remaining_ms(deadline)))) lines.push_back(std::move(*line));
  // A last line without its newline is given only at end of stream; after a timeout it stays
  // buffered, as more of it may come.
  if (eof_ && !pending_.empty()) lines.push_back(std::exchange(pending_, {}));
  return lines;
}

Subprocess Subprocess::start(const std::string& program, const std::vector<std::string>& args, bool capture_stderr) {
  // Writes to a child that has exited must fail, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  Subprocess child;
  int to_child[2];
  int from_child[2];
  int err_from_child[2] = {-1, -1};
  if (capture_stderr && ::pipe2(err_from_child, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return child;
  }
  // Close-on-exec keeps the test's own pipe ends out of the child, which would otherwise hold its
  // stdin open itself and never see it end. The dup2 copies below lose the flag and survive.
  if (::pipe2(to_child, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return child;
  }
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    ::close(to_child[0]);
    ::close(to_child[1]);
    return child;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  if (capture_stderr) posix_spawn_file_actions_adddup2(&actions, err_from_child[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  // Only SIGINT is reset: the ignored SIGPIPE is inherited through exec.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // While the test keeps a write end open, reading that pipe cannot reach end of stream, so its
  // copies of the child's ends are closed even when the spawn failed.
  close_fd(err_from_child[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    ::close(to_child[1]);
    ::close(from_child[0]);
    close_fd(err_from_child[0]);
    return child;
  }
  child.pid_ = pid;
  child.in_fd_ = to_child[1];
  child.out_ = FdLineReader(from_child[0]);
  child.err_ = FdLineReader(err_from_child[0]);
  return child;
}

Subprocess Subprocess::start_extractd() { return start(extractd_path()); }

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_fd_(std::exchange(other.in_fd_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Subprocess::~Subprocess() {
  close_fd(in_fd_);
  out_.close();
  err_.close();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// A pipe may take only part of the bytes, so the rest is offered again until none is left. Empty
// input gives true even with stdin closed.
bool Subprocess::write_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    if (in_fd_ < 0) return false;
    ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Subprocess::write_line(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  return write_raw(bytes);
}

void Subprocess::close_stdin() { close_fd(in_fd_); }

// waitpid has no timeout, so it is asked about every millisecond, and at least once even at
// timeout 0.
std::optional<int> Subprocess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // The child is reaped and its number may be reused, so the destructor must not kill it; a
      // second call gives nothing.
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child killed by SIGKILL (9) gives 137.
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return std::nullopt;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args, std::string_view input,
                       std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  ProgramRun run;
  Subprocess child = Subprocess::start(program, args, /*capture_stderr=*/true);
  if (!child.running()) return run;
  // The result is not checked: a child may end without reading its input, and its output still
  // counts.
  child.write_raw(input);
  child.close_stdin();
  // Both streams at once: a child that fills one pipe while the test waits
  // on the other would never end.
  pollfd streams[2] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  while ((streams[0].fd >= 0 || streams[1].fd >= 0) && Clock::now() < deadline) {
    const int ready = ::poll(streams, 2, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(streams[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        streams[i].fd = -1;  // poll skips negative descriptors
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(n));
    }
  }
  run.status = child.wait_exit(std::chrono::milliseconds(remaining_ms(deadline)));
  if (!run.status) ADD_FAILURE() << program << " did not end in time";
  return run;
}

// The timeout holds for each line, so three answers at 10 s may take 30 s.
std::map<std::string, nlohmann::json> read_answers(Subprocess& child, size_t count,
                                                   std::chrono::milliseconds timeout) {
  std::map<std::string, nlohmann::json> answers;
  for (size_t i = 0; i < count; ++i) {
    const std::optional<std::string> line = child.read_line(timeout);
    if (!line) {
      ADD_FAILURE() << "answer " << i + 1 << " of " << count << " did not come";
      break;
    }
    nlohmann::json answer = nlohmann::json::parse(*line, nullptr, false);
    if (answer.is_discarded() || !answer.contains("requestId")) {
      ADD_FAILURE() << "not an answer: " << *line;
      break;
    }
    const nlohmann::json& key = answer["requestId"];
    // An id that is not a string is kept as its JSON text, so 7 is found under "7"; a repeated id
    // replaces the earlier answer.
    std::string id = key.is_string() ? key.get<std::string>() : key.dump();
    answers[std::move(id)] = std::move(answer);
  }
  return answers;
}

}  // namespace tessel::test
