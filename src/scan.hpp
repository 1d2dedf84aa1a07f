#pragma once
// Lists the documents under a folder tree.

#include <cstdint>
#include <optional>
#include <string>

#include "cancel.hpp"
#include "protocol.hpp"

namespace tessel {

// Nothing when the request was cancelled.
std::optional<ScanDirResult> scan_dir(const std::string& root, std::optional<uint64_t> max_depth,
                                      std::optional<uint64_t> max_files, const CancelFlag& cancel);

}  // namespace tessel
