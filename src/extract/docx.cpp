// The Word extractor's front door: finds the main document part and its
// companions through the package relationships, then scans the body, the
// notes and the header, footer and comment stories into one text.

#include "extract/docx.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/docx_parts.hpp"
#include "extract/rels.hpp"
#include "extract/xml_util.hpp"

namespace tessel {
namespace {

using docx::NotesMode;
using docx::StyleFacts;
using docx::TextSink;

ZipGateError main_part_not_found() { return ZipGateError::corrupt("docx: main document part not found"); }

std::string_view last_segment(std::string_view type) {
  const size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

using PartText = Result<std::optional<std::string>, ZipGateError>;

// An XML part for the event scans. They repair UTF-8 in every text run and
// attribute value they keep, and repair never turns a byte into markup, so
// the raw bytes give the same text as the decoded part without a pass over
// the whole part first.
PartText read_xml_part(const ZipArchive& archive, const std::string& name) { return archive.read_entry_bytes(name); }

bool has_part(const ZipArchive& archive, const std::string& name) {
  return !name.empty() && archive.contains(name);
}

// The main part named by the package relationships: the first officeDocument
// target present in the archive, read relative to the root or, failing that,
// as written without its leading "/".
Result<std::optional<std::string>, ZipGateError> main_part_from_package_rels(ZipArchive& archive) {
  PartText rels = archive.read_entry_string("_rels/.rels");
  if (!rels) return fail(std::move(rels).error());
  if (!rels.value()) return std::optional<std::string>();
  for (const Relationship& rel : parse_relationships(*rels.value())) {
    if (rel.external || rel.target.empty() || !rel.rel_type.ends_with("/officeDocument")) continue;
    std::string resolved = resolve_target("", rel.target);
    if (has_part(archive, resolved)) return std::optional<std::string>(std::move(resolved));
    std::string_view raw(rel.target);
    while (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
    std::string stripped(raw);
    if (has_part(archive, stripped)) return std::optional<std::string>(std::move(stripped));
  }
  return std::optional<std::string>();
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

Result<PartMap, ZipGateError> map_companions(ZipArchive& archive, const std::string& main_part) {
  const size_t slash = main_part.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : main_part.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? main_part : main_part.substr(slash + 1);
  PartMap map{dir + "styles.xml", dir + "footnotes.xml", dir + "endnotes.xml", {}};

  PartText rels = archive.read_entry_string(dir + "_rels/" + file + ".rels");
  if (!rels) return fail(std::move(rels).error());
  if (!rels.value()) return map;
  std::unordered_set<std::string> collected;
  for (const Relationship& rel : parse_relationships(*rels.value())) {
    if (rel.external || rel.target.empty()) continue;
    std::string resolved = resolve_target(main_part, rel.target);
    if (resolved.empty()) continue;
    const std::string_view kind = last_segment(rel.rel_type);
    if (kind == "styles") map.styles = resolved;
    else if (kind == "footnotes") map.footnotes = resolved;
    else if (kind == "endnotes") map.endnotes = resolved;

    std::string label;
    if (rel.rel_type.ends_with("/header")) label = "Header";
    else if (rel.rel_type.ends_with("/footer")) label = "Footer";
    else if (rel.rel_type.ends_with("/comments")) label = "Comments";
    if (label.empty() || !collected.insert(resolved).second) continue;
    map.stories.push_back(Story{std::move(label), std::move(resolved)});
  }
  return map;
}

// A companion part's lines under "## {label}"; a part without lines adds
// nothing, not even its heading.
void append_story(TextSink& sink, std::string_view label, std::string_view part_xml, const StyleFacts& styles,
                  NotesMode mode) {
  TextSink story;
  docx::scan_body(part_xml, styles, story, mode);
  if (story.line_count() == 0) return;
  sink.push("## " + std::string(label));
  for (size_t i = 0; i < story.line_count() && !sink.full(); ++i) sink.push(story.line(i));
}

// Reads and appends one story part; absent parts are skipped.
Result<Unit, ZipGateError> add_story(ZipArchive& archive, TextSink& sink, std::string_view label,
                                     const std::string& part, const StyleFacts& styles, NotesMode mode) {
  PartText text = read_xml_part(archive, part);
  if (!text) return fail(std::move(text).error());
  if (text.value()) append_story(sink, label, *text.value(), styles, mode);
  return Unit{};
}

// The text of a body is seldom more than half of its XML, and a budget of
// n units stops after at most 3n bytes plus the line that reaches it. Only
// the pages the text fills are ever touched.
size_t text_reservation(size_t body_bytes, std::optional<uint64_t> max_chars) {
  constexpr uint64_t kLastLineAllowance = 65536;
  uint64_t bytes = body_bytes / 2;
  if (max_chars && *max_chars < bytes / 3) bytes = std::min(bytes, *max_chars * 3 + kLastLineAllowance);
  return static_cast<size_t>(bytes);
}

void replace_image_only_body(TextSink& sink) {
  if (sink.pictures() == 0 || !sink.blank()) return;
  const uint64_t count = sink.pictures();
  sink.clear_lines();
  sink.push("[image-only document: " + std::to_string(count) + " image" + (count == 1 ? "" : "s") +
            ", no extractable text]");
}

}  // namespace

Result<std::string, ZipGateError> extract_docx(ZipArchive& archive, std::optional<uint64_t> max_chars) {
  if (max_chars && *max_chars == 0) return std::string();

  std::string main_part = "word/document.xml";
  if (!archive.contains(main_part)) {
    auto found = main_part_from_package_rels(archive);
    if (!found) return fail(std::move(found).error());
    if (!found.value()) return fail(main_part_not_found());
    main_part = std::move(*found.value());
  }
  PartText body = read_xml_part(archive, main_part);
  if (!body) return fail(std::move(body).error());
  if (!body.value()) return fail(main_part_not_found());

  auto companions = map_companions(archive, main_part);
  if (!companions) return fail(std::move(companions).error());
  const PartMap& parts = companions.value();

  PartText styles_xml = read_xml_part(archive, parts.styles);
  if (!styles_xml) return fail(std::move(styles_xml).error());
  const StyleFacts styles = docx::paragraph_style_facts(styles_xml.value());
  styles_xml.value().reset();

  TextSink sink(max_chars);
  sink.reserve(text_reservation(body.value()->size(), max_chars));
  docx::scan_body(*body.value(), styles, sink, NotesMode::Off);
  body.value().reset();
  replace_image_only_body(sink);

  const Story notes[] = {{"Footnotes", parts.footnotes}, {"Endnotes", parts.endnotes}};
  for (const Story& note : notes) {
    if (sink.full()) break;
    auto added = add_story(archive, sink, note.label, note.part, styles, NotesMode::On);
    if (!added) return fail(std::move(added).error());
  }
  for (const Story& story : parts.stories) {
    if (sink.full()) break;
    auto added = add_story(archive, sink, story.label, story.part, styles, NotesMode::Off);
    if (!added) return fail(std::move(added).error());
  }
  return std::move(sink).take_text();
}

}  // namespace tessel
