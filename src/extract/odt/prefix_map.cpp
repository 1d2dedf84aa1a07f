/*
 * Rewrites element and attribute names so that the rest of the ODT code can compare them with
 * fixed strings such as "text:p". The root element's declarations are matched by URI against a
 * fixed table, and each prefix that differs from the usual one is stored in a map. Later names are
 * looked up by the part before the colon. PartNames builds that map on the first tag it is given,
 * so the root must be the first tag passed in, before attribute keys are made canonical.
 */
#include "extract/odt/prefix_map.hpp"

#include "utf8.hpp"

namespace tessel::odt {

namespace {

struct KnownNamespace {
  std::string_view uri;
  std::string_view prefix;
};

constexpr KnownNamespace kKnownNamespaces[] = {
    {"http://www.w3.org/1999/xlink", "xlink"},
    {"http://www.w3.org/1999/xhtml", "xhtml"},
    {"http://www.w3.org/2002/xforms", "xforms"},
    {"http://purl.org/dc/elements/1.1/", "dc"},
    {"http://www.w3.org/1998/Math/MathML", "math"},
    {"urn:oasis:names:tc:opendocument:xmlns:text:1.0", "text"},
    {"urn:oasis:names:tc:opendocument:xmlns:meta:1.0", "meta"},
    {"urn:oasis:names:tc:opendocument:xmlns:dr3d:1.0", "dr3d"},
    {"urn:oasis:names:tc:opendocument:xmlns:form:1.0", "form"},
    {"urn:oasis:names:tc:opendocument:xmlns:style:1.0", "style"},
    {"urn:oasis:names:tc:opendocument:xmlns:table:1.0", "table"},
    {"urn:oasis:names:tc:opendocument:xmlns:chart:1.0", "chart"},
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", "office"},
    {"urn:oasis:names:tc:opendocument:xmlns:config:1.0", "config"},
    {"urn:oasis:names:tc:opendocument:xmlns:script:1.0", "script"},
    {"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0", "draw"},
    {"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0", "manifest"},
    {"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0", "number"},
    {"urn:oasis:names:tc:opendocument:xmlns:animation:1.0", "anim"},
    {"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0", "presentation"},
    {"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0", "svg"},
    {"urn:oasis:names:tc:opendocument:xmlns:smil-compatible:1.0", "smil"},
    {"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0", "fo"},
};

// Every known URI is 28 to 59 bytes long; other values are not compared.
constexpr size_t kShortestUri = 28;
constexpr size_t kLongestUri = 59;
constexpr std::string_view kDeclarationPrefix = "xmlns:";

// Returns an empty view for an unknown URI. The length test spares long or short values the table
// scan, so both bounds must be widened if a URI outside them is added.
std::string_view canonical_prefix_of(std::string_view uri) {
  if (uri.size() < kShortestUri || uri.size() > kLongestUri) return {};
  for (const KnownNamespace& known : kKnownNamespaces) {
    if (known.uri == uri) return known.prefix;
  }
  return {};
}

}  // namespace

PrefixMap PrefixMap::from_root_attrs(const XmlAttrList& attrs) {
  PrefixMap map;
  for (const XmlAttr& attr : attrs) {
    // A default declaration, plain "xmlns", has no colon and is passed over, so names without a
    // prefix are never rewritten.
    if (!std::string_view(attr.key).starts_with(kDeclarationPrefix)) continue;
    const std::string_view canonical = canonical_prefix_of(attr.value);
    if (canonical.empty()) continue;
    std::string declared = attr.key.substr(kDeclarationPrefix.size());
    // Leaving out prefixes that are already canonical keeps the map empty for a usual document,
    // which lets canonical_view return at once.
    if (declared == canonical) continue;
    // The stored view points at a string literal in the table, so it stays valid when the map is
    // copied or moved.
    map.map_.insert_or_assign(std::move(declared), canonical);
  }
  return map;
}

std::string_view PrefixMap::canonical_view(std::string_view name, std::string& scratch) const {
  if (map_.empty()) return name;
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) return name;
  const auto found = map_.find(std::string(name.substr(0, colon)));
  if (found == map_.end()) return name;
  // With "t" mapped to "text", "t:p" splits at index 1 and becomes "text" plus ":p". `name` must
  // not be a view of `scratch`, because this assignment would overwrite it before its tail is
  // appended.
  scratch.assign(found->second);
  scratch.append(name.substr(colon));
  return scratch;
}

std::string_view PartNames::of(const XmlEvent& tag) {
  if (!built_ && tag.kind != XmlEventKind::End) {
    prefixes_ = PrefixMap::from_root_attrs(attr_map(tag));
    built_ = true;
  }
  std::string_view name = tag.name;
  if (!is_valid_utf8(name)) {
    // The repaired name has its own buffer, apart from scratch_, since canonical_view reads the
    // one while writing the other. The view returned may point into either, or into the tag, so it
    // must be used before the next call.
    lossy_.clear();
    append_utf8_lossy(lossy_, name);
    name = lossy_;
  }
  return prefixes_.canonical_view(name, scratch_);
}

std::string PrefixMap::canonical(std::string_view name) const {
  std::string scratch;
  return std::string(canonical_view(name, scratch));
}

}  // namespace tessel::odt
