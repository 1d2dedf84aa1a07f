#pragma once
// Namespace prefixes of OpenDocument parts. Names are matched by their usual
// prefix ("text:p"); a document that binds another prefix to a known
// namespace ("t" to the text namespace) has its names rewritten to the usual
// one. Only the root element's declarations are read.

#include <string>
#include <string_view>
#include <unordered_map>

#include "extract/common/xml_util.hpp"

namespace tessel::odt {

class PrefixMap {
 public:
  // From the (name, value) attributes of the root element.
  static PrefixMap from_root_attrs(const XmlAttrList& attrs);

  bool empty() const { return map_.empty(); }
  // `name` with a declared prefix replaced by its canonical one.
  std::string canonical(std::string_view name) const;
  // The same without a copy in the common case: a view of `name` itself when
  // nothing changes, otherwise of `scratch`, which holds the rewritten name.
  std::string_view canonical_view(std::string_view name, std::string& scratch) const;

 private:
  std::unordered_map<std::string, std::string_view> map_;  // declared -> canonical
};

// The element names of one part as a streaming reader sees them: repaired
// UTF-8 with canonical prefixes, the map built from the first tag (the root).
class PartNames {
 public:
  // Start and Empty events; End events once the root has been seen.
  std::string_view of(const XmlEvent& tag);
  const PrefixMap& prefixes() const { return prefixes_; }
  // An attribute key with its prefix made canonical.
  std::string_view canonical_key(std::string_view key) { return prefixes_.canonical_view(key, key_scratch_); }

 private:
  PrefixMap prefixes_;
  bool built_ = false;
  std::string lossy_;
  std::string scratch_;
  std::string key_scratch_;
};

}  // namespace tessel::odt
