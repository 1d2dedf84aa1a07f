#include "extract/reject.hpp"

#include "platform/file.hpp"

namespace tessel {

ReaderFailure reject_of(const IoError& error) { return Rejected{RejectCode::IoError, error.message()}; }

std::optional<ExtractResult> answer_of(ReaderFailure failure) {
  if (std::holds_alternative<CancelledRequest>(failure)) return std::nullopt;
  return ExtractResult{std::get<Rejected>(std::move(failure))};
}

}  // namespace tessel
