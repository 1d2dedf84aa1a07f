#pragma once
// tessel-extract --thumbnail OUT FILE: the preview image "extract_thumbnail"
// finds, written to OUT as the image's own bytes.

#include <optional>
#include <string>
#include <string_view>

#include "cancel.hpp"
#include "cli/console.hpp"
#include "cli/inputs.hpp"
#include "cli/options.hpp"

namespace tessel::cli {

// The exit status: 0 when the image was written, 1 when the file has none
// or was refused (said on standard error), 130 when cancelled.
int write_preview(const CliOptions& options, const InputFile& file, Console& console, const CancelFlag& cancel);

// Standard padded Base64 back to bytes; nothing when the text is not that.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tessel::cli
