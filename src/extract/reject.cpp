#include "extract/reject.hpp"

namespace tessel {

std::optional<ExtractResult> answer_of(ReaderFailure failure) {
  if (std::holds_alternative<CancelledRequest>(failure)) return std::nullopt;
  return ExtractResult{std::get<Rejected>(std::move(failure))};
}

}  // namespace tessel
