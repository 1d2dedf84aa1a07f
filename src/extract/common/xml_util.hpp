#pragma once
// XML parts of document packages: a compact in-memory tree, the few queries
// the extractors need and the program's entity rules. Streaming extractors
// use the entity rules and the attribute helpers here directly on
// pull-parser events (platform/xml_pull.hpp). The relationships of a package
// part are read in extract/ooxml/package.hpp.
//
// Tree ownership: an XmlDocument owns every element, attribute and text of
// the tree in one arena. XmlElement, XmlNode and XmlAttribute are small
// read-only handles into it, valid while the document lives (like
// std::string_view into a std::string). Releasing the document frees the
// arena chunk by chunk, so no depth of nesting reaches the stack.
//
//   auto doc = parse_xml_tree(bytes, /*strict=*/false);
//   for (const XmlElement& root : doc.value().elements()) {
//     if (const XmlElement* body = root.first_child_local("body")) { ... }
//     for (const XmlNode& child : root.children())
//       if (const XmlElement* el = child.element()) { ... el->attr("r:id") ... }
//   }
//
// Descendants at any depth are reached with an XmlWalk, which keeps its own
// stack instead of recursing:
//
//   XmlWalk walk(doc.value().elements());
//   while (const XmlElement* el = walk.next_element()) {
//     if (el->local_name() == "p") { ...; continue; }  // its children are passed over
//     walk.enter(*el);                                 // its children come next
//   }

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml_pull.hpp"
#include "result.hpp"

namespace tessel {

class XmlElement;

// One (key, value) pair of a tree element; the key as written, prefix
// included, the value unescaped.
class XmlAttribute {
 public:
  std::string_view key() const { return {key_, key_size_}; }
  std::string_view value() const { return {value_, value_size_}; }

 private:
  friend class XmlTreeBuilder;
  const char* key_ = nullptr;
  const char* value_ = nullptr;
  uint32_t key_size_ = 0;
  uint32_t value_size_ = 0;
};

// A child of an element: an element or a text run.
class XmlNode {
 public:
  XmlNode() = default;
  bool is_element() const { return is_element_; }
  // The element, or nullptr for a text run.
  const XmlElement* element() const {
    return is_element_ ? static_cast<const XmlElement*>(ptr_) : nullptr;
  }
  // The text of a text run; empty for an element.
  std::string_view text() const {
    return is_element_ ? std::string_view() : std::string_view(static_cast<const char*>(ptr_), size_);
  }

 private:
  friend class XmlTreeBuilder;
  friend class XmlWalk;
  explicit XmlNode(const XmlElement& element) : ptr_(&element), is_element_(true) {}
  const void* ptr_ = nullptr;
  uint32_t size_ = 0;
  bool is_element_ = false;
};

class XmlElement {
 public:
  // Qualified name as written (invalid UTF-8 replaced by U+FFFD).
  std::string_view name() const { return {name_, name_size_}; }
  // The part of the name after its last ':'.
  std::string_view local_name() const { return name().substr(local_offset_); }
  std::span<const XmlAttribute> attrs() const { return {attrs_, attr_count_}; }
  std::span<const XmlNode> children() const { return {children_, child_count_}; }

  // Every text run of the subtree in document order, joined with nothing.
  std::string text_content() const;
  // First direct child element whose local name equals `local` exactly.
  const XmlElement* first_child_local(std::string_view local) const;
  // Value of the first attribute whose key equals `key` exactly.
  std::optional<std::string_view> attr(std::string_view key) const;

 private:
  friend class XmlTreeBuilder;
  const char* name_ = nullptr;
  uint32_t name_size_ = 0;
  uint32_t local_offset_ = 0;
  const XmlAttribute* attrs_ = nullptr;
  const XmlNode* children_ = nullptr;
  uint32_t attr_count_ = 0;
  uint32_t child_count_ = 0;
};

// Bump allocator owning the bytes of one tree.
class XmlArena {
 public:
  XmlArena() = default;
  XmlArena(XmlArena&& other) noexcept { *this = std::move(other); }
  XmlArena& operator=(XmlArena&& other) noexcept;
  XmlArena(const XmlArena&) = delete;
  XmlArena& operator=(const XmlArena&) = delete;

  void* allocate(size_t bytes, size_t align);
  // A copy of `bytes` that lives as long as the arena.
  std::string_view copy(std::string_view bytes);
  // Bytes reserved from the system so far.
  size_t reserved() const { return reserved_; }
  // Bytes a call allocate(bytes, align) would reserve from the system now.
  size_t growth_for(size_t bytes, size_t align) const;

 private:
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* cursor_ = nullptr;
  size_t left_ = 0;
  size_t next_chunk_ = 16 * 1024;
  size_t reserved_ = 0;
};

// The top-level elements of one parsed part, and the storage behind them.
class XmlDocument {
 public:
  std::span<const XmlElement> elements() const { return roots_; }
  // Bytes the tree holds (arena plus top-level list).
  size_t memory_bytes() const { return arena_.reserved() + roots_.capacity() * sizeof(XmlElement); }

 private:
  friend class XmlTreeBuilder;
  XmlArena arena_;
  std::vector<XmlElement> roots_;
};

// A walk over elements and their descendants in document order. next()
// gives each node once; the caller says which elements to walk into, so a
// reader passes over what it has no use for. The walk keeps a stack of child
// ranges, one for each element entered, so any depth of nesting costs memory
// (bounded by the tree), never the call stack.
class XmlWalk {
 public:
  // These nodes, and below them what the caller enters.
  explicit XmlWalk(std::span<const XmlNode> nodes) {
    if (!nodes.empty()) stack_.push_back(nodes);
  }
  // These elements (a document's top-level ones), and below them what the
  // caller enters.
  explicit XmlWalk(std::span<const XmlElement> elements) : elements_(elements) {}
  // This element, and below it what the caller enters.
  explicit XmlWalk(const XmlElement& element) : elements_(&element, 1) {}

