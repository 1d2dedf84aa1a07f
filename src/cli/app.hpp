#pragma once
// tessel-extract: the sidecar's readers from the command line. Parses the
// options, gathers the files, runs them on N threads and prints each one's
// text or JSON record in input order, with a progress line on a terminal.

namespace tessel::cli {

struct Streams {
  int in = 0;   // the path list of "-"
  int out = 1;
  int err = 2;
};

// The exit status: 0 every file gave text, 1 some did not (or the output
// could not be written), 2 a usage error, 130 interrupted.
int run_cli(int argc, const char* const* argv, Streams streams = {});

}  // namespace tessel::cli
