// The tree builder over arbitrary bytes in both modes: never crashes, lenient
// mode never fails, every stored text is valid UTF-8, and a part that strict
// mode accepts gives the same tree in lenient mode. Relationship targets and
// the raw bytes also go through path resolution, whose results must be clean
// entry names.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/common/rels.hpp"
#include "extract/common/xml_util.hpp"
#include "extract/ooxml/package.hpp"
#include "utf8.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Serialises a document without recursion, checking every text on the way.
std::string flatten(const tessel::XmlDocument& doc) {
  std::string out;
  struct Range {
    const tessel::XmlNode* next;
    const tessel::XmlNode* end;
  };
  std::vector<Range> stack;
  auto open = [&](const tessel::XmlElement& el) {
    check(tessel::is_valid_utf8(el.name()));
    check(el.local_name() == tessel::xml_local_name(el.name()));
    out += '<';
    out += el.name();
    for (const tessel::XmlAttribute& a : el.attrs()) {
      check(tessel::is_valid_utf8(a.key()) && tessel::is_valid_utf8(a.value()));
      out += ' ';
      out += a.key();
      out += '=';
      out += a.value();
    }
    out += '>';
    stack.push_back({el.children().data(), el.children().data() + el.children().size()});
  };
  for (const tessel::XmlElement& root : doc.elements()) {
    open(root);
    while (!stack.empty()) {
      Range& top = stack.back();
      if (top.next == top.end) {
        stack.pop_back();
        out += "</>";
        continue;
      }
      const tessel::XmlNode& node = *top.next++;
      if (const tessel::XmlElement* el = node.element()) {
        open(*el);
      } else {
        check(tessel::is_valid_utf8(node.text()));
        out += node.text();
      }
    }
    (void)root.text_content();
    (void)root.first_child_local("a");
    (void)tessel::get_rel_id(root.attrs());
  }
  return out;
}

// No leading or trailing '/', no empty, "." or ".." segment.
void check_entry_name(std::string_view name) {
  if (name.empty()) return;
  check(name.front() != '/' && name.back() != '/');
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t slash = std::min(name.find('/', pos), name.size());
    std::string_view seg = name.substr(pos, slash - pos);
    check(!seg.empty() && seg != "." && seg != "..");
    pos = slash + 1;
  }
}

void check_paths(std::string_view ref) {
  check_entry_name(tessel::resolve_target("word/document.xml", ref));
  if (auto href = tessel::resolve_epub_href("OEBPS/content.opf", ref)) check_entry_name(*href);
  check_entry_name(tessel::normalize_zip_path(ref));
  if (auto decoded = tessel::percent_decode_strict(ref)) check(tessel::is_valid_utf8(*decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto lenient = tessel::parse_xml_tree(input, false);
  check(lenient.ok());
  std::string lenient_flat = flatten(lenient.value());
  auto strict = tessel::parse_xml_tree(input, true);
  if (strict.ok()) {
    check(flatten(strict.value()) == lenient_flat);
  } else {
    check(!strict.error().message().empty());
  }
  for (const tessel::Relationship& rel : tessel::parse_relationships(input)) {
    check(tessel::is_valid_utf8(rel.id) && tessel::is_valid_utf8(rel.target));
    check_paths(rel.target);
  }
  (void)tessel::decode_xml_entities(input);
  check_paths(input.substr(0, 512));
  return 0;
}
