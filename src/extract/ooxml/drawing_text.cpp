#include "extract/ooxml/drawing_text.hpp"

#include <string_view>

#include "utf8.hpp"

namespace tessel::ooxml {
namespace {

// What a slide-number field holds until the application fills in the
// number: on layouts and masters, and on slides some writers copy from them.
// Nobody sees it; the slide shows its number instead.
constexpr std::string_view kUnfilledFieldText = "\u2039#\u203A";

// A field ("fld") whose text is only the stand-in.
bool is_unfilled_field(const XmlElement& field) {
  std::string text;
  for_each_child_named(field, "t", [&text](const XmlElement& t) { append_direct_text(text, t); });
  return trim_unicode_whitespace(text) == kUnfilledFieldText;
}

}  // namespace

const XmlElement* chosen_branch(const XmlElement& alternate, AlternateBranch preferred) {
  const std::string_view first = preferred == AlternateBranch::Fallback ? "Fallback" : "Choice";
  const std::string_view second = preferred == AlternateBranch::Fallback ? "Choice" : "Fallback";
  if (const XmlElement* branch = alternate.first_child_local(first)) return branch;
  return alternate.first_child_local(second);
}

std::string collect_text(const XmlElement& paragraph, ParagraphRules rules) {
  std::string out;
  walk_drawing(DrawingWalk(paragraph.children(), rules.branch), [&out, rules](const XmlElement& el) {
    const std::string_view name = el.local_name();
    if (name == "t") {
      append_direct_text(out, el);
      return false;
    }
    if (name == "br") {
      out.push_back('\n');
      return false;
    }
    if (name == "tab") {
      out.push_back('\t');
      return false;
    }
    return !rules.drop_unfilled_fields || name != "fld" || !is_unfilled_field(el);
  });
  return out;
}

}  // namespace tessel::ooxml
