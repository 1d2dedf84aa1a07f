/*
 * Resolves a worksheet's drawing through the package relationships, then counts its pictures and
 * gathers the text of its visible shapes. A lookup goes through the relationships that carry the
 * sheet's id until one resolves to an entry in the archive; that part is parsed once and the
 * result is kept under its entry name. Shapes and their paragraphs are found with the same walk
 * and the same branch rule, so both read the same side of alternate content. The pointers handed
 * out refer to the kept results and last as long as the object that holds them.
 */
#include "extract/xlsx/drawing.hpp"

#include <utility>

#include "extract/common/rels.hpp"
#include "extract/ooxml/drawing_text.hpp"
#include "extract/ooxml/package.hpp"
#include "extract/xlsx/sheet.hpp"
#include "extract/xlsx/tree.hpp"
#include "utf8.hpp"

namespace tessel::xlsx {
namespace {

// Of an AlternateContent element the first choice is read, else the
// fallback; fields show the text they hold.
constexpr ooxml::ParagraphRules kDrawingText{ooxml::AlternateBranch::Choice, /*drop_unfilled_fields=*/false};

template <class Visit>
void walk(std::span<const XmlNode> nodes, Visit&& visit) {
  ooxml::walk_drawing(ooxml::DrawingWalk(nodes, kDrawingText.branch), visit);
}

bool is_hidden_shape(const XmlElement& shape) {
  const XmlElement* names = descend(&shape, {"nvSpPr", "cNvPr"});
  // A shape without these properties counts as visible.
  if (names == nullptr) return false;
  const std::string_view hidden = trimmed_attr(*names, "hidden");
  return hidden == "1" || hidden == "true";
}

void add_text_body(std::vector<std::string>& out, const XmlElement& body) {
  walk(body.children(), [&out](const XmlElement& el) {
    if (el.local_name() != "p") return true;
    std::string text = ooxml::collect_text(el, kDrawingText);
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
      // The shape's paragraphs are already taken or deliberately left out, so the walk does not
      // enter it.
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
    // A target that leads to no entry is passed over, so a later relationship with the same id can
    // still supply the drawing.
    if (name.empty() || !archive_.contains(name)) continue;
    return read_part(std::move(name));
  }
  return static_cast<const DrawingContent*>(nullptr);
}

ZipResult<const DrawingContent*> SheetDrawings::read_part(std::string name) {
  if (const auto known = read_.find(name); known != read_.end()) return static_cast<const DrawingContent*>(&known->second);
  auto drawing = ooxml::read_optional_part(archive_, name, ooxml::PartForm::Bytes);
  // A failed read stores nothing, so a later call for this part tries again.
  if (!drawing) return drawing.take_error();
  DrawingContent content;
  // A lenient parse never fails: a damaged part gives what was read.
  if (const auto doc = parse_xml_tree(drawing.value(), /*strict=*/false)) {
    content.pictures = count_elements_named(doc.value().elements(), "pic");
    content.paragraphs = drawing_paragraphs(doc.value());
  }
  // Map nodes keep their address when the table grows, so pointers returned earlier stay valid.
  const auto stored = read_.emplace(std::move(name), std::move(content)).first;
  return static_cast<const DrawingContent*>(&stored->second);
}

}  // namespace tessel::xlsx
