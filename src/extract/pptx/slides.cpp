// What one slide's parts turn into: paragraphs, graphics and pictures of the
// slide, the text of its notes page, its comments with their authors, and
// the section built from them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/common/text_writer.hpp"
#include "extract/common/xml_util.hpp"
#include "extract/pptx/parts.hpp"
#include "extract/pptx/text.hpp"
#include "utf8.hpp"

namespace tessel::pptx {
namespace {

constexpr std::string_view kUnknownAuthor = "Unknown author";

// A slide's paragraphs, and the graphics its frames show, in document order:
// a SmartArt frame names its data part ("relIds" with a "dm" id), a chart
// frame its chart part ("chart" with a relationship id).
class SlideCollector {
 public:
  explicit SlideCollector(const SlideGraphics& graphics) : graphics_(graphics) {}

  bool operator()(const XmlElement& el) {
    const std::string_view name = el.local_name();
    if (name == "relIds") {
      show(GraphicKind::Diagram, prefixed_attr(el, "dm"));
      return false;
    }
    if (name == "chart") {
      if (const std::optional<std::string_view> id = get_rel_id(el.attrs())) {
        show(GraphicKind::Chart, id);
        return false;
      }
    }
    return paragraphs_(el);
  }

  std::vector<std::string> take_paragraphs() && { return std::move(paragraphs_).take(); }
  const std::vector<const std::vector<std::string>*>& shown() const { return shown_; }

 private:
  void show(GraphicKind kind, std::optional<std::string_view> id) {
    if (!id) return;
    auto found = graphics_.find(std::string(trim_unicode_whitespace(*id)));
    if (found == graphics_.end() || found->second.kind != kind || found->second.lines->empty()) return;
    shown_.push_back(found->second.lines);
  }

