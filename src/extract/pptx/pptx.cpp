// The PowerPoint extractor's front door: finds the presentation part, lists
// its slides in presentation order, and reads each slide with its notes page,
// comments, charts and SmartArt into one section, watching every part whose
// text it shows for redacted content.

#include "extract/pptx/pptx.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ascii.hpp"
#include "extract/common/xml_util.hpp"
#include "extract/ooxml/package.hpp"
#include "extract/pptx/parts.hpp"
#include "utf8.hpp"

namespace tessel {
namespace {

using pptx::AuthorMap;

constexpr std::string_view kDefaultPresentation = "ppt/presentation.xml";
constexpr std::string_view kRedactionMarker = "{9F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";
// The notes page of a slide, in transitional and in strict documents.
constexpr std::array<std::string_view, 2> kNotesSlideTypes = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/notesSlide",
};
constexpr std::array<std::string_view, 2> kAuthorParts = {"ppt/commentAuthors.xml", "ppt/authors.xml"};
constexpr std::string_view kSlidePrefix = "ppt/slides/slide";

struct SlideRef {
  std::string heading;
  std::string part;
};

std::string slide_heading(std::string_view number) { return "## Slide " + std::string(number); }

// The presentation part named by "_rels/.rels", else the usual name.
ZipResult<std::string> presentation_part(const ZipArchive& archive) {
  auto candidates = ooxml::office_document_candidates(archive);
  if (!candidates) return candidates.take_error();
  for (const ooxml::PartRelationship& rel : candidates.value()) {
    if (!rel.resolved.empty()) return rel.resolved;
  }
  return std::string(kDefaultPresentation);
}

// Without a presentation part, every slide entry in the order of the numbers
// in the names (equal numbers keep archive order). A name stored twice is
// listed once: reads by name always give its first entry.
std::vector<SlideRef> slides_by_entry_name(const ZipArchive& archive) {
  struct Numbered {
    std::string number;
    std::string part;
  };
  std::vector<Numbered> found;
  std::unordered_set<std::string_view> listed;
  for (const ZipEntryInfo& entry : archive.entries()) {
    if (entry.is_dir || !listed.insert(entry.name).second) continue;
    if (std::optional<std::string> number = pptx::slide_number(entry.name)) found.push_back({*number, entry.name});
  }
  std::stable_sort(found.begin(), found.end(), [](const Numbered& a, const Numbered& b) {
    if (a.number.size() != b.number.size()) return a.number.size() < b.number.size();
    return a.number < b.number;
  });
  std::vector<SlideRef> slides;
  slides.reserve(found.size());
  for (Numbered& slide : found) slides.push_back({slide_heading(slide.number), std::move(slide.part)});
  return slides;
}

using RelationshipMap = std::unordered_map<std::string, ooxml::PartRelationship>;

ZipResult<RelationshipMap> relationship_map(const ZipArchive& archive, std::string_view part) {
  auto rels = ooxml::part_relationships(archive, part);
  if (!rels) return rels.take_error();
  RelationshipMap map;
  for (ooxml::PartRelationship& rel : rels.value()) {
    if (rel.id.empty()) continue;
    std::string id = rel.id;
    map.insert_or_assign(std::move(id), std::move(rel));
  }
  return map;
}

// The slide part an "sldId" entry names, or empty when it names none.
std::string slide_part_of(const XmlElement& slide_id, const RelationshipMap& rels) {
  const std::string_view id = trim_unicode_whitespace(get_rel_id(slide_id.attrs()).value_or(""));
  auto found = rels.find(std::string(id));
  if (found == rels.end()) return {};
  const ooxml::PartRelationship& rel = found->second;
  if (rel.external || rel.target.empty() || !rel.rel_type.ends_with("/slide")) return {};
  return rel.resolved;
}

// The slides of "sldIdLst", numbered by their position in it. Entries
// without a usable part keep their number; so does an entry naming a part an
// earlier entry already showed, or the presentation part itself, so a list
// that repeats one slide cannot multiply the work and the text.
std::vector<SlideRef> slides_by_list(const XmlDocument& presentation, const RelationshipMap& rels,
                                     std::string_view presentation_name) {
  std::vector<SlideRef> slides;
  const XmlElement* root = nullptr;
  for (const XmlElement& el : presentation.elements()) {
    if (el.local_name() == "presentation") {
      root = &el;
      break;
    }
  }
  const XmlElement* list = root == nullptr ? nullptr : root->first_child_local("sldIdLst");
  if (list == nullptr) return slides;
  std::unordered_set<std::string> listed;
  uint64_t position = 0;
  for_each_child_named(*list, "sldId", [&](const XmlElement& slide_id) {
    ++position;
    std::string part = slide_part_of(slide_id, rels);
    if (part.empty() || part == presentation_name || !listed.insert(part).second) return;
    slides.push_back({slide_heading(std::to_string(position)), std::move(part)});
  });
  return slides;
}

ZipResult<std::vector<SlideRef>> slide_list(const ZipArchive& archive, const std::string& presentation_name) {
  auto presentation = archive.read_entry_bytes(presentation_name);
  if (!presentation) return presentation.take_error();
  if (!presentation.value()) return slides_by_entry_name(archive);
  auto rels = relationship_map(archive, presentation_name);
  if (!rels) return rels.take_error();
  auto doc = parse_xml_tree(*presentation.value(), false);
  if (!doc) return std::vector<SlideRef>();
  return slides_by_list(doc.value(), rels.value(), presentation_name);
}

// Author parts that cannot be read or parsed leave their comments with
// "Unknown author".
AuthorMap author_map(const ZipArchive& archive) {
  AuthorMap authors;
  for (std::string_view part : kAuthorParts) {
    auto xml = ooxml::read_optional_part(archive, part);
    if (xml) pptx::add_authors(xml.value(), authors);
  }
  return authors;
}

// A chart or SmartArt data part a slide's relationships name.
struct GraphicRelationship {
  std::string id;
  pptx::GraphicKind kind;
  std::string part;
};

struct SlideCompanions {
  std::optional<std::string> notes;
  std::optional<std::string> comments;
  std::vector<GraphicRelationship> graphics;
};

bool is_notes_relationship(std::string_view rel_type) {
  return std::find(kNotesSlideTypes.begin(), kNotesSlideTypes.end(), rel_type) != kNotesSlideTypes.end();
}

// Chart and SmartArt data relationships, transitional and strict alike.
std::optional<pptx::GraphicKind> graphic_kind(std::string_view rel_type) {
  if (rel_type.ends_with("/chart")) return pptx::GraphicKind::Chart;
  if (rel_type.ends_with("/diagramData")) return pptx::GraphicKind::Diagram;
  return std::nullopt;
}

// The slide's notes page and comments part, by its relationships in order,
// and the charts and diagrams its frames may name.
ZipResult<SlideCompanions> slide_companions(const ZipArchive& archive, const std::string& slide) {
  auto rels = ooxml::part_relationships(archive, slide);
  if (!rels) return rels.take_error();
  SlideCompanions found;
  for (ooxml::PartRelationship& rel : rels.value()) {
    if (rel.external || rel.target.empty()) continue;
    if (!found.notes && is_notes_relationship(rel.rel_type)) {
      found.notes = std::move(rel.resolved);
      continue;
    }
    if (!found.comments && pptx::is_comments_relationship(rel.rel_type)) {
      found.comments = std::move(rel.resolved);
      continue;
    }
    const std::optional<pptx::GraphicKind> kind = graphic_kind(rel.rel_type);
    if (kind && !rel.id.empty() && !rel.resolved.empty()) {
      found.graphics.push_back({std::move(rel.id), *kind, std::move(rel.resolved)});
    }
  }
  return found;
}

// A slide's notes or comments part, read once per deck: a part that several
// slides point at is shown with the first of them only.
class CompanionParts {
 public:
  explicit CompanionParts(const ZipArchive& archive) : archive_(archive) {}

