#pragma once
// Namespace prefixes of OpenDocument parts. Names are matched by their usual
// prefix ("text:p"); a document that binds another prefix to a known
// namespace ("t" to the text namespace) has its names rewritten to the usual
// one. Only the root element's declarations are read.

#include <string>
#include <string_view>
#include <unordered_map>

#include "extract/xml_util.hpp"

namespace tessel {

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

}  // namespace tessel
