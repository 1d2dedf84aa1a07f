// tessel-extractd: answers one JSON request per line on stdin, one JSON
// answer per line on stdout. Command-line arguments are ignored.
#include <csignal>

#include "service.hpp"

int main() {
  // A host that closed our stdout shows up as a failed write, which ends the
  // loop in order, instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  return tessel::run_service(0, 1, tessel::default_service_options());
}