  const SlideGraphics& graphics_;
  ParagraphCollector paragraphs_;
  std::vector<const std::vector<std::string>*> shown_;
};

uint64_t count_pictures(const XmlDocument& doc) {
  uint64_t count = 0;
  walk_document(doc, [&count](const XmlElement& el) {
    if (el.local_name() != "pic") return true;
    ++count;
    return false;
  });
  return count;
}

// Placeholders that a notes page takes from its master: the slide image,
// the header, the footer, the date and the slide number.
bool is_notes_page_furniture(const XmlElement& shape) {
  const XmlElement* ph = descend(&shape, {"nvSpPr", "nvPr", "ph"});
  if (ph == nullptr) return false;
  const std::string_view type = ph->attr("type").value_or("");
  return type == "sldImg" || type == "hdr" || type == "ftr" || type == "dt" || type == "sldNum";
}

// Speaker notes: the notes page's body placeholder and every other shape
// with text (text boxes, WordArt, tables), in order; the placeholders it
// repeats from its master are left out.
std::vector<std::string> notes_paragraphs(std::string_view notes_xml) {
  auto doc = parse_xml_tree(notes_xml, false);
  if (!doc) return {};
  const XmlElement* tree = descend(first_root_local(doc.value(), "notes"), {"cSld", "spTree"});
  if (tree == nullptr) return {};
  ParagraphCollector paragraphs;
  walk_children(tree->children(), [&paragraphs](const XmlElement& el) {
    if (el.local_name() == "sp" && is_notes_page_furniture(el)) return false;
    return paragraphs(el);
  });
  return std::move(paragraphs).take();
}

// Names in the map are never blank (add_authors leaves those out), so a
// comment costs one look-up and no copy of its author's name.
std::string_view comment_author(const XmlElement& comment, const AuthorMap& authors) {
  const std::optional<std::string_view> id = comment.attr("authorId");
  if (!id) return kUnknownAuthor;
  auto found = authors.find(std::string(*id));
  if (found == authors.end()) return kUnknownAuthor;
  return found->second;
}

std::string_view comment_date(const XmlElement& comment) {
  if (std::optional<std::string_view> dt = comment.attr("dt"); dt && !dt->empty()) return *dt;
  return comment.attr("created").value_or("");
}

// Classic comments hold plain text; threaded ones hold a text body.
std::string comment_text(const XmlElement& comment) {
  if (const XmlElement* text = comment.first_child_local("text")) return direct_text(*text);
  if (const XmlElement* body = comment.first_child_local("txBody")) return join(collect_paragraphs(body->children()), "\n");
  return std::string();
}

// "- {author} ({date}): " or "- {author}: ", the head of a comment's line.
std::string comment_head(const XmlElement& comment, const AuthorMap& authors) {
  const std::string_view author = comment_author(comment, authors);
  const std::string_view date = comment_date(comment);
  std::string head;
  head.reserve(author.size() + date.size() + 7);
  head.append("- ").append(author);
  if (!date.empty()) head.append(" (").append(date).append(")");
  return head.append(": ");
}

// The comments and their replies of one comments part, in order, each as
// one line under "### Comments". A line is built only while `out` takes
// more, so one long author name named by every comment costs no more than
// the lines that fit. Gives whether the part holds any comment.
bool write_comments(TextWriter& out, const std::optional<std::string>& comments_xml, const AuthorMap& authors) {
  if (!comments_xml) return false;
  auto doc = parse_xml_tree(*comments_xml, true);
  if (!doc) return false;
  bool any = false;
  // False once nothing more can be written: the part is known to hold a comment.
  const auto write = [&](const XmlElement& comment) {
    if (!any) out.push("### Comments");
    any = true;
    if (out.full()) return false;
    out.push(comment_head(comment, authors), comment_text(comment));
    return true;
  };
  for (const XmlElement& root : doc.value().elements()) {
    if (root.local_name() != "cmLst") continue;
    for (const XmlNode& node : root.children()) {
      const XmlElement* comment = node.element();
      if (comment == nullptr || comment->local_name() != "cm") continue;
      if (!write(*comment)) return true;
      const XmlElement* replies = comment->first_child_local("replyLst");
      if (replies == nullptr) continue;
      for (const XmlNode& reply_node : replies->children()) {
        const XmlElement* reply = reply_node.element();
        if (reply != nullptr && reply->local_name() == "reply" && !write(*reply)) return true;
      }
    }
  }
  return any;
}

std::string plural_s(uint64_t count) { return count == 1 ? "" : "s"; }

}  // namespace

void add_authors(std::string_view authors_xml, AuthorMap& authors) {
  auto doc = parse_xml_tree(authors_xml, true);
  if (!doc) return;
  for (const XmlElement& root : doc.value().elements()) {
    if (root.local_name() != "authorLst" && root.local_name() != "cmAuthorLst") continue;
    for (const XmlNode& node : root.children()) {
      const XmlElement* author = node.element();
      if (author == nullptr || (author->local_name() != "author" && author->local_name() != "cmAuthor")) continue;
      const std::string_view id = author->attr("id").value_or("");
      const std::string_view name = author->attr("name").value_or("");
      if (id.empty() || is_blank(name)) continue;
      authors.insert_or_assign(std::string(id), std::string(name));
    }
  }
}

SectionFacts write_slide_section(TextWriter& out, std::string_view heading, std::string_view slide_xml,
                                 const SlideGraphics& graphics, const std::optional<std::string>& notes_xml,
                                 const std::optional<std::string>& comments_xml, const AuthorMap& authors) {
  SectionFacts facts;
  out.push(heading);
  {
    // Lenient parsing never fails: a broken slide keeps what came before the fault.
    auto slide = parse_xml_tree(slide_xml, false);
    SlideCollector collect(graphics);
    if (slide) walk_document(slide.value(), collect);
    const std::vector<const std::vector<std::string>*>& shown = collect.shown();
    const std::vector<std::string> paragraphs = std::move(collect).take_paragraphs();
    for (const std::string& paragraph : paragraphs) out.push(paragraph);
    // A graphic shown many times is written each time; the writer's budget
    // ends the repeats.
    for (const std::vector<std::string>* lines : shown) {
      for (const std::string& line : *lines) {
        if (out.full()) break;
        out.push(line);
      }
    }
    facts.has_text = !paragraphs.empty() || !shown.empty();
    if (!facts.has_text && slide) facts.pictures = count_pictures(slide.value());
  }
  if (facts.pictures > 0) {
    out.push("[picture-only slide: " + std::to_string(facts.pictures) + " image" + plural_s(facts.pictures) +
             ", no extractable text]");
  }
  const std::vector<std::string> notes = notes_xml ? notes_paragraphs(*notes_xml) : std::vector<std::string>();
  if (!notes.empty()) {
    out.push("### Notes");
    for (const std::string& paragraph : notes) out.push(paragraph);
  }
  const bool comments = write_comments(out, comments_xml, authors);
  facts.has_text = facts.has_text || !notes.empty() || comments;
  return facts;
}

std::string no_text_banner(uint64_t sections) {
  return "[No extractable text: none of the " + std::to_string(sections) + " slide" + plural_s(sections) +
         " carries text; the content is in embedded images, which this extraction does not read.]";
}

}  // namespace tessel::pptx
