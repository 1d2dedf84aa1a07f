#include "commands/scan_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "ascii.hpp"
#include "utf8.hpp"

namespace tessel {
namespace {

constexpr std::array<std::string_view, 28> kListedExtensions = {
    "md",   "mm",   "doc",  "odt",  "xls",  "csv",  "tsv",   "ods",    "ppt",      "pdf",
    "txt",  "htm",  "hwp",  "dio",  "docx", "xlsx", "xlsm",  "pptx",   "json",     "html",
    "hwpx", "epub", "vsdx", "xmind", "drawio", "markdown", "drawio.svg", "drawio.png",
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// What the name alone says; an "assets" folder also needs its marker looked up.
enum class NameVerdict { Visible, Hidden, AssetsFolder };

NameVerdict judge_name(std::string_view name, bool is_folder) {
  if (name.starts_with(".") || name.starts_with("~$")) return NameVerdict::Hidden;
  const std::string lower = unicode_lowercase(name);
  if (is_folder) {
    if (lower == "__macosx" || lower == "node_modules") return NameVerdict::Hidden;
    return lower == "assets" ? NameVerdict::AssetsFolder : NameVerdict::Visible;
  }
  if (lower == "thumbs.db" || lower == "desktop.ini") return NameVerdict::Hidden;
  return NameVerdict::Visible;
}

// Any kind of entry counts, a dangling link included.
bool entry_exists(int dir_fd, const std::string& relative) {
  struct stat st;
  return fstatat(dir_fd, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string marker_path(std::string_view folder_name) {
  std::string path(folder_name);
  path += '/';
  path += kAssetsMarker;
  return path;
}

// Joins with "/" unless the path already ends with one.
void append_name(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

double mtime_ms(const struct stat& st) {
#ifdef __APPLE__
  const struct timespec& t = st.st_mtimespec;
#else
  const struct timespec& t = st.st_mtim;
#endif
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1000000.0;
}

ScannedFile scanned_file(const std::string& path, const struct stat& st) {
  return ScannedFile{mtime_ms(st), utf8_lossy(path), static_cast<uint64_t>(st.st_size)};
}

// A descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The system ran out of descriptors or memory: the folder exists but could
// not be read now, so the list is incomplete.
bool out_of_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

enum class EntryType { Folder, RegularFile, Other };

// From the listing when it tells, else from the entry itself; a link is Other.
EntryType entry_type(int dir_fd, const char* name, unsigned char d_type) {
  switch (d_type) {
    case DT_DIR:
      return EntryType::Folder;
    case DT_REG:
      return EntryType::RegularFile;
    case DT_UNKNOWN:
      break;
    default:
      return EntryType::Other;
  }
  struct stat st;
  if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Other;
  if (S_ISDIR(st.st_mode)) return EntryType::Folder;
  if (S_ISREG(st.st_mode)) return EntryType::RegularFile;
  return EntryType::Other;
}

// One folder's entries, in the system's order, read whole when the folder
// is entered; names are kept one after another, each ended by a NUL.
struct Listing {
  std::string names;
  std::vector<std::pair<size_t, unsigned char>> entries;  // name offset, d_type
};

enum class ListOutcome { Listed, Unreadable, OutOfResources, Cancelled };

// Lists the folder open at `fd` (the descriptor itself stays open and its
// own). Checks the flag every so many entries, so a huge folder does not
// hold a cancel back.
ListOutcome list_folder(int fd, Listing& listing, const CancelFlag& cancel) {
  constexpr size_t kCancelCheckEntries = 1024;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return out_of_resources(errno) ? ListOutcome::OutOfResources : ListOutcome::Unreadable;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    return out_of_resources(error) ? ListOutcome::OutOfResources : ListOutcome::Unreadable;
  }
  ListOutcome outcome = ListOutcome::Listed;
  for (size_t seen = 0;; ++seen) {
    if (seen % kCancelCheckEntries == 0 && is_cancelled(cancel)) {
      outcome = ListOutcome::Cancelled;
      break;
    }
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      // What was read stays listed; only running out of memory makes the
      // list count as incomplete.
      if (out_of_resources(errno)) outcome = ListOutcome::OutOfResources;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.emplace_back(listing.names.size(), entry->d_type);
    listing.names.append(name);
    listing.names.push_back('\0');
  }
  closedir(dir);
  return outcome;
}

// The walk holds the listings of the folders on the current path, but only
// the deepest folder's descriptor: going down, the parent's descriptor is
// closed; coming back up, the parent is reopened as ".." of the child and
// must be the same folder. So any depth costs two descriptors at most, and
// opening by descriptor keeps paths of any length working.
class Walker {
 public:
  Walker(const ScanLimits& limits, std::vector<ScannedFile>& files, bool& truncated, const CancelFlag& cancel)
      : limits_(limits), files_(files), truncated_(truncated), cancel_(cancel) {}

  WalkOutcome run(const std::string& folder, uint64_t depth) {
    path_ = folder;
    // The root the host names may be a link; nothing below it is followed.
    if (enter(AT_FDCWD, folder.c_str(), /*follow_link=*/true, depth) == WalkOutcome::Cancelled) {
      return WalkOutcome::Cancelled;
    }
    while (!stack_.empty()) {
      if (next_entry() == WalkOutcome::Cancelled) return WalkOutcome::Cancelled;
    }
    return WalkOutcome::Finished;
  }

 private:
  struct Frame {
    Listing listing;
    size_t next = 0;
    size_t path_length;  // this folder's path in path_
    uint64_t depth;
    dev_t device;
    ino_t inode;
  };

  void note_out_of_resources(int error) {
    if (out_of_resources(error)) truncated_ = true;
  }

  // Starts listing a folder whose path is in path_; on success its
  // descriptor becomes the open one.
  WalkOutcome enter(int parent_fd, const char* name, bool follow_link, uint64_t depth) {
    if (is_cancelled(cancel_)) return WalkOutcome::Cancelled;
    if (depth > limits_.max_depth) {
      truncated_ = true;
      return WalkOutcome::Finished;
    }
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!follow_link) flags |= O_NOFOLLOW;
    UniqueFd fd(openat(parent_fd, name, flags));
    if (!fd.valid()) {
      note_out_of_resources(errno);  // missing, not a folder, a link or unreadable: skipped
      return WalkOutcome::Finished;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
      note_out_of_resources(errno);
      return WalkOutcome::Finished;
    }
    Frame frame{Listing{}, 0, path_.size(), depth, st.st_dev, st.st_ino};
    switch (list_folder(fd.get(), frame.listing, cancel_)) {
      case ListOutcome::Cancelled:
        return WalkOutcome::Cancelled;
      case ListOutcome::OutOfResources:
        truncated_ = true;
        break;  // what was read is still walked
      case ListOutcome::Unreadable:
        return WalkOutcome::Finished;
      case ListOutcome::Listed:
        break;
    }
    stack_.push_back(std::move(frame));
    open_ = std::move(fd);
    return WalkOutcome::Finished;
  }

  // Leaves the deepest folder and reopens its parent, if any.
  void leave() {
    stack_.pop_back();
    if (stack_.empty()) {
      open_ = UniqueFd();
      return;
    }
    UniqueFd parent(openat(open_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    const Frame& frame = stack_.back();
    if (!parent.valid() || fstat(parent.get(), &st) != 0 || st.st_dev != frame.device || st.st_ino != frame.inode) {
      // The way back up is gone (out of descriptors, or the tree moved):
      // the folders still open cannot be finished.
      truncated_ = true;
      stack_.clear();
      open_ = UniqueFd();
      return;
    }
    open_ = std::move(parent);
  }

  // Looks at the next entry of the deepest folder.
  WalkOutcome next_entry() {
    Frame& top = stack_.back();
    if (top.next == top.listing.entries.size()) {
      leave();
      return WalkOutcome::Finished;
    }
    const auto [offset, d_type] = top.listing.entries[top.next++];
    const char* name_z = top.listing.names.c_str() + offset;
    const std::string_view name = name_z;
    if (is_cancelled(cancel_)) return WalkOutcome::Cancelled;
    if (files_.size() >= limits_.max_files) {
      truncated_ = true;
      leave();
      return WalkOutcome::Finished;
    }
    if (!is_valid_utf8(name)) return WalkOutcome::Finished;

    const int dir_fd = open_.get();
    const size_t path_length = top.path_length;
    const uint64_t depth = top.depth;
    switch (entry_type(dir_fd, name_z, d_type)) {
      case EntryType::Folder:
        if (folder_hidden(dir_fd, name)) return WalkOutcome::Finished;
        return descend(path_length, name, depth + 1);
      case EntryType::RegularFile:
        list_file(dir_fd, path_length, name);
        return WalkOutcome::Finished;
      case EntryType::Other:
        return WalkOutcome::Finished;
    }
    return WalkOutcome::Finished;
  }

  // `name` lives in the parent's listing, which entering a child can move:
  // it is copied before the stack grows.
  WalkOutcome descend(size_t parent_length, std::string_view name, uint64_t depth) {
    set_path(parent_length, name);
    const std::string name_z(name);
    return enter(open_.get(), name_z.c_str(), /*follow_link=*/false, depth);
  }

  static bool folder_hidden(int dir_fd, std::string_view name) {
    switch (judge_name(name, /*is_folder=*/true)) {
      case NameVerdict::Visible:
        return false;
      case NameVerdict::Hidden:
        return true;
      case NameVerdict::AssetsFolder:
        return entry_exists(dir_fd, marker_path(name));
    }
    return false;
  }

  void list_file(int dir_fd, size_t path_length, std::string_view name) {
    if (!is_supported_tree_file(name) || judge_name(name, /*is_folder=*/false) != NameVerdict::Visible) return;
    // One call for type and metadata, not following links, so the entry
    // cannot turn into a link between a check and the read.
    struct stat st;
    const std::string name_z(name);
    if (fstatat(dir_fd, name_z.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    set_path(path_length, name);
    files_.push_back(scanned_file(path_, st));
  }

  void set_path(size_t parent_length, std::string_view name) {
    path_.resize(parent_length);
    append_name(path_, name);
  }

  const ScanLimits& limits_;
  std::vector<ScannedFile>& files_;
  bool& truncated_;
  const CancelFlag& cancel_;
  std::string path_;
  std::vector<Frame> stack_;
  UniqueFd open_;  // the deepest folder's descriptor
};

}  // namespace

std::optional<ScanDirResult> scan_dir(const std::string& root, std::optional<uint64_t> max_depth,
                                      std::optional<uint64_t> max_files, const CancelFlag& cancel) {
  const ScanLimits limits{max_depth.value_or(kDefaultScanDepth), max_files.value_or(kDefaultScanFiles)};
  ScanDirResult result;
  // A path holding a NUL byte names no folder; the system would read only
  // the part before it.
  if (root.find('\0') != std::string::npos) return result;
  if (walk(root, 0, limits, result.files, result.truncated, cancel) == WalkOutcome::Cancelled) return std::nullopt;
  return result;
}

WalkOutcome walk(const std::string& folder, uint64_t depth, const ScanLimits& limits, std::vector<ScannedFile>& files,
                 bool& truncated, const CancelFlag& cancel) {
  return Walker(limits, files, truncated, cancel).run(folder, depth);
}

bool is_hidden_entry(const std::string& parent, std::string_view name, bool is_folder) {
  switch (judge_name(name, is_folder)) {
    case NameVerdict::Visible:
      return false;
    case NameVerdict::Hidden:
      return true;
    case NameVerdict::AssetsFolder: {
      std::string folder = parent;
      append_name(folder, name);
      return entry_exists(AT_FDCWD, marker_path(folder));
    }
  }
  return false;
}

std::string document_extension(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.size() > 10) {
    if (ends_with(lower, ".drawio.svg")) return "drawio.svg";
    if (ends_with(lower, ".drawio.png")) return "drawio.png";
  }
  std::string_view base = lower;
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string_view::npos) base.remove_prefix(slash + 1);
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == base.size()) return {};
  return std::string(base.substr(dot + 1));
}

bool is_supported_tree_file(std::string_view name) {
  const std::string ext = document_extension(name);
  if (ext.empty()) return false;
  return std::find(kListedExtensions.begin(), kListedExtensions.end(), ext) != kListedExtensions.end();
}

std::optional<ScannedFile> stat_file(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return scanned_file(path, st);
}

}  // namespace tessel
