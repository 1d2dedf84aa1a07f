#include "extract/xlsx/drawing.hpp"

#include <utility>

#include "extract/common/rels.hpp"
#include "extract/ooxml/package.hpp"
#include "extract/xlsx/sheet.hpp"
#include "extract/xlsx/tree.hpp"
#include "utf8.hpp"

namespace tessel::xlsx {
namespace {

// The branch of an AlternateContent element that is read.
const XmlElement* chosen_branch(const XmlElement& alternate) {
  if (const XmlElement* choice = alternate.first_child_local("Choice")) return choice;
  return alternate.first_child_local("Fallback");
}

// Visits the elements below `nodes` in document order without recursing:
// `visit(element)` says whether to walk into its children. AlternateContent
// is not visited; its chosen branch's children stand in its place.
template <class Visit>
void walk(std::span<const XmlNode> nodes, Visit&& visit) {
  std::vector<std::span<const XmlNode>> stack{nodes};
  while (!stack.empty()) {
    std::span<const XmlNode>& top = stack.back();
    if (top.empty()) {
      stack.pop_back();
      continue;
    }
    const XmlElement* el = top.front().element();
    top = top.subspan(1);
    if (el == nullptr) continue;
    if (el->local_name() == "AlternateContent") {
      if (const XmlElement* branch = chosen_branch(*el)) stack.push_back(branch->children());
    } else if (visit(*el)) {
      stack.push_back(el->children());
    }
  }
}

// The text runs directly inside `el`, joined with nothing.
void append_direct_text(std::string& out, const XmlElement& el) {
  for (const XmlNode& node : el.children()) {
    if (!node.is_element()) out.append(node.text());
  }
}

std::string paragraph_text(const XmlElement& paragraph) {
  std::string out;
  walk(paragraph.children(), [&out](const XmlElement& el) {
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
    return true;
  });
  return out;
}

bool is_hidden_shape(const XmlElement& shape) {
  const XmlElement* props = shape.first_child_local("nvSpPr");
  const XmlElement* names = props ? props->first_child_local("cNvPr") : nullptr;
  if (names == nullptr) return false;
  const std::string_view hidden = trim(names->attr("hidden").value_or(""));
  return hidden == "1" || hidden == "true";
}

void add_text_body(std::vector<std::string>& out, const XmlElement& body) {
  walk(body.children(), [&out](const XmlElement& el) {
    if (el.local_name() != "p") return true;
    std::string text = paragraph_text(el);
    if (!trim_unicode_whitespace(text).empty()) out.push_back(std::move(text));
    return false;
  });
}

}  // namespace

std::vector<std::string> drawing_paragraphs(const XmlDocument& drawing) {
  std::vector<std::string> out;
  for (const XmlElement& root : drawing.elements()) {
    walk(root.children(), [&out](const XmlElement& el) {
      if (el.local_name() != "sp") return true;
      const XmlElement* body = el.first_child_local("txBody");
      if (body != nullptr && !is_hidden_shape(el)) add_text_body(out, *body);
      return false;
    });
  }
  return out;
}

ZipResult<const DrawingContent*> SheetDrawings::content(std::string_view worksheet,
                                                        std::span<const XmlAttribute> drawing_attrs) {
  auto rels = ooxml::part_relationships(archive_, worksheet);
  if (!rels) return rels.take_error();
  const std::string_view id = trim(get_rel_id(drawing_attrs).value_or(std::string_view()));
  for (const ooxml::PartRelationship& rel : rels.value()) {
    if (rel.id != id) continue;
    std::string name = resolve_target(worksheet, rel.target);
    if (name.empty() || !archive_.contains(name)) continue;
    return read_part(std::move(name));
  }
  return static_cast<const DrawingContent*>(nullptr);
}

ZipResult<const DrawingContent*> SheetDrawings::read_part(std::string name) {
  if (const auto known = read_.find(name); known != read_.end()) return static_cast<const DrawingContent*>(&known->second);
  auto drawing = ooxml::read_optional_part(archive_, name, ooxml::PartForm::Bytes);
  if (!drawing) return drawing.take_error();
  DrawingContent content;
  // A lenient parse never fails: a damaged part gives what was read.
  if (const auto doc = parse_xml_tree(drawing.value(), /*strict=*/false)) {
    content.pictures = count_elements_named(doc.value().elements(), "pic");
    content.paragraphs = drawing_paragraphs(doc.value());
  }
  const auto stored = read_.emplace(std::move(name), std::move(content)).first;
  return static_cast<const DrawingContent*>(&stored->second);
}

}  // namespace tessel::xlsx
