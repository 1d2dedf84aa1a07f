#pragma once
// The package layer of Office Open XML documents (Word, PowerPoint, Excel and
// their thumbnails): relationships parts, the office document that
// "_rels/.rels" names, and one part reader in which "absent" and "error" are
// told apart once.
//
//   auto rels = ooxml::part_relationships(archive, "ppt/presentation.xml");
//   if (!rels) return rels.take_error();
//   for (const ooxml::PartRelationship& rel : rels.value())
//     if (!rel.resolved.empty() && rel.rel_type.ends_with("/slide")) ...
//
//   auto styles = ooxml::read_optional_part(archive, "xl/styles.xml");  // absent: empty
//   auto body = ooxml::read_part(archive, main, ZipGateError::corrupt("docx: ..."));

#include <string>
#include <string_view>
#include <vector>

#include "platform/zip_gate.hpp"

namespace tessel {

struct Relationship {
  std::string id;
  std::string rel_type;
  std::string target;  // as written (trimmed), not resolved
  bool external = false;
};
// The relationships of a package part in document order; empty when the part
// is not usable.
std::vector<Relationship> parse_relationships(std::string_view bytes);

namespace ooxml {

// How a part's bytes are handed over. The event scans repair the UTF-8 of
// what they keep, so they take the bytes as stored; everything else takes
// text in which each invalid sequence became U+FFFD.
enum class PartForm { Bytes, Utf8 };

// A part that must be there: absent gives `missing`, a reader error passes up.
ZipResult<std::string> read_part(const ZipArchive& archive, std::string_view name, const ZipGateError& missing,
                                 PartForm form = PartForm::Bytes);
// A part that may be missing: absent (or an empty name) reads as empty text.
ZipResult<std::string> read_optional_part(const ZipArchive& archive, std::string_view name,
                                          PartForm form = PartForm::Bytes);

// The relationships part of a part: "ppt/slides/slide1.xml" gives
// "ppt/slides/_rels/slide1.xml.rels", "a.xml" gives "_rels/a.xml.rels".
std::string rels_path_for(std::string_view part);

struct PartRelationship : Relationship {
  // The target as an entry name, resolved against the part that holds the
  // relationship; empty for external targets and ones that do not resolve.
  std::string resolved;
};
// The relationships of `part`, in document order; none when its
// relationships part is absent.
ZipResult<std::vector<PartRelationship>> part_relationships(const ZipArchive& archive, std::string_view part);

// The relationships of "_rels/.rels" that may name the office document, in
// order: not external, with a non-empty target and a type ending in
// "/officeDocument". Their targets are resolved against the package root.
// Each format decides which candidate it takes.
ZipResult<std::vector<PartRelationship>> office_document_candidates(const ZipArchive& archive);

}  // namespace ooxml
}  // namespace tessel
