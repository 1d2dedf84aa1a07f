#pragma once
// The pieces of the Word extractor shared by its sources: the
// paragraph-style facts and the event scanner of one part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/common/read_budget.hpp"
#include "extract/common/text_writer.hpp"

namespace tessel::docx {

struct StyleFact {
  unsigned heading_level = 0;  // 0: not a heading
  bool is_list = false;
};

// Paragraph-style id to what it says about its paragraphs, with the basedOn
// chain already followed.
using StyleFacts = std::unordered_map<std::string, StyleFact>;

// From the text of the styles part (empty when there is none). Malformed
// XML ends the reading early and what was collected is still used.
StyleFacts paragraph_style_facts(std::string_view styles_xml);

// Notes mode (footnotes and endnotes parts): each note becomes one line.
enum class NotesMode { Off, On };

// The lines of a document's text, joined by "\n". They stop at the
// request's `max_chars` (counting each line's UTF-16 units plus one; the line
// that reaches it is kept whole), at the budget's cut (`stop_units`) and at its
// bound on text per byte read. While the body has given nothing but blank
// lines, the answer may still become the image-only line, which depends on
// every picture of the body, so until the first line with text the cut does
// not end the scan. Blank lines never hold more bytes than the part they
// come from, so they are counted into the budget only then.
class Lines {
 public:
  Lines(std::optional<uint64_t> max_chars, ReadBudget& budget) : out_(max_chars), budget_(budget) {}

  void push(std::string_view head, std::string_view tail);
  void push(std::string_view line) { push({}, line); }
  void count_picture() { out_.count_picture(); }
  // No line written from now on reaches the answer.
  bool full() const { return out_.full() || (counting_ && budget_.exhausted()); }
  bool cancelled() const { return budget_.cancelled(); }
  void reserve(size_t bytes) { out_.reserve(bytes); }
  // After the body: a body of blank lines that holds pictures becomes the
  // image-only line, and from here on every line counts into the budget.
  void finish_body();
  std::string take_text() && { return std::move(out_).take_text(); }

 private:
  void start_counting();

  TextWriter out_;
  ReadBudget& budget_;
  bool counting_ = false;  // a line with text was taken, or the body is done
};

// Scans one part's XML into `lines`, `heading` (when given) before its first
// line: a part without lines adds nothing, not even its heading. Stops as
// soon as `lines` is full or the request is cancelled, and at the first XML
// error, where what was finished before it (paragraphs, the finished rows of
// open tables) stands.
void scan_body(std::string_view part_xml, const StyleFacts& styles, Lines& lines, NotesMode mode,
               std::string_view heading = {});

}  // namespace tessel::docx
