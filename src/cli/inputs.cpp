/*
 * Builds the ordered file list of a run from named files, folders and path lists. Strictness
 * differs by source: a named path that cannot be examined ends the run, a listed one is kept with
 * size 0, and files found in a folder are filtered by type. Arguments keep their order and repeats
 * are not removed, so a file named twice is extracted twice.
 */
#include "cli/inputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "extract/dispatch.hpp"
#include "commands/scan_dir.hpp"

namespace tessel::cli {
namespace {

Result<std::string, std::string> read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  // Ends at end of input; the list is the caller's own, held whole.
  for (;;) {
    // Blocks until input or its end comes and does not look at the cancel flag.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string(std::strerror(errno)));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

std::string ext_for(const CliOptions& options, const std::string& path) {
  // The option overrides the name of each file, walked ones included.
  return options.ext ? *options.ext : document_extension(path);
}

uint64_t size_of(const std::string& path) {
  struct stat info {};
  // Anything but a regular file counts as 0, as does a failed stat; the size feeds the progress
  // figures, so that is no error here.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<uint64_t>(info.st_size);
}

// False when cancelled.
bool add_walk(const CliOptions& options, const std::string& root, Inputs& inputs, const CancelFlag& cancel) {
  std::optional<ScanDirResult> scan = scan_dir(root, options.max_depth, options.max_files, cancel);
  if (!scan) return false;
  for (ScannedFile& file : scan->files) {
    // Taken before the path is moved from. With an extension given in the options, the filter
    // below sees that same value for each file, so it passes or drops the whole folder.
    std::string ext = ext_for(options, file.path);
    // The walk lists every type the host indexes (pdf, txt, ...); a folder is
    // asked for its documents, so the types no reader serves are passed over
    // rather than reported as failures.
    if (!serves_extension(ext)) continue;
    inputs.files.push_back(InputFile{std::move(file.path), std::move(ext), file.size_bytes});
  }
  // A note and not an error: the files found so far are still processed.
  if (scan->truncated) inputs.notes.push_back(root + ": the folder walk was cut short; some documents were not listed");
  return true;
}

}  // namespace

std::vector<std::string> split_path_list(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    const size_t end = list.find('\n');
    // Without a newline, end is npos and the rest of the list is the last line. "a\r\nb\n\nc"
    // gives a, b and c.
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    // One carriage return is dropped; other spaces stay, since they may belong to the name.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) paths.emplace_back(line);
  }
  return paths;
}

Result<std::optional<Inputs>, UsageError> gather_inputs(const CliOptions& options, int list_fd,
                                                        const CancelFlag& cancel) {
  Inputs inputs;
  for (const std::string& input : options.inputs) {
    // An empty optional means cancelled, as distinct from Inputs that hold no files.
    if (is_cancelled(cancel)) return std::optional<Inputs>();
    if (input == "-") {
      auto list = read_all(list_fd);
      if (!list.ok()) return fail(UsageError{"cannot read the list of paths: " + list.error()});
      for (std::string& path : split_path_list(list.value())) {
        // Extension and size are worked out first, because the path is moved into the entry below.
        std::string ext = ext_for(options, path);
        const uint64_t size = size_of(path);
        inputs.files.push_back(InputFile{std::move(path), std::move(ext), size});
      }
      continue;
    }
    struct stat info {};
    // stat follows symbolic links, so a link to a folder is walked as a folder.
    if (::stat(input.c_str(), &info) != 0) return fail(UsageError{input + ": " + std::strerror(errno)});
    if (S_ISDIR(info.st_mode)) {
      if (options.thumbnail) return fail(UsageError{"--thumbnail takes a FILE, not a folder"});
      if (!add_walk(options, input, inputs, cancel)) return std::optional<Inputs>();
      continue;
    }
    // A pipe or device is accepted too, with its size unknown.
    const uint64_t size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
    inputs.files.push_back(InputFile{input, ext_for(options, input), size});
  }
  return std::optional<Inputs>(std::move(inputs));
}

}  // namespace tessel::cli