  // Absent (or already shown) gives nothing; errors pass up.
  ZipResult<std::optional<std::string>> read(const std::optional<std::string>& name) {
    if (!name || name->empty() || !shown_.insert(*name).second) return std::optional<std::string>();
    return archive_.read_entry_bytes(*name);
  }

 private:
  const ZipArchive& archive_;
  std::unordered_set<std::string> shown_;
};

// The deck's chart and SmartArt parts, each read, tested for redacted
// content and turned into lines once, however many slides and frames show
// it: each showing writes the lines again (and counts them again), but the
// part is parsed once.
class GraphicParts {
 public:
  GraphicParts(const ZipArchive& archive, const std::vector<std::string>& redact_namespaces)
      : archive_(archive), redact_(redact_namespaces) {}

  struct Part {
    bool redacted = false;
    std::vector<std::string> lines;
  };

  // A part that is absent or cannot be read shows nothing; only
  // cancellation passes up. Lines are made only when `want_lines` (the
  // text still takes sections), and a part is never read twice.
  ZipResult<const Part*> load(const std::string& name, pptx::GraphicKind kind, bool want_lines) {
    std::unordered_map<std::string, Part>& parts = kind == pptx::GraphicKind::Chart ? charts_ : diagrams_;
    auto [it, added] = parts.try_emplace(name);
    if (!added) return &it->second;
    auto xml = archive_.read_entry_bytes(name);
    if (!xml && xml.error().is_cancelled()) return xml.take_error();
    if (!xml || !xml.value()) return &it->second;
    const std::string& bytes = *xml.value();
    it->second.redacted = pptx::is_redacted(bytes, redact_);
    if (it->second.redacted || !want_lines) return &it->second;
    it->second.lines = kind == pptx::GraphicKind::Chart ? pptx::chart_lines(bytes) : pptx::diagram_lines(bytes);
    return &it->second;
  }

