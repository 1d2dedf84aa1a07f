#include "scan.hpp"

namespace tessel {

// Placeholder until the directory scan lands.
std::optional<ScanDirResult> scan_dir(const std::string&, std::optional<uint64_t>, std::optional<uint64_t>,
                                      const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return std::nullopt;
  return ScanDirResult{};
}

}  // namespace tessel
