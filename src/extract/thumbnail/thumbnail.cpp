#include "extract/thumbnail/thumbnail.hpp"

namespace tessel {

// Placeholder until thumbnail extraction lands: every request is declined.
std::optional<ThumbnailResult> extract_thumbnail(const std::string&, std::string_view, std::optional<uint64_t>,
                                                 const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return std::nullopt;
  return ThumbnailResult{Fallback{FallbackReason::UnsupportedFormat}};
}

}  // namespace tessel
