#pragma once
// The files of a run, in order: each FILE as given, each DIR walked with the
// "scan_dir" rules, each "-" read as a list of paths, one per line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cancel.hpp"
#include "cli/options.hpp"
#include "result.hpp"

namespace tessel::cli {

struct InputFile {
  std::string path;
  std::string ext;          // as the request's "ext"
  uint64_t size_bytes = 0;  // for the progress line; 0 when unknown
};

struct Inputs {
  std::vector<InputFile> files;
  // Lines for standard error: walks cut short by a limit.
  std::vector<std::string> notes;
};

// A FILE or DIR that cannot be looked at is a usage error; paths read from
// the list are not looked at here (a missing one is refused like any file
// that cannot be opened). Nothing when the flag is set during a walk.
Result<std::optional<Inputs>, UsageError> gather_inputs(const CliOptions& options, int list_fd,
                                                        const CancelFlag& cancel);

// The paths of a list, one per line ("\n", or "\r\n"); empty lines are
// skipped.
std::vector<std::string> split_path_list(std::string_view list);

}  // namespace tessel::cli
