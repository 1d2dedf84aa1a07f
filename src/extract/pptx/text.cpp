#include "extract/pptx/text.hpp"

#include <functional>
#include <utility>

#include "utf8.hpp"

namespace tessel::pptx {
namespace {

// What a slide-number field holds until the application fills in the
// number: on layouts and masters, and on slides some writers copy from them.
// Nobody sees it; the slide shows its number instead.
constexpr std::string_view kUnfilledFieldText = "\u2039#\u203A";

// A field ("fld") whose text is only the stand-in.
bool is_unfilled_field(const XmlElement& field) {
  std::string text;
  for (const XmlNode& node : field.children()) {
    const XmlElement* el = node.element();
    if (el != nullptr && el->local_name() == "t") text.append(direct_text(*el));
  }
  return trim_unicode_whitespace(text) == kUnfilledFieldText;
}

// A paragraph's text: runs of "t" elements, "br" as a line feed and "tab" as
// a tab; text outside "t" (field codes, properties) is not shown, nor is a
// field that was never filled in.
std::string collect_text(const XmlElement& paragraph) {
  std::string out;
  walk_children(paragraph.children(), [&out](const XmlElement& el) {
    const std::string_view name = el.local_name();
    if (name == "t") {
      out.append(direct_text(el));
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
    return name != "fld" || !is_unfilled_field(el);
  });
  return out;
}

}  // namespace

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

const XmlElement* chosen_branch(const XmlElement& alternate) {
  if (const XmlElement* fallback = alternate.first_child_local("Fallback")) return fallback;
  return alternate.first_child_local("Choice");
}

std::string direct_text(const XmlElement& el) {
  std::string out;
  for (const XmlNode& node : el.children()) {
    if (!node.is_element()) out.append(node.text());
  }
  return out;
}

bool ParagraphCollector::operator()(const XmlElement& el) {
  if (el.local_name() != "p") return true;
  std::string text = collect_text(el);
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

const XmlElement* first_root_local(const XmlDocument& doc, std::string_view local) {
  for (const XmlElement& root : doc.elements()) {
    if (root.local_name() == local) return &root;
  }
  return nullptr;
}

const XmlElement* descend(const XmlElement* el, std::initializer_list<std::string_view> path) {
  for (std::string_view local : path) {
    if (el == nullptr) return nullptr;
    el = el->first_child_local(local);
  }
  return el;
}

std::optional<std::string_view> prefixed_attr(const XmlElement& el, std::string_view local) {
  for (const XmlAttribute& attr : el.attrs()) {
    const std::string_view key = attr.key();
    const size_t colon = key.find(':');
    if (colon != std::string_view::npos && colon > 0 && key.substr(colon + 1) == local) return attr.value();
  }
  return std::nullopt;
}

}  // namespace tessel::pptx
