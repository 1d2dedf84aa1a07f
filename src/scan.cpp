#include "scan.hpp"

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

// An open folder listing; closes its descriptor when it goes away.
class DirHandle {
 public:
  // Follows a link only when asked (for the root the host names).
  static std::optional<DirHandle> open(int parent_fd, const char* name, bool follow_link) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!follow_link) flags |= O_NOFOLLOW;
    const int fd = openat(parent_fd, name, flags);
    if (fd < 0) return std::nullopt;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return std::nullopt;
    }
    return DirHandle(dir);
  }
  DirHandle(DirHandle&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  DirHandle& operator=(DirHandle&& other) noexcept {
    std::swap(dir_, other.dir_);
    return *this;
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle() {
    if (dir_ != nullptr) closedir(dir_);
  }

  int fd() const { return dirfd(dir_); }
  // The next entry, or null at the end of the listing or when it cannot be read.
  const dirent* next() { return readdir(dir_); }

 private:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

enum class EntryType { Folder, RegularFile, Other };

// From the listing when it tells, else from the entry itself; a link is Other.
EntryType entry_type(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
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
  if (fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Other;
  if (S_ISDIR(st.st_mode)) return EntryType::Folder;
  if (S_ISREG(st.st_mode)) return EntryType::RegularFile;
  return EntryType::Other;
}

// The walk keeps one open listing per folder depth on an explicit stack, and
// one path buffer that each level extends and cuts back.
class Walker {
 public:
  Walker(const ScanLimits& limits, std::vector<ScannedFile>& files, bool& truncated, const CancelFlag& cancel)
      : limits_(limits), files_(files), truncated_(truncated), cancel_(cancel) {}

  WalkOutcome run(const std::string& folder, uint64_t depth) {
    path_ = folder;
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
    DirHandle dir;
    size_t path_length;  // this folder's path in path_
    uint64_t depth;
  };

  // Starts listing a folder whose path is in path_.
  WalkOutcome enter(int parent_fd, const char* name, bool follow_link, uint64_t depth) {
    if (is_cancelled(cancel_)) return WalkOutcome::Cancelled;
    if (depth > limits_.max_depth) {
      truncated_ = true;
      return WalkOutcome::Finished;
    }
    std::optional<DirHandle> dir = DirHandle::open(parent_fd, name, follow_link);
    if (!dir) return WalkOutcome::Finished;  // missing, not a folder, a link or unreadable
    stack_.push_back(Frame{std::move(*dir), path_.size(), depth});
    return WalkOutcome::Finished;
  }

  // Looks at the next entry of the deepest open folder.
  WalkOutcome next_entry() {
    Frame& top = stack_.back();
    const dirent* entry = top.dir.next();
    if (entry == nullptr) {
      stack_.pop_back();
      return WalkOutcome::Finished;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") return WalkOutcome::Finished;
    if (is_cancelled(cancel_)) return WalkOutcome::Cancelled;
    if (files_.size() >= limits_.max_files) {
      truncated_ = true;
      stack_.pop_back();
      return WalkOutcome::Finished;
    }
    if (!is_valid_utf8(name)) return WalkOutcome::Finished;

    const int dir_fd = top.dir.fd();
    const size_t path_length = top.path_length;
    const uint64_t depth = top.depth;
    switch (entry_type(dir_fd, *entry)) {
      case EntryType::Folder:
        if (folder_hidden(dir_fd, name)) return WalkOutcome::Finished;
        set_path(path_length, name);
        // May grow the stack: `top` is not used past this point.
        return enter(dir_fd, entry->d_name, /*follow_link=*/false, depth + 1);
      case EntryType::RegularFile:
        list_file(dir_fd, path_length, name);
        return WalkOutcome::Finished;
      case EntryType::Other:
        return WalkOutcome::Finished;
    }
    return WalkOutcome::Finished;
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
};

}  // namespace

std::optional<ScanDirResult> scan_dir(const std::string& root, std::optional<uint64_t> max_depth,
                                      std::optional<uint64_t> max_files, const CancelFlag& cancel) {
  const ScanLimits limits{std::min(max_depth.value_or(kDefaultScanDepth), kMaxScanDepth),
                          max_files.value_or(kDefaultScanFiles)};
  ScanDirResult result;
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
