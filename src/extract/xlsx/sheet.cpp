// One worksheet's helpers: the clip of a partly read sheet, row lines and the
// pictures of a drawing-only sheet.

#include "extract/xlsx/sheet.hpp"

#include <vector>

#include "extract/rels.hpp"
#include "extract/xlsx/tree.hpp"

namespace tessel::xlsx {
namespace {

constexpr uint64_t kSheetSlack = 262144;

struct RowClose {
  size_t start = std::string::npos;  // of "</"
  size_t end = 0;                    // just after ">"
  std::string prefix;                // "x:" of "</x:row>"
};

RowClose last_row_close(std::string_view text) {
  RowClose found;
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find("</", pos);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('>', open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, close - open - 2);
    if (name == "row" || name.ends_with(":row")) {
      found.start = open;
      found.end = close + 1;
      found.prefix = std::string(name.substr(0, name.size() - 3));
    }
    pos = close + 1;
  }
  return found;
}

size_t sheet_data_start(std::string_view text) {
  const size_t plain = text.find("<sheetData");
  if (plain != std::string_view::npos) return plain;
  const size_t prefixed = text.find(":sheetData");
  if (prefixed == std::string_view::npos) return std::string_view::npos;
  return text.rfind('<', prefixed);
}

}  // namespace

uint64_t sheet_read_limit(uint64_t remaining_units) {
  uint64_t limit = 0;
  if (__builtin_mul_overflow(remaining_units, 8, &limit) || __builtin_add_overflow(limit, kSheetSlack, &limit)) {
    return UINT64_MAX;
  }
  return limit;
}

std::string clip_sheet_xml(std::string text, uint64_t remaining_units, bool truncated) {
  const uint64_t limit = sheet_read_limit(remaining_units);
  if (!truncated && text.size() <= limit) return text;

  size_t cut = static_cast<size_t>(std::min<uint64_t>(limit, text.size()));
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  const std::string_view searched = std::string_view(text).substr(0, cut);

  const RowClose row = last_row_close(searched);
  const size_t data = sheet_data_start(searched);
  if (row.start != std::string::npos && data != std::string_view::npos && row.start >= data) {
    text.resize(row.end);
    text += "</" + row.prefix + "sheetData></" + row.prefix + "worksheet>";
    return text;
  }
  if (truncated) return "<worksheet><sheetData/></worksheet>";
  return text;
}

void RowLine::emit(std::string_view item) {
  if (!first_) line_ += " | ";
  line_ += item;
  first_ = false;
}

void RowLine::add(std::string_view text) {
  if (text.empty()) {
    ++pending_empty_;
    return;
  }
  if (pending_empty_ > 8) {
    emit("(" + std::to_string(pending_empty_) + " empty)");
  } else {
    for (uint64_t i = 0; i < pending_empty_; ++i) emit("");
  }
  pending_empty_ = 0;
  emit(text);
}

std::string join_row_cells(std::span<const std::string> cells) {
  RowLine line;
  for (const std::string& cell : cells) line.add(cell);
  return std::move(line).take();
}

uint64_t count_elements_named(std::span<const XmlElement> elements, std::string_view local) {
  uint64_t count = 0;
  // An explicit stack: a drawing nested arbitrarily deep never reaches the
  // call stack.
  std::vector<const XmlElement*> pending;
  for (const XmlElement& element : elements) pending.push_back(&element);
  while (!pending.empty()) {
    const XmlElement* element = pending.back();
    pending.pop_back();
    if (element->local_name() == local) ++count;
    for (const XmlNode& node : element->children()) {
      if (const XmlElement* child = node.element()) pending.push_back(child);
    }
  }
  return count;
}

std::string rels_path_of(std::string_view part) {
  const size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

ZipResult<uint64_t> count_drawing_pictures(const ZipArchive& archive, std::string_view worksheet,
                                           std::span<const XmlAttribute> drawing_attrs) {
  auto rels = archive.read_entry_string(rels_path_of(worksheet));
  if (!rels) return fail(std::move(rels).error());
  if (!rels.value()) return uint64_t{0};
  const std::string_view id = trim(get_rel_id(drawing_attrs).value_or(std::string_view()));
  for (const Relationship& rel : parse_relationships(*rels.value())) {
    if (rel.id != id) continue;
    auto drawing = archive.read_entry_string(resolve_target(worksheet, rel.target));
    if (!drawing) return fail(std::move(drawing).error());
    if (!drawing.value()) continue;
    const auto doc = parse_xml_tree(*drawing.value(), /*strict=*/false);
    if (!doc) continue;
    return count_elements_named(doc.value().elements(), "pic");
  }
  return uint64_t{0};
}

}  // namespace tessel::xlsx
