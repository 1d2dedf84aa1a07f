/*
 * Routes a queued command to its work function by type and turns what comes back into a result
 * object, an error or, for a cancelled run, nothing.
 */
#include "commands/commands.hpp"

#include <variant>

#include "commands/scan_dir.hpp"
#include "commands/thumbnail.hpp"
#include "extract/dispatch.hpp"
#include "tokenize.hpp"

namespace tessel {

namespace {

// An empty result means cancelled and must stay empty, apart from an error made while building the
// JSON.
template <class T>
CommandOutcome as_outcome(const std::optional<T>& result) {
  if (!result) return std::nullopt;
  return result_json(*result);
}

struct CommandVisitor {
  const CancelFlag& cancel;

  CommandOutcome operator()(const ExtractFile& c) const {
    // Filled by position, so this order must follow the fields of ExtractOptions.
    ExtractOptions options{c.max_chars, c.max_body_chars, c.redact_namespaces, c.tokenize};
    return as_outcome(extract_file(c.path, c.ext, options, cancel));
  }
  CommandOutcome operator()(const ExtractThumbnail& c) const {
    return as_outcome(extract_thumbnail(c.path, c.ext, c.max_bytes, cancel));
  }
  CommandOutcome operator()(const ScanDir& c) const {
    return as_outcome(scan_dir(c.root, c.max_depth, c.max_files, cancel));
  }
  // Takes no cancel flag, so once started it runs to its end.
  CommandOutcome operator()(const TokenizeText& c) const { return result_json(tokenize_text(c.text)); }
  // The request loop answers these itself; they never reach a worker.
  CommandOutcome operator()(const Cancel&) const { return cancel_result_json(false); }
  CommandOutcome operator()(const Shutdown&) const { return shutdown_result_json(); }
};

}  // namespace

// std::visit needs an overload for each alternative, so a new command without one does not
// compile.
CommandOutcome run_command(const Command& command, const CancelFlag& cancel) {
  return std::visit(CommandVisitor{cancel}, command);
}

}  // namespace tessel
