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

// Scans one part's XML into the sink. Stops quietly at the first XML error,
// and as soon as the sink is full.
void scan_body(std::string_view part_xml, const StyleFacts& styles, TextWriter& sink, NotesMode mode);

}  // namespace tessel::docx
