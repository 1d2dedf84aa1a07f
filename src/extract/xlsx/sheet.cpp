// One worksheet's helpers: the clip of a partly read sheet, row lines and the
// pictures of a drawing-only sheet.

#include "extract/xlsx/sheet.hpp"

#include <vector>

#include "extract/common/rels.hpp"
#include "extract/ooxml/package.hpp"
#include "extract/xlsx/tree.hpp"
#include "platform/xml_pull.hpp"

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

namespace {

// Just after the '>' that ends the tag starting at or after `from`.
size_t tag_end(std::string_view xml, size_t from) {
  const size_t close = xml.find('>', from);
  return close == std::string_view::npos ? xml.size() : close + 1;
}

class LayoutScan {
 public:
  explicit LayoutScan(std::string_view xml) : xml_(xml), parser_(xml) {}

  SheetLayout run() {
    if (xml_.size() > UINT32_MAX) return std::move(layout_);
    while (!done_) {
      const XmlEvent ev = parser_.next();
      if (ev.kind == XmlEventKind::Eof || ev.kind == XmlEventKind::Error) break;
      if (ev.kind == XmlEventKind::Start || ev.kind == XmlEventKind::Empty) on_open(ev);
      if (ev.kind == XmlEventKind::Start) ++depth_;
      if (ev.kind == XmlEventKind::End && depth_ > 0) on_close(ev);
    }
    // A row left open by damage or by the end of the text runs to the end.
    if (row_begin_) add_row(*row_begin_, xml_.size());
    return std::move(layout_);
  }

 private:
  size_t offset_of(std::string_view inside) const { return static_cast<size_t>(inside.data() - xml_.data()); }

  SheetLayout::Span span(size_t begin, size_t end) const {
    return SheetLayout::Span{static_cast<uint32_t>(begin), static_cast<uint32_t>(end)};
  }

  void add_row(size_t begin, size_t end) {
    if (row_is_master_) layout_.master_rows.push_back(layout_.rows.size());
    layout_.rows.push_back(span(begin, end));
    row_begin_.reset();
    row_is_master_ = false;
  }

  void on_open(const XmlEvent& ev) {
    const std::string_view local = ev.local_name();
    const size_t level = depth_;
    if (!in_worksheet_) {
      if (level != 0 || local != "worksheet") return;
      layout_.has_worksheet = true;
      in_worksheet_ = true;
      if (ev.kind == XmlEventKind::Empty) done_ = true;
      return;
    }
    const auto end = [&] { return tag_end(xml_, offset_of(ev.attr_region) + ev.attr_region.size()); };
    if (level == 1 && local == "sheetData" && !seen_sheet_data_) {
      seen_sheet_data_ = true;
      in_sheet_data_ = ev.kind == XmlEventKind::Start;
    } else if (level == 1 && local == "drawing" && !layout_.drawing) {
      layout_.drawing = span(ev.offset, end());
    } else if (level == 2 && in_sheet_data_ && local == "row") {
      if (ev.kind == XmlEventKind::Empty) {
        add_row(ev.offset, end());
      } else {
        row_begin_ = ev.offset;
      }
    } else if (row_begin_ && ev.kind == XmlEventKind::Start && local == "f" && ev.raw_attr("si")) {
      row_is_master_ = true;
    }
  }

  void on_close(const XmlEvent& ev) {
    --depth_;
    if (!in_worksheet_) return;
    if (depth_ == 2 && row_begin_) add_row(*row_begin_, tag_end(xml_, ev.offset));
    if (depth_ == 1) in_sheet_data_ = false;
    if (depth_ == 0) done_ = true;
  }

  std::string_view xml_;
  XmlPullParser parser_;
  SheetLayout layout_;
  size_t depth_ = 0;
  bool in_worksheet_ = false;
  bool seen_sheet_data_ = false;
  bool in_sheet_data_ = false;
  std::optional<size_t> row_begin_;
  bool row_is_master_ = false;
  bool done_ = false;
};

}  // namespace

SheetLayout scan_sheet_layout(std::string_view xml) { return LayoutScan(xml).run(); }

void RowLine::emit(std::string_view item) {
  if (!first_) out_ += " | ";
  out_ += item;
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
  std::string out;
  RowLine line(out);
  for (const std::string& cell : cells) line.add(cell);
  return out;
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

ZipResult<uint64_t> count_drawing_pictures(const ZipArchive& archive, std::string_view worksheet,
                                           std::span<const XmlAttribute> drawing_attrs) {
  auto rels = ooxml::part_relationships(archive, worksheet);
  if (!rels) return rels.take_error();
  const std::string_view id = trim(get_rel_id(drawing_attrs).value_or(std::string_view()));
  for (const ooxml::PartRelationship& rel : rels.value()) {
    // Type and target mode are not examined: the id alone names the drawing.
    if (rel.id != id) continue;
    const std::string name = resolve_target(worksheet, rel.target);
    if (name.empty() || !archive.contains(name)) continue;
    auto drawing = ooxml::read_optional_part(archive, name, ooxml::PartForm::Bytes);
    if (!drawing) return drawing.take_error();
    const auto doc = parse_xml_tree(drawing.value(), /*strict=*/false);
    if (!doc) continue;
    return count_elements_named(doc.value().elements(), "pic");
  }
  return uint64_t{0};
}

}  // namespace tessel::xlsx
