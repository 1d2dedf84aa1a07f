/*
 * Turns a command line into a run and its exit status. Requests for information are answered at
 * once; other invocations set up the interrupt watch, gather the inputs and hand them to a run,
 * which ties the batch, the console and the progress meter together. Extraction may happen on
 * several threads at a time and touches shared state just through the atomic meter. Delivery and
 * progress drawing stay on the calling thread, so the failure count and the other plain fields
 * need no lock.
 */
#include "cli/app.hpp"

#include <unistd.h>

#include <exception>
#include <string>
#include <variant>

#include "cli/batch.hpp"
#include "cli/console.hpp"
#include "cli/format.hpp"
#include "cli/inputs.hpp"
#include "cli/interrupt.hpp"
#include "cli/options.hpp"
#include "cli/preview.hpp"
#include "extract/dispatch.hpp"
#include "service.hpp"
#include "tokenize.hpp"

namespace tessel::cli {
namespace {

// "More than a few files": below this a run is over before a line helps.
constexpr size_t kProgressMinFiles = 4;

std::string program_line(std::string_view text) {
  return std::string(kProgramName) + ": " + std::string(text) + "\n";
}

uint64_t total_bytes(const Inputs& inputs) {
  uint64_t total = 0;
  for (const InputFile& file : inputs.files) total += file.size_bytes;
  return total;
}

class Run {
 public:
  // Keeps references, so the options, inputs, console and flag must outlive the run. Headers
  // depend on the number of gathered files, not of arguments: one folder holding two documents
  // gets them.
  Run(const CliOptions& options, const Inputs& inputs, Console& console, CancelFlag& cancel)
      : options_(options),
        inputs_(inputs),
        console_(console),
        cancel_(cancel),
        style_{options.json, inputs.files.size() > 1},
        meter_(inputs.files.size(), total_bytes(inputs)) {}

  int execute() {
    if (options_.extract.tokenize) prepare_tokenizer();
    const BatchEnd end = run_batch(
        inputs_.files.size(), BatchSettings{options_.jobs}, cancel_,
        [this](size_t index, const CancelFlag& cancel) { return extract(index, cancel); },
        [this](size_t, FileOutcome outcome) { return deliver(std::move(outcome)); }, [this] { show_progress(); });
    // The progress line goes first, so that the exit paths below leave a clean terminal line.
    console_.end_progress();
    if (end == BatchEnd::Interrupted) return kExitInterrupted;
    if (end == BatchEnd::Stopped) {
      console_.err(program_line("cannot write standard output: " + console_.out_error()));
      return 1;
    }
    // A run without files also ends here with 0, as nothing failed.
    return failures_ > 0 ? 1 : 0;
  }

 private:
  FileOutcome extract(size_t index, const CancelFlag& cancel) {
    const InputFile& file = inputs_.files[index];
    FileOutcome outcome = extract_guarded(file, cancel);
    // Counted when the work ends, not when it is printed, so the line keeps moving while finished
    // files wait behind a slow one.
    meter_.file_done(file.size_bytes, outcome.failed);
    return outcome;
  }

  // A fault inside a reader (out of memory, say) fails that file only, as
  // the sidecar answers it with "internal_error".
  FileOutcome extract_guarded(const InputFile& file, const CancelFlag& cancel) {
    std::string what;
    try {
      return format_extraction(file, extract_file(file.path, file.ext, options_.extract, cancel), style_);
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
      what = "unknown exception";
    }
    return FileOutcome{"", complaint_line(file.path, kInternalError, what), true, false};
  }

  bool deliver(FileOutcome outcome) {
    // True, because false would end the batch and be reported as a failed write to standard
    // output.
    if (outcome.cancelled) return true;
    // Counted apart from the output: in JSON mode a refused file has both a complaint and a
    // record.
    if (outcome.failed) ++failures_;
    if (!outcome.complaint.empty()) console_.err(outcome.complaint);
    if (!outcome.out.empty()) {
      // A blank line between the texts of several files, as head(1) has it.
      if (style_.headers && !style_.json && wrote_text_) outcome.out.insert(0, "\n");
      wrote_text_ = true;
      if (!console_.out(outcome.out)) return false;
    }
    show_progress();
    return true;
  }

  void show_progress() {
    // At most ten times a second: the line is for eyes, not a log.
    constexpr auto kEvery = std::chrono::milliseconds(100);
    const auto now = ProgressMeter::Clock::now();
    if (now - last_progress_ < kEvery) return;
    last_progress_ = now;
    console_.progress(meter_.line(now));
  }

  const CliOptions& options_;
  const Inputs& inputs_;
  Console& console_;
  // Not const, since run_batch sets it itself when delivery says stop.
  CancelFlag& cancel_;
  const OutputStyle style_;
  ProgressMeter meter_;
  size_t failures_ = 0;
  bool wrote_text_ = false;
  ProgressMeter::Clock::time_point last_progress_{};
};

int run_options(const CliOptions& options, const Streams& streams, Console& console) {
  CancelFlag cancel{false};
  // Must come before any worker starts: the watch blocks SIGINT in this thread and later threads
  // inherit that mask, which leaves the signal to its sigwait. Declared after the flag and the
  // console it uses, so it is destroyed, and its thread joined, before they go.
  InterruptWatch watch(cancel, [&console] { console.abandon(); });
  auto gathered = gather_inputs(options, streams.in, cancel);
  if (!gathered.ok()) {
    console.err(gathered.error().message());
    return kExitUsage;
  }
  // Success without a value means the flag was set while gathering.
  if (!gathered.value()) return kExitInterrupted;
  const Inputs& inputs = *gathered.value();
  for (const std::string& note : inputs.notes) console.err(program_line(note));
  if (options.thumbnail) return write_preview(options, inputs.files.front(), console, cancel);
  // Standard error is the one tested, so the line still shows when the output goes to a file or
  // pipe.
  console.allow_progress(::isatty(streams.err) == 1 && inputs.files.size() >= kProgressMinFiles);
  Run run(options, inputs, console, cancel);
  return run.execute();
}

}  // namespace

int run_cli(int argc, const char* const* argv, Streams streams) {
  Console console(streams.out, streams.err);
  auto invocation = parse_command_line(argc, argv, available_processors());
  if (!invocation.ok()) {
    console.err(invocation.error().message());
    return kExitUsage;
  }
  if (const auto* information = std::get_if<Information>(&invocation.value())) {
    return console.out(information->text) ? 0 : 1;
  }
  return run_options(std::get<CliOptions>(invocation.value()), streams, console);
}

}  // namespace tessel::cli
