// The spreadsheet extractor's front door: finds the workbook through the
// package relationships, reads its sheet list, styles and shared strings, and
// walks the worksheets in workbook order into one text.

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/common/rels.hpp"
#include "extract/common/text_writer.hpp"
#include "extract/ooxml/package.hpp"
#include "ascii.hpp"
#include "extract/xlsx/book_text.hpp"
#include "extract/xlsx/cells.hpp"
#include "extract/xlsx/drawing.hpp"
#include "extract/xlsx/formula.hpp"
#include "extract/xlsx/sheet.hpp"
#include "extract/xlsx/tree.hpp"
#include "extract/xlsx/xlsx.hpp"
#include "saturating.hpp"
#include "utf8.hpp"

namespace tessel {
namespace {

using xlsx::CellContext;
using xlsx::SharedFormulaMap;
using xlsx::StyleMap;

std::string plural(uint64_t count, std::string_view word) {
  return std::to_string(count) + " " + std::string(word) + (count == 1 ? "" : "s");
}

ZipGateError missing_workbook(std::string_view path) {
  return ZipGateError::corrupt("Invalid xlsx: missing " + std::string(path));
}

ZipGateError unresolved_sheets(std::string_view rels_path, bool rels_exist, uint64_t declared) {
  if (!rels_exist) {
    return ZipGateError::corrupt("Invalid xlsx: " + std::string(rels_path) + " is missing, so none of the " +
                                 plural(declared, "declared sheet") + " can be resolved");
  }
  return ZipGateError::corrupt("Invalid xlsx: no sheet relationship in " + std::string(rels_path) +
                               " resolves to a readable worksheet part (" + std::to_string(declared) + " declared)");
}

// Shown only when no sheet holds any text, in cells or in its drawing.
std::string no_text_banner(uint64_t sheets) {
  return "[No extractable text: none of the " + plural(sheets, "sheet") +
         " holds cell data; the content is in embedded images, which this extraction does not read.]";
}

// The workbook part named by the package relationships: the first office
// document candidate that resolves; "xl/workbook.xml" otherwise.
ZipResult<std::string> locate_workbook(const ZipArchive& archive) {
  auto candidates = ooxml::office_document_candidates(archive);
  if (!candidates) return candidates.take_error();
  for (ooxml::PartRelationship& rel : candidates.value()) {
    if (!rel.resolved.empty()) return std::move(rel.resolved);
  }
  return std::string("xl/workbook.xml");
}

struct SheetEntry {
  std::string name;
  std::string rel_id;
};

struct Workbook {
  std::string path;
  std::vector<SheetEntry> sheets;
  bool date1904 = false;
  std::string rels_path;
  bool rels_exist = false;
  std::unordered_map<std::string, std::string> targets;  // relationship id to entry name
  std::string styles_path;
  std::string shared_strings_path;
};

bool is_true_flag(std::string_view value) { return value == "1" || ascii_iequal(value, "true"); }

void read_sheet_list(std::string_view xml, Workbook& book) {
  const auto doc = parse_xml_tree(xml, /*strict=*/false);
  if (!doc) return;
  const XmlElement* root = first_root_local(doc.value(), "workbook");
  if (!root) return;
  if (const XmlElement* props = root->first_child_local("workbookPr")) {
    book.date1904 = is_true_flag(trimmed_attr(*props, "date1904"));
  }
  const XmlElement* sheets = root->first_child_local("sheets");
  if (!sheets) return;
  for_each_child_named(*sheets, "sheet", [&](const XmlElement& sheet) {
    book.sheets.push_back(SheetEntry{std::string(sheet.attr("name").value_or("")),
                                     std::string(xlsx::trim(get_rel_id(sheet.attrs()).value_or("")))});
  });
}

void map_workbook_rels(std::vector<ooxml::PartRelationship>& rels, Workbook& book) {
  for (ooxml::PartRelationship& rel : rels) {
    if (rel.resolved.empty()) continue;
    if (rel.rel_type.ends_with("/styles")) book.styles_path = rel.resolved;
    if (rel.rel_type.ends_with("/sharedStrings")) book.shared_strings_path = rel.resolved;
    if (!rel.id.empty()) book.targets[rel.id] = std::move(rel.resolved);
  }
}

// Parts are read as stored: the tree builder and the event readers repair
// the UTF-8 of every name, value and text they keep.
constexpr ooxml::PartForm kPartForm = ooxml::PartForm::Bytes;

ZipResult<Workbook> read_workbook(const ZipArchive& archive) {
  Workbook book;
  auto path = locate_workbook(archive);
  if (!path) return path.take_error();
  book.path = std::move(path).value();

  auto xml = ooxml::read_part(archive, book.path, missing_workbook(book.path), kPartForm);
  if (!xml) return xml.take_error();
  read_sheet_list(xml.value(), book);

  book.rels_path = ooxml::rels_path_for(book.path);
  book.styles_path = resolve_target(book.path, "styles.xml");
  book.shared_strings_path = resolve_target(book.path, "sharedStrings.xml");
  auto rels = ooxml::part_relationships(archive, book.path);
  if (!rels) return rels.take_error();
  // The failure message tells a missing relationships part from one that
  // names no readable sheet.
  book.rels_exist = archive.contains(book.rels_path);
  map_workbook_rels(rels.value(), book);
  return book;
}

ZipResult<StyleMap> read_styles(const ZipArchive& archive, const std::string& path) {
  auto xml = ooxml::read_optional_part(archive, path, kPartForm);
  if (!xml) return xml.take_error();
  return xlsx::build_style_map(xml.value());
}

ZipResult<std::vector<std::string>> read_shared_strings(const ZipArchive& archive, const std::string& path) {
  auto xml = ooxml::read_optional_part(archive, path, kPartForm);
  if (!xml) return xml.take_error();
  return xlsx::read_shared_strings(xml.value());
}

struct Walk {
  const ZipArchive& archive;
  std::optional<uint64_t> budget;
  const std::vector<std::string>& shared_strings;
  const StyleMap& styles;
  bool date1904;
  xlsx::BookText& text;
  xlsx::SheetDrawings drawings{archive};
  // Worksheet parts already taken. A part that a later sheet entry names
  // again is shown once: read again it would only repeat the same rows, and
  // every repeat would cost a whole read of the part.
  std::unordered_set<std::string> parts_taken{};