 private:
  const ZipArchive& archive_;
  const std::vector<std::string>& redact_;
  // Node-based: the lines stay where they are while parts are added.
  std::unordered_map<std::string, Part> charts_;
  std::unordered_map<std::string, Part> diagrams_;
};

enum class SlideOutcome { Section, Skipped, Redacted };

// The deck's text as it is read: sections joined by a blank line, written
// through one writer that counts into the request's budget. Once that writer
// is full a later section can only change the answer through the banner,
// which needs every section's facts until some slide carries text.
class DeckText {
 public:
  explicit DeckText(ReadBudget& budget) { out_.count_into(budget); }

  // Whether another section can still change the answer.
  bool wants_sections() const { return !out_.full() || !any_text_; }

  void add(std::string_view heading, std::string_view slide_xml, const pptx::SlideGraphics& graphics,
           const std::optional<std::string>& notes_xml, const std::optional<std::string>& comments_xml,
           const AuthorMap& authors) {
    if (sections_ > 0) out_.push("");
    const pptx::SectionFacts facts =
        pptx::write_slide_section(out_, heading, slide_xml, graphics, notes_xml, comments_xml, authors);
    ++sections_;
    any_text_ = any_text_ || facts.has_text;
    any_picture_ = any_picture_ || facts.pictures > 0;
  }

  // Without text on any slide the banner goes first; the sections before it
  // are then short lines only, so making room for it costs little.
  std::string take_text() && {
    std::string text = std::move(out_).take_text();
    if (!any_text_ && any_picture_) text.insert(0, pptx::no_text_banner(sections_) + "\n\n");
    return text;
  }

 private:
  TextWriter out_;
  uint64_t sections_ = 0;
  bool any_text_ = false;
  bool any_picture_ = false;
};

class DeckReader {
 public:
  DeckReader(const ZipArchive& archive, const std::vector<std::string>& redact_namespaces, ReadBudget& budget)
      : archive_(archive), redact_(redact_namespaces), budget_(budget), authors_(author_map(archive)),
        notes_(archive), comments_(archive), graphics_(archive, redact_namespaces), text_(budget) {}

