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

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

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
  if (eof_ && !pending_.empty()) lines.push_back(std::exchange(pending_, {}));
  return lines;
}

Subprocess Subprocess::start(const std::string& program, const std::vector<std::string>& args) {
  // Writes to a child that has exited must fail, not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  Subprocess child;
  int to_child[2];
  int from_child[2];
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
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    ::close(to_child[1]);
    ::close(from_child[0]);
    return child;
  }
  child.pid_ = pid;
  child.in_fd_ = to_child[1];
  child.out_ = FdLineReader(from_child[0]);
  return child;
}

Subprocess Subprocess::start_extractd() { return start(extractd_path()); }

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), in_fd_(std::exchange(other.in_fd_, -1)), out_(std::move(other.out_)) {}

Subprocess::~Subprocess() {
  close_fd(in_fd_);
  out_.close();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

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

std::optional<int> Subprocess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return std::nullopt;
    }
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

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
    std::string id = key.is_string() ? key.get<std::string>() : key.dump();
    answers[std::move(id)] = std::move(answer);
  }
  return answers;
}

}  // namespace tessel::test