  uint64_t sheets = 0;  // sheets written
  uint64_t sheets_with_text = 0;  // cell data, or text in the sheet's drawing
  uint64_t image_only_sheets = 0;
  uint64_t units_used = 0;

  bool budget_spent() const { return budget && units_used >= *budget; }

  // A worksheet's text; empty when the part is missing or empty. With a
  // budget only the prefix the budget can use is read.
  ZipResult<std::string> read_sheet(const std::string& path) const {
    if (!budget) return ooxml::read_optional_part(archive, path, kPartForm);
    const uint64_t remaining = *budget > units_used ? *budget - units_used : 0;
    auto prefix = archive.read_entry_prefix(path, xlsx::sheet_read_limit(remaining));
    if (!prefix) return prefix.take_error();
    if (!prefix.value() || prefix.value()->text.empty()) return std::string();
    return xlsx::clip_sheet_xml(std::move(prefix.value()->text), remaining, prefix.value()->truncated);
  }

  // Writes the sheet's text; a sheet whose part is missing or empty, or was
  // taken before, adds nothing.
  ZipResult<Unit> add_sheet(const SheetEntry& entry, const std::string& path) {
    if (!parts_taken.insert(path).second) return Unit{};
    auto xml = read_sheet(path);
    if (!xml) return xml.take_error();
    if (xml.value().empty()) return Unit{};

    const std::string heading = "# " + xlsx::decode_xlsx_escapes(entry.name);
    const uint64_t heading_units = utf16_length(heading);
    // Rows stop once the units used, the heading and the rows reach the budget.
    std::optional<uint64_t> stop_units;
    if (budget) {
      const uint64_t before = saturating_add(units_used, heading_units);
      stop_units = *budget > before ? *budget - before : 0;
    }
    text.start_sheet(heading);
    const xlsx::SheetRows rows =
        xlsx::read_sheet_rows(xml.value(), {shared_strings, styles, date1904}, stop_units, text);
    std::string().swap(xml.value());
    units_used = saturating_add(units_used, saturating_add(heading_units, rows.units));
    ++sheets;

    return finish_sheet(path, rows);
  }