  // Every slide's parts are read and tested for redacted content, even once
  // the text is complete: a later slide can still withhold the whole deck.
  ZipResult<SlideOutcome> read_slide(const SlideRef& slide) {
    auto xml = archive_.read_entry_bytes(slide.part);
    if (!xml) return xml.take_error();
    if (!xml.value()) return SlideOutcome::Skipped;
    if (pptx::is_redacted(*xml.value(), redact_)) return SlideOutcome::Redacted;

    auto companions = slide_companions(archive_, slide.part);
    if (!companions) return companions.take_error();
    auto notes = notes_.read(companions.value().notes);
    if (!notes) return notes.take_error();
    if (notes.value() && pptx::is_redacted(*notes.value(), redact_)) return SlideOutcome::Redacted;

    auto comments = comments_.read(companions.value().comments);
    // A comments part that cannot be read only costs the slide its comments.
    if (!comments && comments.error().is_cancelled()) return comments.take_error();
    std::optional<std::string> comments_xml = comments ? std::move(comments.value()) : std::nullopt;
    if (comments_xml && pptx::is_redacted(*comments_xml, redact_)) return SlideOutcome::Redacted;

    const bool wanted = text_.wants_sections();
    auto graphics = slide_graphics(companions.value().graphics, wanted);
    if (!graphics) return graphics.take_error();
    if (!graphics.value()) return SlideOutcome::Redacted;

    if (wanted) text_.add(slide.heading, *xml.value(), *graphics.value(), notes.value(), comments_xml, authors_);
    return SlideOutcome::Section;
  }

  std::string take_text() && { return std::move(text_).take_text(); }

 private:
  // The slide's charts and diagrams by relationship id (a later id replaces
  // an earlier one), or nothing when one of them holds redacted content.
  ZipResult<std::optional<pptx::SlideGraphics>> slide_graphics(const std::vector<GraphicRelationship>& rels,
                                                               bool want_lines) {
    pptx::SlideGraphics graphics;
    for (const GraphicRelationship& rel : rels) {
      if (budget_.cancelled()) return fail(ZipGateError::cancelled());
      auto part = graphics_.load(rel.part, rel.kind, want_lines);
      if (!part) return part.take_error();
      if (part.value()->redacted) return std::optional<pptx::SlideGraphics>();
      graphics.insert_or_assign(rel.id, pptx::SlideGraphic{rel.kind, &part.value()->lines});
    }
    return std::optional<pptx::SlideGraphics>(std::move(graphics));
  }

  const ZipArchive& archive_;
  const std::vector<std::string>& redact_;
  const ReadBudget& budget_;
  AuthorMap authors_;
  CompanionParts notes_;
  CompanionParts comments_;
  GraphicParts graphics_;
  DeckText text_;
};

}  // namespace

namespace pptx {

std::optional<std::string> slide_number(std::string_view entry_name) {
  if (!entry_name.starts_with(kSlidePrefix) || !entry_name.ends_with(".xml")) return std::nullopt;
  std::string_view digits = entry_name.substr(kSlidePrefix.size(), entry_name.size() - kSlidePrefix.size() - 4);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return std::string(digits);
}

bool is_comments_relationship(std::string_view rel_type) { return ascii_lower(rel_type).ends_with("/comments"); }

bool is_redacted(std::string_view xml, const std::vector<std::string>& redact_namespaces) {
  if (xml.find(kRedactionMarker) != std::string_view::npos) return true;
  if (xml.find(":redact") != std::string_view::npos) return true;
  return std::any_of(redact_namespaces.begin(), redact_namespaces.end(), [xml](const std::string& ns) {
    return !ns.empty() && xml.find(ns) != std::string_view::npos;
  });
}

}  // namespace pptx

Result<PptxText, ZipGateError> extract_pptx(const ZipArchive& archive,
                                            const std::vector<std::string>& redact_namespaces,
                                            const TextBudget& budget, const CancelFlag& cancel) {
  auto presentation = presentation_part(archive);
  if (!presentation) return presentation.take_error();
  auto slides = slide_list(archive, presentation.value());
  if (!slides) return slides.take_error();

  ReadBudget read_budget(budget, archive.input(), cancel);
  DeckReader deck(archive, redact_namespaces, read_budget);
  for (const SlideRef& slide : slides.value()) {
    if (read_budget.cancelled()) return fail(ZipGateError::cancelled());
    auto outcome = deck.read_slide(slide);
    if (!outcome) return outcome.take_error();
    if (outcome.value() == SlideOutcome::Redacted) return PptxText();
  }
  return PptxText(std::move(deck).take_text());
}

}  // namespace tessel
