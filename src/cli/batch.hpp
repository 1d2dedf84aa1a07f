#pragma once
// Runs the files of a batch on N threads and hands their outcomes back on
// the calling thread in input order, whatever order they finish in.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "cancel.hpp"

namespace tessel::cli {

// What one file gave, already formatted.
struct FileOutcome {
  std::string out;        // for standard output (may be empty)
  std::string complaint;  // a line for standard error, empty when all went well
  bool failed = false;    // the file gave no text
  bool cancelled = false; // the run's flag stopped it; nothing is reported
};

enum class BatchEnd {
  Finished,     // every outcome was delivered
  Interrupted,  // the flag was set from outside
  Stopped,      // `deliver` said stop
};

struct BatchSettings {
  size_t jobs = 1;
  // How often `tick` runs while the caller waits for the next outcome.
  std::chrono::milliseconds tick_every{100};
};

using BatchWork = std::function<FileOutcome(size_t index, const CancelFlag& cancel)>;
// False stops the batch (the output cannot be written).
using BatchDeliver = std::function<bool(size_t index, FileOutcome outcome)>;
using BatchTick = std::function<void()>;

// Runs `work` for every index below `count` on up to `settings.jobs`
// threads and calls `deliver` for each in index order. A file is started
// only within a window past the next one to deliver (in files, and in bytes
// of output waiting to be delivered), so a slow file holds back a bounded
// amount of finished work. When
// `cancel` is set, or `deliver` says stop (which sets it), no more files
// start; the running ones see the flag, and the threads are joined before
// this returns. An exception in `work` becomes a failed outcome of its file.
BatchEnd run_batch(size_t count, const BatchSettings& settings, CancelFlag& cancel, const BatchWork& work,
                   const BatchDeliver& deliver, const BatchTick& tick);

}  // namespace tessel::cli
