/*
 * Lets readers compare element and attribute names against one usual prefix per namespace,
 * whatever prefix the document chose. Each start tag calls enter, which records the declarations
 * that matter at a new level, and the matching leave drops them; name, key and attr translate in
 * between. Enter and leave must therefore stay paired. A count of the renaming bindings in scope
 * lets ordinary documents skip the translation.
 */
#include "extract/common/xml_names.hpp"

#include <utility>

namespace tessel {
namespace {

constexpr std::string_view kXmlns = "xmlns";

// The prefix a declaration binds: "" for "xmlns", "p" for "xmlns:p";
// nothing for any other key.
std::optional<std::string_view> declared_prefix(std::string_view key) {
  if (!key.starts_with(kXmlns)) return std::nullopt;
  if (key.size() == kXmlns.size()) return std::string_view();
  // "xmlnsx" shares the first letters but is an ordinary attribute.
  if (key[kXmlns.size()] != ':') return std::nullopt;
  return key.substr(kXmlns.size() + 1);
}

}  // namespace

std::string_view XmlNames::usual_prefix(std::string_view uri) const {
  for (const XmlNamespace& known : known_) {
    if (known.uri == uri) return known.prefix;
  }
  return {};
}

const XmlNames::Binding* XmlNames::binding_of(std::string_view prefix) const {
  // Searched from the back, where the innermost declarations are, so an inner one hides an outer
  // one of the same prefix.
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->prefix == prefix) return &*it;
  }
  return nullptr;
}

// Kept only when it renames, or when it ends a renaming of its prefix that
// is in scope: every other declaration leaves names as written, as they were.
void XmlNames::declare(std::string_view prefix, std::string value) {
  std::string_view usual = usual_prefix(value);
  if (usual == prefix) usual = {};
  // Empty now means either an unknown namespace or one already under its usual prefix. It is still
  // recorded when an outer binding renames this prefix, since otherwise the outer renaming would
  // leak into this element.
  if (usual.empty()) {
    const Binding* outer = binding_of(prefix);
    if (outer == nullptr || outer->usual.empty()) return;
  }
  bindings_.push_back(Binding{std::string(prefix), usual, level_});
  if (!usual.empty()) ++renaming_;
}

void XmlNames::enter(const XmlEvent& tag) {
  // Raised even for a tag without declarations, because leave lowers it regardless.
  ++level_;
  if (tag.attr_region.find(kXmlns) == std::string_view::npos) return;
  XmlAttrReader reader = tag.attributes();
  XmlRawAttr a;
  while (reader.next(a)) {
    if (a.status != XmlAttrStatus::Ok) continue;
    if (const std::optional<std::string_view> prefix = declared_prefix(a.key)) {
      // The value is decoded first, as a namespace URI may contain character references and has to
      // match the known one exactly.
      declare(*prefix, decode_attr_value(a.value));
    }
  }
}

void XmlNames::enter(std::span<const XmlAttribute> attrs) {
  ++level_;
  for (const XmlAttribute& attr : attrs) {
    if (const std::optional<std::string_view> prefix = declared_prefix(attr.key())) {
      declare(*prefix, std::string(attr.value()));
    }
  }
}

void XmlNames::leave() {
  // Runs before the level is lowered, so it removes just the bindings this element declared.
  while (!bindings_.empty() && bindings_.back().level == level_) {
    if (!bindings_.back().usual.empty()) --renaming_;
    bindings_.pop_back();
  }
  if (level_ > 0) --level_;
}

std::string_view XmlNames::rewrite(std::string_view qualified, bool is_attribute, std::string& scratch) {
  if (renaming_ == 0) return qualified;
  const size_t colon = qualified.find(':');
  // In XML namespaces, a default declaration does not apply to attributes, so an unprefixed one
  // stays as written. An unprefixed element does follow it: with the usual prefix "w", "p" becomes
  // "w:p".
  if (colon == std::string_view::npos && is_attribute) return qualified;
  const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
  const Binding* binding = binding_of(prefix);
  if (binding == nullptr || binding->usual.empty()) return qualified;
  const std::string_view local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
  scratch.assign(binding->usual).append(":").append(local);
  // The returned view points into the scratch string, so it holds only until the same scratch is
  // used again.
  return scratch;
}

std::string_view XmlNames::name(std::string_view qualified) { return rewrite(qualified, false, name_scratch_); }

// Has its own scratch, so a name and a key can be held at the same time.
std::string_view XmlNames::key(std::string_view qualified) { return rewrite(qualified, true, key_scratch_); }

std::optional<std::string> XmlNames::attr(const XmlEvent& tag, std::string_view usual_key) {
  if (renaming_ == 0) return attr_value(tag, usual_key);
  XmlAttrReader reader(tag.attr_region, false);
  XmlRawAttr a;
  while (reader.next(a)) {
    // Goes through key, so this call can overwrite the text behind a view that an earlier key call
    // returned. The first matching attribute wins.
    if (a.status == XmlAttrStatus::Ok && key(a.key) == usual_key) return decode_attr_value(a.value);
  }
  return std::nullopt;
}

}  // namespace tessel
