#pragma once
// Element and attribute names matched by namespace, for readers that match
// the usual prefixes of a format ("w:p", "a:t"). XML lets a document bind
// any prefix to a namespace, or make it the default one: a WordprocessingML
// part written with `xmlns="...wordprocessingml/2006/main"` holds "p" and
// "t" where readers look for "w:p" and "w:t". XmlNames follows the
// declarations in scope and gives each name with the usual prefix of its
// namespace, so such a part reads like the usual form.
//
//   XmlNames names(kOoxmlNamespaces);
//   on Start:  names.enter(tag); handle(names.name(tag), tag);
//   on Empty:  names.enter(tag); handle(names.name(tag), tag); names.leave();
//   on End:    handle_close(names.name(end_tag)); names.leave();
//   an attribute: names.attr(tag, "w:val")
//
// Only what differs from the usual form costs anything: a part that uses the
// usual prefixes (nearly all of them) has every name given back as written,
// after one search per tag for a declaration. Names whose prefix is bound to
// a namespace the table does not know, or is not declared at all, are given
// as written, so a part that leaves its declarations out reads as before.
// Unprefixed attribute keys are never in the default namespace (XML's rule)
// and stay as written too.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/common/xml_util.hpp"
#include "platform/xml_pull.hpp"

namespace tessel {

// A namespace and the prefix readers match its names by.
struct XmlNamespace {
  std::string_view uri;
  std::string_view prefix;
};

// The namespaces of Office Open XML parts that the readers match by name,
// each in its transitional and its strict form, with their usual prefixes:
// w (WordprocessingML), wp (its drawings), a (DrawingML), p
// (PresentationML), x (SpreadsheetML), xdr (spreadsheet drawings), c
// (charts), dgm (diagrams), r (relationships) and mc (markup
// compatibility).
inline constexpr XmlNamespace kOoxmlNamespaces[] = {
    {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
    {"http://purl.oclc.org/ooxml/wordprocessingml/main", "w"},
    {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", "wp"},
    {"http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing", "wp"},
    {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
    {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
    {"http://schemas.openxmlformats.org/presentationml/2006/main", "p"},
    {"http://purl.oclc.org/ooxml/presentationml/main", "p"},
    {"http://schemas.openxmlformats.org/spreadsheetml/2006/main", "x"},
    {"http://purl.oclc.org/ooxml/spreadsheetml/main", "x"},
    {"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing", "xdr"},
    {"http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing", "xdr"},
    {"http://schemas.openxmlformats.org/drawingml/2006/chart", "c"},
    {"http://purl.oclc.org/ooxml/drawingml/chart", "c"},
    {"http://schemas.openxmlformats.org/drawingml/2006/diagram", "dgm"},
    {"http://purl.oclc.org/ooxml/drawingml/diagram", "dgm"},
    {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
    {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"},
    {"http://schemas.openxmlformats.org/markup-compatibility/2006", "mc"},
};

class XmlNames {
 public:
  explicit XmlNames(std::span<const XmlNamespace> known) : known_(known) {}

  // A Start or Empty tag: its namespace declarations apply to its own name
  // and attributes and to everything up to the matching leave().
  void enter(const XmlEvent& tag);
  // The same for an element of a parsed tree.
  void enter(std::span<const XmlAttribute> attrs);
  // Ends the scope of the last entered tag (an End tag, or an Empty tag once
  // it has been handled).
  void leave();

  // The name with its prefix made the usual one of its namespace; a view of
  // `qualified` itself when nothing changes, otherwise valid until the next
  // call of name().
  std::string_view name(std::string_view qualified);
  std::string_view name(const XmlEvent& tag) { return name(tag.name); }
  // An attribute key the same way (valid until the next call of key() or
  // attr()); an unprefixed key is given as written.
  std::string_view key(std::string_view qualified);
  // The decoded value of the first well-formed attribute of `tag` whose key,
  // made usual, is `usual_key` (as attr_value does for literal keys).
  std::optional<std::string> attr(const XmlEvent& tag, std::string_view usual_key);

  // Whether any declaration in scope binds a prefix other than the usual one
  // (while none does, every name is given as written).
  bool renames() const { return renaming_ > 0; }

 private:
  struct Binding {
    std::string prefix;      // "" for the default namespace
    std::string_view usual;  // the usual prefix; empty: names stay as written
    size_t level = 0;
  };

  void declare(std::string_view key, std::string value);
  std::string_view usual_prefix(std::string_view uri) const;
  const Binding* binding_of(std::string_view prefix) const;
  std::string_view rewrite(std::string_view qualified, bool is_attribute, std::string& scratch);

  std::span<const XmlNamespace> known_;
  std::vector<Binding> bindings_;  // innermost last; only those that rename or undo a renaming
  size_t level_ = 0;
  size_t renaming_ = 0;  // bindings_ with a non-empty usual prefix
  std::string name_scratch_;
  std::string key_scratch_;
};

}  // namespace tessel
