#include "extract/mod.hpp"

namespace tessel {

// Placeholder route until the readers land: every extension is declined.
std::optional<ExtractResult> extract_file(const std::string&, std::string_view, const ExtractOptions&,
                                          const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return std::nullopt;
  return ExtractResult{Fallback{FallbackReason::UnsupportedFormat}};
}

}  // namespace tessel
