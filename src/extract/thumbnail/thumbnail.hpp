#pragma once
// Preview images embedded in office packages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cancel.hpp"
#include "protocol.hpp"

namespace tessel {

// Nothing when the request was cancelled.
std::optional<ThumbnailResult> extract_thumbnail(const std::string& path, std::string_view ext,
                                                 std::optional<uint64_t> max_bytes, const CancelFlag& cancel);

}  // namespace tessel