  // The next node, an element or a text run; nothing at the end.
  std::optional<XmlNode> next() {
    if (stack_.empty()) {
      if (elements_.empty()) return std::nullopt;
      const XmlElement& element = elements_.front();
      elements_ = elements_.subspan(1);
      return XmlNode(element);
    }
    std::span<const XmlNode>& top = stack_.back();
    const XmlNode node = top.front();
    top = top.subspan(1);
    if (top.empty()) stack_.pop_back();
    return node;
  }
  // The next element, text runs passed over; nullptr at the end.
  const XmlElement* next_element() {
    while (const std::optional<XmlNode> node = next()) {
      if (const XmlElement* element = node->element()) return element;
    }
    return nullptr;
  }
  // The children of `element` come next, before what follows it. `element`
  // is the element the walk gave last, or one inside it that stands in for
  // it (the chosen branch of a markup-compatibility choice).
  void enter(const XmlElement& element) {
    if (!element.children().empty()) stack_.push_back(element.children());
  }

 private:
  std::span<const XmlElement> elements_;
  std::vector<std::span<const XmlNode>> stack_;
};

// The first top-level element of a document with this local name.
const XmlElement* first_root_local(const XmlDocument& doc, std::string_view local);
// A chain of first children by local name; nullptr where a link is missing.
const XmlElement* descend(const XmlElement* el, std::initializer_list<std::string_view> path);
// Calls `visit` with each direct child element of this local name, in order.
template <class Visit>
void for_each_child_named(const XmlElement& parent, std::string_view local, Visit&& visit) {
  for (const XmlNode& node : parent.children()) {
    const XmlElement* child = node.element();
    if (child && child->local_name() == local) visit(*child);
  }
}
// The text runs directly inside `el`, joined with nothing (the text of its
// child elements is left out).
std::string direct_text(const XmlElement& el);
void append_direct_text(std::string& out, const XmlElement& el);
// The attribute's value without white space at either end; empty when missing.
std::string_view trimmed_attr(const XmlElement& el, std::string_view key);
// The value of the first attribute with a prefix and this local name ("r:dm"
// for "dm"), whatever the prefix: relationship ids are attributes of the
// relationships namespace, which has no default for attributes.
std::optional<std::string_view> prefixed_attr(const XmlElement& el, std::string_view local);

// Why a strict parse refused a part.
struct XmlError {
  std::string text;
  const std::string& message() const { return text; }
};

// Text nodes hold character data as append_text_lossy gives it and
// references as append_event_text does. Strict: the first nesting or syntax
// problem is an error. Lenient: never fails; everything read before the first
// problem is kept and elements still open are closed. A tree never holds more
// than 4 bytes per input byte plus 16 MiB while it is built, whatever the
// part's shape; a part that would need more counts as a problem where the
// bound is reached ("XML part too large to hold in memory" in strict mode).
Result<XmlDocument, XmlError> parse_xml_tree(std::string_view bytes, bool strict);

// An owned attribute list, as attr_map builds it for one pull-parser tag.
struct XmlAttr {
  std::string key;
  std::string value;
};
using XmlAttrList = std::vector<XmlAttr>;

// The well-formed attributes of a Start or Empty event, in order; malformed
// and repeated ones are skipped (a repeated key keeps its first value). Keys
// are repaired UTF-8; values are unescaped (decode_attr_value).
XmlAttrList attr_map(const XmlEvent& tag);
// Decoded value of the first well-formed attribute with exactly this key, or
// with this local name; the same as looking it up in attr_map(tag).
std::optional<std::string> attr_value(const XmlEvent& tag, std::string_view key);
std::optional<std::string> attr_value_local(const XmlEvent& tag, std::string_view local);
// An attribute value as written: the standard unescaping, or, when that
// fails, the repaired UTF-8 through decode_xml_entities.
std::string decode_attr_value(std::string_view raw);

std::optional<std::string_view> get_attr(std::span<const XmlAttribute> attrs, std::string_view key);
std::optional<std::string_view> get_attr(const XmlAttrList& attrs, std::string_view key);
// A prefixed "id" key ("r:id"), else a bare "id", else nothing.
std::optional<std::string_view> get_rel_id(std::span<const XmlAttribute> attrs);
std::optional<std::string_view> get_rel_id(const XmlAttrList& attrs);

// The replacement for an entity or character reference by its name (the text
// between '&' and ';'); nothing when the name is not understood.
std::optional<std::string> resolve_xml_entity(std::string_view name);
// `text` with understood references replaced and everything else unchanged.
std::string decode_xml_entities(std::string_view text);
// Whether XML allows `c` in text: C0 controls other than tab, line feed and
// carriage return are not. Sloppy writers put them in anyway; readers drop
// them from extracted text (the rest of the text is worth keeping).
bool is_text_char(char32_t c);
// Whether raw character data holds such a control.
bool has_forbidden_control(std::string_view raw);
// The raw bytes of character data as text: invalid UTF-8 repaired, C0
// controls that XML does not allow dropped.
void append_text_lossy(std::string& out, std::string_view raw);
// Appends what a Text, CData or Reference event stands for: the text as
// append_text_lossy gives it, or the reference's replacement ("&{name};" when
// it is not understood; nothing for a control that XML does not allow).
// Other events append nothing.
void append_event_text(std::string& out, const XmlEvent& ev);

}  // namespace tessel
