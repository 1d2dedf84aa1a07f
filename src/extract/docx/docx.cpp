// The Word extractor's front door: finds the main document part and its
// companions through the package relationships, then scans the body, the
// notes and the header, footer and comment stories into one text.

#include "extract/docx/docx.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/docx/parts.hpp"
#include "extract/ooxml/package.hpp"

namespace tessel {
namespace {

using docx::NotesMode;
using docx::StyleFacts;

ZipGateError main_part_not_found() { return ZipGateError::corrupt("docx: main document part not found"); }

std::string_view last_segment(std::string_view type) {
  const size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

bool has_part(const ZipArchive& archive, const std::string& name) {
  return !name.empty() && archive.contains(name);
}

// The main part named by the package relationships: the first officeDocument
// target present in the archive, read relative to the root or, failing that,
// as written without its leading "/". Empty when none is present.
ZipResult<std::string> main_part_from_package_rels(const ZipArchive& archive) {
  auto candidates = ooxml::office_document_candidates(archive);
  if (!candidates) return candidates.take_error();
  for (const ooxml::PartRelationship& rel : candidates.value()) {
    if (has_part(archive, rel.resolved)) return rel.resolved;
    std::string_view raw(rel.target);
    while (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
    std::string stripped(raw);
    if (has_part(archive, stripped)) return stripped;
  }
  return std::string();
}

struct Story {
  std::string label;
  std::string part;
};

// Where the companions of the main part live.
struct PartMap {
  std::string styles;
  std::string footnotes;
  std::string endnotes;
  std::vector<Story> stories;  // headers, footers and comments, each part once
};

ZipResult<PartMap> map_companions(const ZipArchive& archive, const std::string& main_part) {
  const size_t slash = main_part.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : main_part.substr(0, slash + 1);
  PartMap map{dir + "styles.xml", dir + "footnotes.xml", dir + "endnotes.xml", {}};

  auto rels = ooxml::part_relationships(archive, main_part);
  if (!rels) return rels.take_error();
  std::unordered_set<std::string> collected;
  for (const ooxml::PartRelationship& rel : rels.value()) {
    if (rel.resolved.empty()) continue;
    const std::string_view kind = last_segment(rel.rel_type);
    if (kind == "styles") map.styles = rel.resolved;
    else if (kind == "footnotes") map.footnotes = rel.resolved;
    else if (kind == "endnotes") map.endnotes = rel.resolved;

    std::string label;
    if (rel.rel_type.ends_with("/header")) label = "Header";
    else if (rel.rel_type.ends_with("/footer")) label = "Footer";
    else if (rel.rel_type.ends_with("/comments")) label = "Comments";
    if (label.empty() || !collected.insert(rel.resolved).second) continue;
    map.stories.push_back(Story{std::move(label), rel.resolved});
  }
  return map;
}

// Reads and appends one story part under "## {label}"; an absent part, or
// one without lines, adds nothing, not even its heading.
ZipResult<Unit> add_story(const ZipArchive& archive, docx::Lines& lines, std::string_view label,
                          const std::string& part, const StyleFacts& styles, NotesMode mode) {
  if (lines.cancelled()) return fail(ZipGateError::cancelled());
  auto text = ooxml::read_optional_part(archive, part);
  if (!text) return text.take_error();
  docx::scan_body(text.value(), styles, lines, mode, "## " + std::string(label));
  if (lines.cancelled()) return fail(ZipGateError::cancelled());
  return Unit{};
}

// The text of a body is seldom more than half of its XML, and a budget or a
// cut of n units stops after at most 3n bytes plus the line that reaches it.
// Only the pages the text fills are ever touched.
size_t text_reservation(size_t body_bytes, const TextBudget& budget) {
  constexpr uint64_t kLastLineAllowance = 65536;
  uint64_t bytes = body_bytes / 2;
  for (const std::optional<uint64_t>& units : {budget.max_chars, budget.stop_units}) {
    if (units && *units < bytes / 3) bytes = std::min(bytes, *units * 3 + kLastLineAllowance);
  }
  return static_cast<size_t>(bytes);
}

}  // namespace

Result<std::string, ZipGateError> extract_docx(ZipArchive& archive, const TextBudget& budget, const CancelFlag& cancel) {
  const std::optional<uint64_t> max_chars = budget.max_chars;
  if (max_chars && *max_chars == 0) return std::string();
  ReadBudget read_budget(budget, archive.input(), cancel);

  std::string main_part = "word/document.xml";
  if (!archive.contains(main_part)) {
    auto found = main_part_from_package_rels(archive);
    if (!found) return found.take_error();
    if (found.value().empty()) return fail(main_part_not_found());
    main_part = std::move(found).value();
  }
  if (!archive.contains(main_part)) return fail(main_part_not_found());

  auto companions = map_companions(archive, main_part);
  if (!companions) return companions.take_error();
  const PartMap& parts = companions.value();

  // One part is held at a time: the styles are read down to their facts
  // before the body is read.
  auto styles_xml = ooxml::read_optional_part(archive, parts.styles);
  if (!styles_xml) return styles_xml.take_error();
  const StyleFacts styles = docx::paragraph_style_facts(styles_xml.value());
  styles_xml.value() = std::string();
  if (read_budget.cancelled()) return fail(ZipGateError::cancelled());

  // The event scans repair the UTF-8 of every text run and attribute value
  // they keep, and repair never turns a byte into markup, so the raw bytes
  // give the same text as the decoded part without a pass over it first.
  auto body = ooxml::read_part(archive, main_part, main_part_not_found());
  if (!body) return body.take_error();

  docx::Lines lines(max_chars, read_budget);
  lines.reserve(text_reservation(body.value().size(), budget));
  docx::scan_body(body.value(), styles, lines, NotesMode::Off);
  if (read_budget.cancelled()) return fail(ZipGateError::cancelled());
  body.value() = std::string();
  lines.finish_body();

  const Story notes[] = {{"Footnotes", parts.footnotes}, {"Endnotes", parts.endnotes}};
  for (const Story& note : notes) {
    if (lines.full()) break;
    auto added = add_story(archive, lines, note.label, note.part, styles, NotesMode::On);
    if (!added) return added.take_error();
  }
  for (const Story& story : parts.stories) {
    if (lines.full()) break;
    auto added = add_story(archive, lines, story.label, story.part, styles, NotesMode::Off);
    if (!added) return added.take_error();
  }
  return std::move(lines).take_text();
}

}  // namespace tessel
