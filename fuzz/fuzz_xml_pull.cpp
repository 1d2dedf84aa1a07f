// The pull parser over arbitrary bytes, in both modes: never crashes, every
// view it hands out lies inside the input (text and CDATA whose line ends
// were rewritten excepted: those are the parser's own copy), it always moves
// forward, and text events never hold markup, references or a CR.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/xml_pull.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool inside(std::string_view outer, std::string_view inner) {
  if (inner.empty()) return true;
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

void walk_attributes(std::string_view input, const tessel::XmlEvent& ev) {
  tessel::XmlAttrReader reader = ev.attributes();
  tessel::XmlRawAttr a;
  size_t count = 0;
  while (reader.next(a)) {
    check(inside(input, a.key) && inside(input, a.value));
    check(++count <= ev.attr_region.size());
    if (a.status == tessel::XmlAttrStatus::Ok) (void)tessel::xml_unescape_strict(a.value);
  }
}

void run(std::string_view input, bool strict) {
  tessel::XmlPullParser parser(input, tessel::XmlPullOptions{strict});
  size_t last_offset = 0;
  for (size_t events = 0;; ++events) {
    check(events <= input.size() + 1);
    tessel::XmlEvent ev = parser.next();
    if (ev.kind == tessel::XmlEventKind::Eof) return;
    if (ev.kind == tessel::XmlEventKind::Error) {
      check(!parser.error().empty());
      check(parser.next().kind == tessel::XmlEventKind::Error);
      return;
    }
    check(events == 0 || ev.offset > last_offset);
    last_offset = ev.offset;
    const bool character_data = ev.kind == tessel::XmlEventKind::Text || ev.kind == tessel::XmlEventKind::CData;
    check(inside(input, ev.name) && inside(input, ev.attr_region));
    check(inside(input, ev.value) || character_data);
    switch (ev.kind) {
      case tessel::XmlEventKind::Text:
        check(!ev.value.empty());
        check(ev.value.find_first_of("<&\r") == std::string_view::npos);
        check(ev.value.size() <= tessel::kLineEndPiece + 1 || inside(input, ev.value));
        break;
      case tessel::XmlEventKind::CData:
        check(ev.value.find('\r') == std::string_view::npos);
        break;
      case tessel::XmlEventKind::Reference:
        check(ev.value.find(';') == std::string_view::npos);
        (void)tessel::xml_reference_char(ev.value);
        break;
      case tessel::XmlEventKind::Start:
      case tessel::XmlEventKind::Empty:
        check(!ev.name.empty());
        walk_attributes(input, ev);
        break;
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  run(input, false);
  run(input, true);
  return 0;
}
