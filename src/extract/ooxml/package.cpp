#include "extract/ooxml/package.hpp"

#include <optional>
#include <utility>

#include "ascii.hpp"
#include "extract/common/rels.hpp"
#include "extract/common/xml_util.hpp"
#include "utf8.hpp"

namespace tessel {

std::vector<Relationship> parse_relationships(std::string_view bytes) {
  std::vector<Relationship> out;
  auto doc = parse_xml_tree(bytes, false);
  if (!doc.ok()) return out;
  for (const XmlElement& root : doc.value().elements()) {
    if (root.local_name() != "Relationships") continue;
    for_each_child_named(root, "Relationship", [&out](const XmlElement& el) {
      Relationship rel;
      rel.id = trimmed_attr(el, "Id");
      rel.rel_type = trimmed_attr(el, "Type");
      rel.target = trimmed_attr(el, "Target");
      rel.external = ascii_iequal(trimmed_attr(el, "TargetMode"), "External");
      out.push_back(std::move(rel));
    });
  }
  return out;
}

namespace ooxml {
namespace {

ZipResult<std::optional<std::string>> read_entry(const ZipArchive& archive, std::string_view name, PartForm form) {
  if (form == PartForm::Utf8) return archive.read_entry_string(name);
  return archive.read_entry_bytes(name);
}

std::vector<PartRelationship> resolve_all(std::string_view base, std::vector<Relationship> rels) {
  std::vector<PartRelationship> out;
  out.reserve(rels.size());
  for (Relationship& rel : rels) {
    PartRelationship resolved{std::move(rel), {}};
    if (!resolved.external && !resolved.target.empty()) resolved.resolved = resolve_target(base, resolved.target);
    out.push_back(std::move(resolved));
  }
  return out;
}

// The relationships part itself, as text; absent gives no relationships.
ZipResult<std::vector<Relationship>> relationships_at(const ZipArchive& archive, const std::string& rels_path) {
  auto text = archive.read_entry_string(rels_path);
  if (!text) return text.take_error();
  if (!text.value()) return std::vector<Relationship>();
  return parse_relationships(*text.value());
}

}  // namespace

ZipResult<std::string> read_part(const ZipArchive& archive, std::string_view name, const ZipGateError& missing,
                                 PartForm form) {
  auto part = read_entry(archive, name, form);
  if (!part) return part.take_error();
  if (!part.value()) return fail(missing);
  return std::move(*part.value());
}

ZipResult<std::string> read_optional_part(const ZipArchive& archive, std::string_view name, PartForm form) {
  if (name.empty()) return std::string();
  auto part = read_entry(archive, name, form);
  if (!part) return part.take_error();
  return std::move(part.value()).value_or(std::string());
}

std::string rels_path_for(std::string_view part) {
  const size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  std::string out(part.substr(0, slash));
  out.append("/_rels/").append(part.substr(slash + 1)).append(".rels");
  return out;
}

ZipResult<std::vector<PartRelationship>> part_relationships(const ZipArchive& archive, std::string_view part) {
  auto rels = relationships_at(archive, rels_path_for(part));
  if (!rels) return rels.take_error();
  return resolve_all(part, std::move(rels).value());
}

ZipResult<std::vector<PartRelationship>> office_document_candidates(const ZipArchive& archive) {
  auto rels = relationships_at(archive, "_rels/.rels");
  if (!rels) return rels.take_error();
  std::vector<Relationship> candidates;
  for (Relationship& rel : rels.value()) {
    if (rel.external || rel.target.empty() || !rel.rel_type.ends_with("/officeDocument")) continue;
    candidates.push_back(std::move(rel));
  }
  return resolve_all("", std::move(candidates));
}

}  // namespace ooxml
}  // namespace tessel
