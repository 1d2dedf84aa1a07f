#pragma once
// The tree walks the PowerPoint extractor reads text with: paragraphs of
// DrawingML text bodies (in slides, notes pages, comments, charts and SmartArt
// data), with one branch of each AlternateContent, the fallback.
//
// Elements are matched by their local names (extract/ooxml/drawing_text.hpp).

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/common/xml_util.hpp"
#include "extract/ooxml/drawing_text.hpp"

namespace tessel::pptx {

// Of an AlternateContent element only one branch is read: the fallback, which
// every consumer understands, else the first choice. A slide-number field
// that was never filled in is not shown.
inline constexpr ooxml::ParagraphRules kSlideText{ooxml::AlternateBranch::Fallback, /*drop_unfilled_fields=*/true};

bool is_blank(std::string_view text);

// Visits elements in document order. `visit(element)` says whether to walk
// into the element's children; AlternateContent is never visited, its chosen
// branch's children stand in its place.
template <class Visit>
void walk_children(std::span<const XmlNode> nodes, Visit&& visit) {
  ooxml::walk_drawing(ooxml::DrawingWalk(nodes, kSlideText.branch), visit);
}

template <class Visit>
void walk_document(const XmlDocument& doc, Visit&& visit) {
  ooxml::walk_drawing(ooxml::DrawingWalk(doc.elements(), kSlideText.branch), visit);
}

// Each "p" element with any non-white-space text, untrimmed; a paragraph is
// never searched for paragraphs inside it. A walk's visitor: gives whether
// to walk into the element.
class ParagraphCollector {
 public:
  bool operator()(const XmlElement& el);
  std::vector<std::string> take() && { return std::move(paragraphs_); }
  bool empty() const { return paragraphs_.empty(); }

 private:
  std::vector<std::string> paragraphs_;
};

std::vector<std::string> collect_paragraphs(const XmlDocument& doc);
std::vector<std::string> collect_paragraphs(std::span<const XmlNode> nodes);

}  // namespace tessel::pptx
