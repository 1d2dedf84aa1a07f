// tessel-glyphs: one image on standard input, its recognised text as JSON on
// standard output.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app.hpp"

namespace {

// Points standard error at /dev/null while the image libraries and the
// engine run: they print warnings of their own, and the host reads standard
// error as our one-line verdict.
class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(STDERR_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_;
};

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessel::glyphs;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto input = read_all(STDIN_FILENO, kMaxInputBytes);
  RunOutcome outcome;
  if (!input) {
    outcome = {input.error().exit_status(), {}, input.error().message() + "\n"};
  } else {
    QuietStderr quiet;
    outcome = run_glyphs(args, input.value());
  }
  write_all(STDOUT_FILENO, outcome.out);
  write_all(STDERR_FILENO, outcome.err);
  return outcome.status;
}
