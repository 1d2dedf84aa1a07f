#pragma once
// The sidecar's commands, each handed to the module that does its work:
// "extract_file" to the dispatcher (extract/dispatch), "extract_thumbnail" to
// the preview reader (commands/thumbnail), "scan_dir" to the folder walk
// (commands/scan_dir) and "tokenize_text" to the tokenizer (tokenize).
// "cancel" and "shutdown" are the request loop's own.

#include <optional>

#include "cancel.hpp"
#include "protocol.hpp"
#include "result.hpp"

namespace tessel {

// What a worker's command gave: its result object, an error to report, or
// nothing when the request was cancelled.
using CommandOutcome = std::optional<Result<ResultJson, ProtocolError>>;

// Runs a queued command through its work function.
CommandOutcome run_command(const Command& command, const CancelFlag& cancel);

}  // namespace tessel
