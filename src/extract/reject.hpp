#pragma once
// How an error reaches the host, the same for every error type: either the
// request ends as cancelled, or the file is rejected with the error's reject
// code and its own user-facing message. An error type takes part by
// answering the three questions of ReportableError; nothing here knows a
// format, so a new reader adds no line to this file.

#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "protocol.hpp"
#include "reject_code.hpp"

namespace tessel {

// The request was cancelled: the worker answers with the "cancelled" error.
struct CancelledRequest {};
using ReaderFailure = std::variant<CancelledRequest, Rejected>;

// An error that can end a request: whether it is the request's cancellation,
// and otherwise the code and the finished message of the refusal.
template <class E>
concept ReportableError = requires(const E& error) {
  { error.is_cancelled() } -> std::same_as<bool>;
  { error.reject_code() } -> std::same_as<RejectCode>;
  { error.message() } -> std::convertible_to<std::string>;
};

template <ReportableError E>
ReaderFailure reject_of(const E& error) {
  if (error.is_cancelled()) return CancelledRequest{};
  return Rejected{error.reject_code(), error.message()};
}

// A command's answer for a failure (the dispatcher's `ExtractResult`, the
// thumbnail's `ThumbnailResult`): nothing when cancelled.
template <class Answer = ExtractResult>
std::optional<Answer> answer_of(ReaderFailure failure) {
  if (std::holds_alternative<CancelledRequest>(failure)) return std::nullopt;
  return Answer{std::get<Rejected>(std::move(failure))};
}

}  // namespace tessel
