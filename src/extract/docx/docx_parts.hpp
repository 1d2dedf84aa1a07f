#pragma once
// The pieces of the Word extractor shared by its sources: the
// paragraph-style facts and the event scanner of one part.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// Scans one part's XML into the sink, `heading` (when given) before its first
// line: a part without lines adds nothing, not even its heading. Stops as
// soon as the sink is full, and at the first XML error, where what was
// finished before it (paragraphs, the finished rows of open tables) stands.
void scan_body(std::string_view part_xml, const StyleFacts& styles, TextWriter& sink, NotesMode mode,
               std::string_view heading = {});

}  // namespace tessel::docx
