/*
 * Turns an XML tree into one line of text: an element a with the attribute k="v", the text hi and
 * an empty child b becomes a{k=v}("hi"b()).
 */
#include "support/xml_dump.hpp"

#include <vector>

namespace tessel::test {
namespace {

void open_element(const XmlElement& el, std::string& out) {
  out += el.name();
  if (!el.attrs().empty()) {
    out += '{';
    for (size_t i = 0; i < el.attrs().size(); ++i) {
      if (i > 0) out += ';';
      out += el.attrs()[i].key();
      out += '=';
      out += el.attrs()[i].value();
    }
    out += '}';
  }
  out += '(';
}

}  // namespace

void dump_element(const XmlElement& element, std::string& out) {
  struct Frame {
    const XmlElement* element;
    size_t next;
  };
  // A stack on the heap holds the place in each open element, so deep nesting cannot exhaust the
  // call stack.
  std::vector<Frame> stack{{&element, 0}};
  open_element(element, out);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto children = top.element->children();
    if (top.next == children.size()) {
      out += ')';
      stack.pop_back();
      continue;
    }
    // The index moves on before the push below, which may reallocate the stack and leave top
    // dangling.
    const XmlNode& child = children[top.next++];
    if (const XmlElement* sub = child.element()) {
      open_element(*sub, out);
      stack.push_back({sub, 0});
    } else {
      out += '"';
      out += child.text();
      out += '"';
    }
  }
}

std::string dump_xml(std::string_view xml, bool strict) {
  auto doc = parse_xml_tree(xml, strict);
  if (!doc.ok()) return "error: " + doc.error().message();
  std::string out;
  for (const XmlElement& el : doc.value().elements()) {
    if (!out.empty()) out += ' ';
    dump_element(el, out);
  }
  return out;
}

}  // namespace tessel::test
