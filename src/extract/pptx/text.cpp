/*
 * Gathers paragraph text by running one collector through the header's tree walks, where its
 * return value steers the descent, then moving the list out.
 */
#include "extract/pptx/text.hpp"

#include <utility>

#include "utf8.hpp"

namespace tessel::pptx {

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

bool ParagraphCollector::operator()(const XmlElement& el) {
  if (el.local_name() != "p") return true;
  std::string text = ooxml::collect_text(el, kSlideText);
  // The blank test trims only a view, so " a " is stored with its spaces and " " adds no entry.
  if (!is_blank(text)) paragraphs_.push_back(std::move(text));
  return false;
}

std::vector<std::string> collect_paragraphs(const XmlDocument& doc) {
  ParagraphCollector collect;
  walk_document(doc, collect);
  return std::move(collect).take();
}

std::vector<std::string> collect_paragraphs(std::span<const XmlNode> nodes) {
  ParagraphCollector collect;
  walk_children(nodes, collect);
  return std::move(collect).take();
}

}  // namespace tessel::pptx
