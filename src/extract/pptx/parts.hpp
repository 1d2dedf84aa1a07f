#pragma once
// The pieces of the PowerPoint extractor shared by its sources: what one
// slide's parts turn into, and the package-level helpers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/common/text_writer.hpp"

namespace tessel::pptx {

// What one slide's section says about the deck's banner.
struct SectionFacts {
  uint64_t pictures = 0;  // pictures of a slide without paragraphs; 0 otherwise
  bool has_text = false;  // paragraphs, or (without them) notes or comments
};

// Comment-author id to display name; names that are blank are never kept,
// so a comment only looks its author up.
using AuthorMap = std::unordered_map<std::string, std::string>;

// Adds the authors listed in one author part; a part that is not
// well-formed adds nothing. Later entries replace earlier ones.
void add_authors(std::string_view authors_xml, AuthorMap& authors);

// Charts and SmartArt diagrams, the graphics whose text a slide shows.
enum class GraphicKind { Chart, Diagram };

// A graphic a slide's relationships name: its kind and its part's lines.
struct SlideGraphic {
  GraphicKind kind = GraphicKind::Chart;
  const std::vector<std::string>* lines = nullptr;  // never null in a map
};
// A slide's graphics by relationship id; a graphic frame names one by its
// id, and shows it only when the kinds agree.
using SlideGraphics = std::unordered_map<std::string, SlideGraphic>;

// Writes one slide's section into `out` (one line per item): its heading,
// paragraphs (then the lines of the graphics its frames show, in the order
// of the frames) or picture line, notes block and comments block, from its
// XML, its notes part and its comments part when it has them. Every frame
// that shows a graphic writes its lines again. Malformed slide and notes XML
// is read as far as it goes; a comments part that is not well-formed gives
// no comments. Once `out` is full nothing more is built, and the facts are
// still those of the whole section.
SectionFacts write_slide_section(TextWriter& out, std::string_view heading, std::string_view slide_xml,
                                 const SlideGraphics& graphics, const std::optional<std::string>& notes_xml,
                                 const std::optional<std::string>& comments_xml, const AuthorMap& authors);

// A chart part's lines: its title, then in the order of its plot area each
// chart type's series names followed by their category labels, and the
// titles of the axes, all from the strings the part caches. Category labels
// the series before already gave are not repeated.
std::vector<std::string> chart_lines(std::string_view chart_xml);

// A SmartArt data part's lines: the paragraphs of its points in document order.
std::vector<std::string> diagram_lines(std::string_view data_xml);

// The line that opens a deck in which no slide carries text and some hold
// pictures; `sections` is the number of sections.
std::string no_text_banner(uint64_t sections);

// The decimal number in "ppt/slides/slide{n}.xml" without leading zeros (so
// numbers of any length compare by length, then by digits); nothing for
// other names.
std::optional<std::string> slide_number(std::string_view entry_name);

// Classic and threaded comment relationship types both end in "/comments".
bool is_comments_relationship(std::string_view rel_type);

// Whether a part's raw XML carries the redaction marker, ":redact" or one of
// the listed namespaces (empty entries match nothing).
bool is_redacted(std::string_view xml, const std::vector<std::string>& redact_namespaces);

}  // namespace tessel::pptx
