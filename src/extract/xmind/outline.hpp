#pragma once
// One sheet of a checked content.json as a Markdown outline: "# {title}", an
// empty line, then one list item per topic, two spaces of indent per level,
// with notes as quotes and boundaries and relationships as extra items.
// The writer never fails; whatever is missing or of another type is left
// out. It relies on check_content_structure having passed: recursion is
// bounded by the checked nesting limit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extract/common/read_budget.hpp"
#include "extract/xmind/content.hpp"

namespace tessel::xmind {

// How many bytes of end-topic titles the relationship lines may still
// quote. Any number of relationships can point at one long title, so a few
// bytes of input could otherwise ask for gigabytes of output: the quotes of
// all sheets share one allowance, and past it a relationship is written
// with its own title only.
struct QuoteAllowance {
  uint64_t bytes_left = 0;
};

// The outline's lines, kept as one text: each new line is separated from
// the one before by a line feed, as a list of lines joined at the end.
//
// With a budget, the text written counts into it: once the budget is
// exhausted (or the request cancelled) the lines are done, the writer adds
// no more, and a line that passes the byte bound is cut there (on a
// character boundary). The writer asks done() before each line, so even one
// topic's note of a million lines stops where the budget does.
class OutputLines {
 public:
  explicit OutputLines(ReadBudget* budget = nullptr) : budget_(budget) {}

  // Starts a line; the caller appends the line's text to the result.
  std::string& new_line() {
    count();
    if (started_) text_.push_back('\n');
    started_ = true;
    return text_;
  }
  bool done();
  void reserve(size_t bytes) { text_.reserve(bytes); }
  // The text, with one line feed after the last line (unless done cut it).
  std::string finish() &&;

 private:
  // Counts what was written since the last count into the budget.
  void count();

  ReadBudget* budget_;
  std::string text_;
  size_t counted_ = 0;  // bytes of text_ already counted
  bool started_ = false;
  bool cut_ = false;
};

// Appends the sheet's lines: "# {title}", an empty line, then its topics.
void write_sheet(const Value& sheet, QuoteAllowance& allowance, OutputLines& lines);

// The sheet's text, ending with "\n".
std::string sheet_to_outline(const Value& sheet, QuoteAllowance& allowance);

// Relationship descriptions (already escaped) by the id of the topic they
// are listed under.
using RelationshipLines = std::unordered_map<std::string, std::vector<std::string>>;

// Appends the topic's lines and, recursively, those of its descendants.
void write_topic(const Value& topic, size_t depth, std::optional<std::string_view> kind_marker,
                 const RelationshipLines& relationships, OutputLines& lines);

struct ChildEntry {
  std::optional<std::string_view> kind_marker;  // "(summary)", "(callout)", "(floating)" or "(other)"
  const Value* topic;
};
// The topic's children in outline order: attached, summary, callout,
// detached, then every other group by key. Only objects with an id count.
std::vector<ChildEntry> topics_below(const Value& topic);

// The text of a note paragraph's spans, nested spans included.
std::string spans_text(const Value& value);

// The text of an HTML note: block ends and line breaks become line feeds,
// other tags are dropped and the common character references resolved.
std::string html_note_text(std::string_view html);

}  // namespace tessel::xmind