  // After the rows, the sheet's drawing: its shapes' text follows them, and
  // a sheet without any text says what its drawing holds. A sheet with cell
  // data needs nothing from its drawing once nothing more can be written.
  ZipResult<Unit> finish_sheet(const std::string& path, const xlsx::SheetRows& rows) {
    const xlsx::DrawingContent* content = nullptr;
    if (!rows.drawing_tag.empty() && (!rows.has_data || can_write())) {
      auto drawing = drawing_of(path, rows.drawing_tag);
      if (!drawing) return drawing.take_error();
      content = drawing.value();
    }
    const bool drawing_text = content != nullptr && !content->paragraphs.empty();
    if (drawing_text) write_drawing_text(content->paragraphs);
    if (rows.has_data || drawing_text) {
      ++sheets_with_text;
    } else if (!rows.drawing_tag.empty()) {
      const uint64_t n = content != nullptr ? content->pictures : 0;
      text.add_line(n > 0 ? "[image-only sheet: " + plural(n, "image") + ", no cell data]"
                          : "[image-only sheet: a drawing but no cell data]");
      ++image_only_sheets;
    }
    return Unit{};
  }

  bool can_write() const { return !budget_spent() && !text.stopped(); }

  // Each paragraph one line, charged to the budget as rows are: the line
  // that reaches it is the last.
  void write_drawing_text(const std::vector<std::string>& paragraphs) {
    for (const std::string& paragraph : paragraphs) {
      if (!can_write()) return;
      text.add_text_line(paragraph);
      units_used = saturating_add(units_used, saturating_add(utf16_length(paragraph), 1));
    }
  }

  // Nothing (nullptr) when the tag names no drawing part.
  ZipResult<const xlsx::DrawingContent*> drawing_of(const std::string& path, std::string_view drawing_tag) {
    const auto doc = parse_xml_tree(drawing_tag, /*strict=*/false);
    const XmlElement* drawing = doc ? first_root_local(doc.value(), "drawing") : nullptr;
    if (!drawing) return static_cast<const xlsx::DrawingContent*>(nullptr);
    return drawings.content(path, drawing->attrs());
  }
};

}  // namespace

Result<std::string, ZipGateError> extract_xlsx(ZipArchive& archive, const TextBudget& budget,
                                               const CancelFlag& cancel) {
  const std::optional<uint64_t> max_chars = budget.max_chars;
  if (max_chars && *max_chars == 0) return std::string();

  auto book = read_workbook(archive);
  if (!book) return book.take_error();
  const Workbook& wb = book.value();
  auto styles = read_styles(archive, wb.styles_path);
  if (!styles) return styles.take_error();
  auto strings = read_shared_strings(archive, wb.shared_strings_path);
  if (!strings) return strings.take_error();

  ReadBudget read_budget(budget, archive.input(), cancel);
  xlsx::BookText text(read_budget);
  Walk walk{archive, max_chars, strings.value(), styles.value(), wb.date1904, text};
  for (const SheetEntry& entry : wb.sheets) {
    if (is_cancelled(cancel)) return fail(ZipGateError::cancelled());
    if (walk.budget_spent() || text.stopped()) break;
    const auto target = wb.targets.find(entry.rel_id);
    if (target == wb.targets.end()) continue;
    auto added = walk.add_sheet(entry, target->second);
    if (!added) return added.take_error();
  }

  if (!wb.sheets.empty() && walk.sheets == 0) {
    return fail(unresolved_sheets(wb.rels_path, wb.rels_exist, wb.sheets.size()));
  }
  const bool images_only = walk.sheets_with_text == 0 && walk.image_only_sheets > 0;
  return std::move(text).take(images_only ? no_text_banner(walk.sheets) : std::string());
}

}  // namespace tessel
