// tessel-extract: prints the text of documents as tessel-extractd extracts
// it, for people and scripts. Everything but the entry point is in src/cli/.
#include <csignal>

#include "cli/app.hpp"

int main(int argc, char** argv) {
  // Output into a closed pipe (`tessel-extract DIR | head`) ends the program
  // quietly, as for any filter, even when the caller ignored SIGPIPE.
  std::signal(SIGPIPE, SIG_DFL);
  return tessel::cli::run_cli(argc, argv);
}
