#pragma once
// Preview images embedded in office packages, returned as they are stored
// (never decoded or resized), in Base64 with the media type their bytes show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cancel.hpp"
#include "protocol.hpp"

namespace tessel {

// Nothing when the request was cancelled. `max_bytes` lowers the 5 MiB cap
// on one preview; 0 asks for no image at all.
std::optional<ThumbnailResult> extract_thumbnail(const std::string& path, std::string_view ext,
                                                 std::optional<uint64_t> max_bytes, const CancelFlag& cancel);

// The media type the first bytes of an image show (BMP, GIF, PNG, JPEG,
// WebP); nothing for anything else or fewer than 4 bytes.
std::optional<std::string_view> sniff_image_mime(std::string_view bytes);

// Standard padded Base64 (RFC 4648, "+" and "/").
std::string encode_base64(std::string_view bytes);

}  // namespace tessel
