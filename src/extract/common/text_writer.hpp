#pragma once
// The budgeted text writer every extractor writes its output through, and the
// small text helpers that go with it.
//
//   TextWriter out(options.max_chars);            // lines joined by "\n"
//   TextWriter sections(max_chars, "\n\n");       // sections joined by a blank line
//   out.push("## Slide 1");
//   if (out.full()) return std::move(out).take_text();
//
// The budget is an early stop, not a cut: the item that reaches it is kept
// whole, later items are dropped, and the count saturates instead of
// wrapping. Each item costs its UTF-16 units plus the separator's cost.
//
// The writer whose text a reader returns also counts into the request's
// ReadBudget (count_into): it is full once that budget is exhausted, and an
// item that would pass the budget's byte bound is cut there (on a character
// boundary), since only a file built to blow up text reaches it.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/common/read_budget.hpp"

namespace tessel {

class TextWriter {
 public:
  explicit TextWriter(std::optional<uint64_t> limit = std::nullopt, std::string_view separator = "\n");
  // `separator_cost` replaces the separator's own UTF-16 length in the count.
  TextWriter(std::optional<uint64_t> limit, std::string_view separator, uint64_t separator_cost);

  void push(std::string_view item) { push(std::string_view(), item); }
  // One item made of `head` followed by `tail`, without joining them first.
  // The head ends on a character boundary (a marker such as "- ").
  void push(std::string_view head, std::string_view tail);
  // From now on every item counts into `budget` as well (see above).
  void count_into(ReadBudget& budget) { budget_ = &budget; }
  void count_picture() { ++pictures_; }
  // Room for this many bytes of text, so a large document's text is not
  // copied again each time it outgrows its storage.
  void reserve(size_t bytes) { text_.reserve(bytes); }
  // Forgets every item (and the units they used); pictures stay counted.
  void clear();

  bool full() const { return full_; }
  uint64_t pictures() const { return pictures_; }
  size_t count() const { return ends_.size(); }
  std::string_view item(size_t index) const;
  // True when no item holds anything but white space.
  bool blank() const;
  // Items are kept joined, so the text is never copied a second time here.
  std::string take_text() && { return std::move(text_); }

 private:
  std::optional<uint64_t> limit_;
  std::string separator_;
  uint64_t separator_cost_;
  std::string text_;
  // Grows by blocks: a text of millions of short lines never holds its
  // bookkeeping twice over while it grows.
  std::deque<size_t> ends_;
  uint64_t units_ = 0;
  uint64_t pictures_ = 0;
  bool full_ = false;
  ReadBudget* budget_ = nullptr;
  uint64_t budget_bytes_ = 0;  // what this writer counted into the budget
  uint64_t budget_units_ = 0;

  void count_in_budget(size_t start);
};

// The parts joined by `separator`.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// A cell's text with every white-space run that holds a line feed turned into
// one space, so a table row stays on one line.
std::string collapse_cell_newlines(std::string text);

}  // namespace tessel
