// What one slide's parts turn into: paragraphs and pictures of the slide,
// the body placeholder of its notes page, its comments with their authors,
// and the section built from them.
//
// Shapes nest in groups without a bound, so every walk here keeps its own
// stack of child ranges instead of recursing.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/common/text_writer.hpp"
#include "extract/common/xml_util.hpp"
#include "extract/pptx/pptx_parts.hpp"
#include "utf8.hpp"

namespace tessel::pptx {
namespace {

constexpr std::string_view kUnknownAuthor = "Unknown author";

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

// Of an AlternateContent element only one branch is read: the fallback, which
// every consumer understands, else the first choice.
const XmlElement* chosen_branch(const XmlElement& alternate) {
  if (const XmlElement* fallback = alternate.first_child_local("Fallback")) return fallback;
  return alternate.first_child_local("Choice");
}

// Visits elements in document order. `visit(element)` says whether to walk
// into the element's children; AlternateContent is never visited, its chosen
// branch's children stand in its place.
template <class Visit>
class TreeWalk {
 public:
  explicit TreeWalk(Visit& visit) : visit_(visit) {}

  void element(const XmlElement& el) {
    enter(el);
    drain();
  }
  void children(std::span<const XmlNode> nodes) {
    stack_.push_back(nodes);
    drain();
  }

 private:
  void enter(const XmlElement& el) {
    if (el.local_name() == "AlternateContent") {
      if (const XmlElement* branch = chosen_branch(el)) stack_.push_back(branch->children());
      return;
    }
    if (visit_(el)) stack_.push_back(el.children());
  }

  void drain() {
    while (!stack_.empty()) {
      std::span<const XmlNode>& top = stack_.back();
      if (top.empty()) {
        stack_.pop_back();
        continue;
      }
      const XmlNode& node = top.front();
      top = top.subspan(1);
      if (const XmlElement* el = node.element()) enter(*el);
    }
  }

  Visit& visit_;
  std::vector<std::span<const XmlNode>> stack_;
};

template <class Visit>
void walk_children(std::span<const XmlNode> nodes, Visit visit) {
  TreeWalk<Visit>(visit).children(nodes);
}

template <class Visit>
void walk_document(const XmlDocument& doc, Visit visit) {
  TreeWalk<Visit> walk(visit);
  for (const XmlElement& root : doc.elements()) walk.element(root);
}

// The text runs directly inside `el`, joined with nothing.
std::string direct_text(const XmlElement& el) {
  std::string out;
  for (const XmlNode& node : el.children()) {
    if (!node.is_element()) out.append(node.text());
  }
  return out;
}

// A paragraph's text: runs of "t" elements, "br" as a line feed and "tab" as
// a tab; text outside "t" (field codes, properties) is not shown.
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
    return true;
  });
  return out;
}

// Each "p" element with any non-white-space text, untrimmed; a paragraph is
// never searched for paragraphs inside it.
class ParagraphCollector {
 public:
  bool operator()(const XmlElement& el) {
    if (el.local_name() != "p") return true;
    std::string text = collect_text(el);
    if (!is_blank(text)) paragraphs_.push_back(std::move(text));
    return false;
  }
  std::vector<std::string> take() && { return std::move(paragraphs_); }

 private:
  std::vector<std::string> paragraphs_;
};

std::vector<std::string> collect_paragraphs(const XmlDocument& doc) {
  ParagraphCollector collect;
  walk_document(doc, std::ref(collect));
  return std::move(collect).take();
}

std::vector<std::string> collect_paragraphs(std::span<const XmlNode> nodes) {
  ParagraphCollector collect;
  walk_children(nodes, std::ref(collect));
  return std::move(collect).take();
}

uint64_t count_pictures(const XmlDocument& doc) {
  uint64_t count = 0;
  walk_document(doc, [&count](const XmlElement& el) {
    if (el.local_name() != "pic") return true;
    ++count;
    return false;
  });
  return count;
}

const XmlElement* first_root_local(const XmlDocument& doc, std::string_view local) {
  for (const XmlElement& root : doc.elements()) {
    if (root.local_name() == local) return &root;
  }
  return nullptr;
}

// A chain of first children by local name; nullptr where a link is missing.
const XmlElement* descend(const XmlElement* el, std::initializer_list<std::string_view> path) {
  for (std::string_view local : path) {
    if (el == nullptr) return nullptr;
    el = el->first_child_local(local);
  }
  return el;
}

bool is_body_placeholder(const XmlElement& shape) {
  const XmlElement* ph = descend(&shape, {"nvSpPr", "nvPr", "ph"});
  return ph != nullptr && ph->attr("type") == "body";
}

// Speaker notes live in the notes page's body placeholder; its other shapes
// (the slide image, the slide number, header and footer) are left out.
std::vector<std::string> notes_paragraphs(std::string_view notes_xml) {
  auto doc = parse_xml_tree(notes_xml, false);
  if (!doc) return {};
  const XmlElement* tree = descend(first_root_local(doc.value(), "notes"), {"cSld", "spTree"});
  if (tree == nullptr) return {};
  std::vector<std::string> paragraphs;
  // Shapes of the tree and of its groups, in order.
  auto walk_shapes = [&paragraphs](const XmlElement& el) {
    const std::string_view name = el.local_name();
    if (name == "grpSp") return true;
    if (name != "sp" || !is_body_placeholder(el)) return false;
    if (const XmlElement* body = el.first_child_local("txBody")) {
      for (std::string& text : collect_paragraphs(body->children())) paragraphs.push_back(std::move(text));
    }
    return false;
  };
  walk_children(tree->children(), walk_shapes);
  return paragraphs;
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
                                 const std::optional<std::string>& notes_xml,
                                 const std::optional<std::string>& comments_xml, const AuthorMap& authors) {
  SectionFacts facts;
  out.push(heading);
  {
    // Lenient parsing never fails: a broken slide keeps what came before the fault.
    auto slide = parse_xml_tree(slide_xml, false);
    const std::vector<std::string> paragraphs = slide ? collect_paragraphs(slide.value()) : std::vector<std::string>();
    for (const std::string& paragraph : paragraphs) out.push(paragraph);
    facts.has_text = !paragraphs.empty();
    if (paragraphs.empty() && slide) facts.pictures = count_pictures(slide.value());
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
