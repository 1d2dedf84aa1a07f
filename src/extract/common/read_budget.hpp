#pragma once
// What one extraction may write: the request's budgets, and a bound that ties
// the text to the bytes the reader has read, so that a small file whose parts
// refer to one another again and again (one shared string in every cell, one
// chapter listed a thousand times) cannot grow into gigabytes of text.
//
//   ReadBudget budget(text_budget, archive.input(), cancel);
//   TextWriter out(budget.max_chars());
//   out.count_into(budget);                 // the writer whose text is returned
//   while (...) { if (budget.exhausted()) break; ... }
//
// Every reader stops once the budget is exhausted; the text it has written so
// far is its answer.

#include <cstdint>
#include <optional>

#include "cancel.hpp"
#include "input_meter.hpp"

namespace tessel {

// Text bytes (UTF-8) a reader may write for each byte it has read (an
// inflated part byte, or a stream byte of a compound file), plus a fixed
// allowance. Real documents produce far less text than their markup: across
// the corpus the largest share is 0.95 text bytes per inflated byte (the
// whole archive counted), so the multiple only ever stops files whose
// references repeat one piece of text.
inline constexpr uint64_t kTextBytesPerInputByte = 8;
inline constexpr uint64_t kTextAllowanceBytes = uint64_t{1} << 20;

// The budgets a request sets, before anything is read.
struct TextBudget {
  // The reader's own budget in UTF-16 units, applied by its format's rules
  // (the Word, Excel and PowerPoint readers); absent: none.
  std::optional<uint64_t> max_chars;
  // The answer keeps at most this many UTF-16 units, so once the text holds
  // more nothing read later can reach it; absent: the whole text is kept.
  std::optional<uint64_t> stop_units;
};

class ReadBudget {
 public:
  ReadBudget(const TextBudget& budget, const InputMeter& input, const CancelFlag& cancel)
      : budget_(budget), input_(input), cancel_(cancel) {}
  ReadBudget(const ReadBudget&) = delete;
  ReadBudget& operator=(const ReadBudget&) = delete;

  std::optional<uint64_t> max_chars() const { return budget_.max_chars; }
  std::optional<uint64_t> stop_units() const { return budget_.stop_units; }
  const CancelFlag& cancel_flag() const { return cancel_; }
  bool cancelled() const { return is_cancelled(cancel_); }

  // Text written to the answer. Counted once, by whoever appends it to the
  // returned text (a TextWriter does it for its items); `units` matter only
  // when `counts_units()`.
  void count_text(uint64_t bytes, uint64_t units);
  // Text taken back out of the answer (a writer that starts over).
  void uncount_text(uint64_t bytes, uint64_t units);
  bool counts_units() const { return budget_.stop_units.has_value(); }
  uint64_t text_bytes() const { return text_bytes_; }

  // The text counted so far, to go back to: a reader that starts a part over
  // takes back everything counted since (nothing else may count meanwhile).
  struct Counted {
    uint64_t bytes = 0;
    uint64_t units = 0;
  };
  Counted counted() const { return {text_bytes_, text_units_}; }
  void rewind(const Counted& to) {
    text_bytes_ = to.bytes;
    text_units_ = to.units;
  }

  // The most text bytes the input read so far allows.
  uint64_t byte_limit() const;
  // Text bytes that may still be written before the bound is reached.
  uint64_t bytes_left() const;
  // More text counted than the answer keeps: nothing read later reaches it.
  bool past_stop() const { return budget_.stop_units && text_units_ > *budget_.stop_units; }
  // Past the answer's cut, or at the bound: nothing more is read.
  bool exhausted() const;

 private:
  TextBudget budget_;
  const InputMeter& input_;
  const CancelFlag& cancel_;
  uint64_t text_bytes_ = 0;
  uint64_t text_units_ = 0;
};

}  // namespace tessel
