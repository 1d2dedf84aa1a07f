#pragma once
// The pieces of the Word extractor, shared by its three sources: the text
// sink, the paragraph-style facts and the event scanner of one part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessel::docx {

// Collects output lines under an optional budget of UTF-16 units. The budget
// is an early stop, not a cut: the line that reaches it is kept whole.
// Lines are kept joined by "\n" with their end offsets, so the document text
// is never copied a second time when it is returned.
class TextSink {
 public:
  explicit TextSink(std::optional<uint64_t> limit = std::nullopt) : limit_(limit) {}

  void push(std::string_view line) { push(std::string_view(), line); }
  // One line made of `head` followed by `tail`, without joining them first.
  // The head ends on a character boundary (a marker such as "- ").
  void push(std::string_view head, std::string_view tail);
  void count_picture() { ++pictures_; }
  // Room for this many bytes of text, so a large document's text is not
  // copied again each time it outgrows its storage.
  void reserve(size_t bytes) { text_.reserve(bytes); }
  // Forgets every line (and the units they used); pictures stay counted.
  void clear_lines();

  bool full() const { return full_; }
  uint64_t pictures() const { return pictures_; }
  size_t line_count() const { return ends_.size(); }
  std::string_view line(size_t index) const;
  // True when no line holds anything but white space.
  bool blank() const;
  std::string take_text() && { return std::move(text_); }

 private:
  std::optional<uint64_t> limit_;
  std::string text_;
  std::vector<size_t> ends_;
  uint64_t units_ = 0;
  uint64_t pictures_ = 0;
  bool full_ = false;
};

struct StyleFact {
  unsigned heading_level = 0;  // 0: not a heading
  bool is_list = false;
};

// Paragraph-style id to what it says about its paragraphs, with the basedOn
// chain already followed.
using StyleFacts = std::unordered_map<std::string, StyleFact>;

// From the text of the styles part; nothing gives an empty map. Malformed
// XML ends the reading early and what was collected is still used.
StyleFacts paragraph_style_facts(std::optional<std::string_view> styles_xml);

// Notes mode (footnotes and endnotes parts): each note becomes one line.
enum class NotesMode { Off, On };

// Scans one part's XML into the sink. Stops quietly at the first XML error,
// and as soon as the sink is full.
void scan_body(std::string_view part_xml, const StyleFacts& styles, TextSink& sink, NotesMode mode);

// A cell's text with every white-space run that holds a line feed turned into
// one space.
std::string collapse_cell_newlines(std::string text);

// Unicode White_Space.
bool is_white_space(char32_t c);

}  // namespace tessel::docx
