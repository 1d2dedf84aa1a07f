#pragma once
// The tree walks the PowerPoint extractor reads text with: paragraphs of
// DrawingML text bodies (in slides, notes pages, comments, charts and SmartArt
// data), with one branch of each AlternateContent.
//
// Elements are matched by their local names, so a part reads the same
// whatever prefixes it uses, the default namespace included. Shapes nest in
// groups without a bound, so every walk keeps its own stack of child ranges
// instead of recursing.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "extract/common/xml_util.hpp"

namespace tessel::pptx {

bool is_blank(std::string_view text);

// Of an AlternateContent element only one branch is read: the fallback, which
// every consumer understands, else the first choice.
const XmlElement* chosen_branch(const XmlElement& alternate);

// Visits elements in document order. `visit(element)` says whether to walk
// into the element's children; AlternateContent is never visited, its chosen
// branch's children stand in its place.
template <class Visit>
class TreeWalk {
 public:
  explicit TreeWalk(Visit& visit) : visit_(visit) {}

  void element(const XmlElement& el) {
    enter(el);
    drain();
  }
  void children(std::span<const XmlNode> nodes) {
    stack_.push_back(nodes);
    drain();
  }

 private:
  void enter(const XmlElement& el) {
    if (el.local_name() == "AlternateContent") {
      if (const XmlElement* branch = chosen_branch(el)) stack_.push_back(branch->children());
      return;
    }
    if (visit_(el)) stack_.push_back(el.children());
  }

  void drain() {
    while (!stack_.empty()) {
      std::span<const XmlNode>& top = stack_.back();
      if (top.empty()) {
        stack_.pop_back();
        continue;
      }
      const XmlNode& node = top.front();
      top = top.subspan(1);
      if (const XmlElement* el = node.element()) enter(*el);
    }
  }

  Visit& visit_;
  std::vector<std::span<const XmlNode>> stack_;
};

template <class Visit>
void walk_children(std::span<const XmlNode> nodes, Visit&& visit) {
  TreeWalk<std::remove_reference_t<Visit>>(visit).children(nodes);
}

template <class Visit>
void walk_document(const XmlDocument& doc, Visit&& visit) {
  TreeWalk<std::remove_reference_t<Visit>> walk(visit);
  for (const XmlElement& root : doc.elements()) walk.element(root);
}

// The text runs directly inside `el`, joined with nothing.
std::string direct_text(const XmlElement& el);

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

const XmlElement* first_root_local(const XmlDocument& doc, std::string_view local);
// A chain of first children by local name; nullptr where a link is missing.
const XmlElement* descend(const XmlElement* el, std::initializer_list<std::string_view> path);

// The value of the first attribute with a prefix and this local name
// ("r:dm" for "dm"), whatever the prefix: relationship ids are attributes of
// the relationships namespace, which has no default for attributes.
std::optional<std::string_view> prefixed_attr(const XmlElement& el, std::string_view local);

}  // namespace tessel::pptx
