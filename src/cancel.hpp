#pragma once
// The request's cancellation flag: shared between the reader thread (which
// sets it) and the worker running the request (which polls it).

#include <atomic>
#include <string_view>

namespace tessel {

// What the user is told of a cancelled request, whichever layer noticed it.
inline constexpr std::string_view kCancelledMessage = "Request was cancelled by the client.";

using CancelFlag = std::atomic<bool>;

inline bool is_cancelled(const CancelFlag& flag) { return flag.load(std::memory_order_acquire); }

inline void request_cancel(CancelFlag& flag) { flag.store(true, std::memory_order_seq_cst); }

}  // namespace tessel
