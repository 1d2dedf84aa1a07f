#pragma once
// Lists the documents under a folder tree: depth first, in the order the
// system lists each folder, never following symbolic links.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel.hpp"
#include "protocol.hpp"

namespace tessel {

inline constexpr uint64_t kDefaultScanDepth = 32;
inline constexpr uint64_t kDefaultScanFiles = 200000;

// Marks an "assets" folder whose contents the host keeps out of its index.
inline constexpr std::string_view kAssetsMarker = ".draftmill-assets.json";

// Nothing when the request was cancelled.
std::optional<ScanDirResult> scan_dir(const std::string& root, std::optional<uint64_t> max_depth,
                                      std::optional<uint64_t> max_files, const CancelFlag& cancel);

struct ScanLimits {
  uint64_t max_depth = kDefaultScanDepth;
  uint64_t max_files = kDefaultScanFiles;
};

enum class WalkOutcome { Finished, Cancelled };

// Appends the listed files under `folder` (at `depth`) to `files`; sets
// `truncated` when a limit cut the walk short or a folder could not be read
// for lack of descriptors or memory. Otherwise unreadable folders are skipped.
WalkOutcome walk(const std::string& folder, uint64_t depth, const ScanLimits& limits, std::vector<ScannedFile>& files,
                 bool& truncated, const CancelFlag& cancel);

// Hidden and housekeeping entries: dot and "~$" names, "__MACOSX",
// "node_modules", marked "assets" folders, "Thumbs.db", "desktop.ini".
bool is_hidden_entry(const std::string& parent, std::string_view name, bool is_folder);

// The lower-case extension of a file name ("drawio.svg" and "drawio.png"
// count as one), or "" when it has none.
std::string document_extension(std::string_view name);

// Whether the scan lists a file of this name.
bool is_supported_tree_file(std::string_view name);

// The file's metadata (following links); nothing unless it is a regular file.
std::optional<ScannedFile> stat_file(const std::string& path);

}  // namespace tessel
