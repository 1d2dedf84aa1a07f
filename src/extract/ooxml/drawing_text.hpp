#pragma once
// DrawingML text as the slide, chart, diagram and spreadsheet-drawing readers
// share it: walks that read one branch of each markup-compatibility choice
// (AlternateContent), and the text of a paragraph.
//
// Elements are matched by their local names, so a part reads the same
// whatever prefixes it uses, the default namespace included. Shapes nest in
// groups without a bound; the walks keep their own stack (XmlWalk).
//
//   ooxml::walk_drawing(ooxml::DrawingWalk(body.children(), rules.branch), [&](const XmlElement& el) {
//     if (el.local_name() != "p") return true;      // walk into it
//     lines.push_back(ooxml::collect_text(el, rules));
//     return false;                                 // never searched further
//   });

#include <span>
#include <string>

#include "extract/common/xml_util.hpp"

namespace tessel::ooxml {

// The branch of an AlternateContent element a reader takes when it holds
// both: the fallback, which every consumer understands, or the first choice.
enum class AlternateBranch { Fallback, Choice };

// The preferred branch, else the other one; nullptr when there is neither.
const XmlElement* chosen_branch(const XmlElement& alternate, AlternateBranch preferred);

// An XmlWalk that never gives an AlternateContent element: the children of
// its chosen branch stand in its place.
class DrawingWalk {
 public:
  DrawingWalk(std::span<const XmlNode> nodes, AlternateBranch preferred) : walk_(nodes), preferred_(preferred) {}
  DrawingWalk(std::span<const XmlElement> elements, AlternateBranch preferred)
      : walk_(elements), preferred_(preferred) {}

  // The next element in document order; nullptr at the end.
  const XmlElement* next() {
    while (const XmlElement* el = walk_.next_element()) {
      if (el->local_name() != "AlternateContent") return el;
      if (const XmlElement* branch = chosen_branch(*el, preferred_)) walk_.enter(*branch);
    }
    return nullptr;
  }
  // The children of the element given last come next.
  void enter(const XmlElement& el) { walk_.enter(el); }

 private:
  XmlWalk walk_;
  AlternateBranch preferred_;
};

// Visits the walk's elements in document order; `visit(element)` says whether
// to walk into the element's children.
template <class Visit>
void walk_drawing(DrawingWalk walk, Visit&& visit) {
  while (const XmlElement* el = walk.next()) {
    if (visit(*el)) walk.enter(*el);
  }
}

// How a reader takes the text of a paragraph.
struct ParagraphRules {
  AlternateBranch branch = AlternateBranch::Fallback;
  // Leaves out a field ("fld") whose text is only the stand-in "‹#›" that a
  // slide-number field holds until the application fills in the number.
  bool drop_unfilled_fields = false;
};

// A paragraph's ("p") text: runs of "t" elements, "br" as a line feed and
// "tab" as a tab; text outside "t" (field codes, properties) is not shown.
std::string collect_text(const XmlElement& paragraph, ParagraphRules rules);

}  // namespace tessel::ooxml
