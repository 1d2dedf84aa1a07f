// The text of one worksheet cell, and the string and escape rules of the
// spreadsheet format.

#include "extract/xlsx/cells.hpp"

#include <cmath>

#include "ascii.hpp"
#include "extract/xlsx/formula.hpp"
#include "extract/xlsx/tree.hpp"

namespace tessel::xlsx {

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::optional<int64_t> parse_signed_decimal(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  else if (text.starts_with('+')) text.remove_prefix(1);
  if (text.starts_with('+')) return std::nullopt;
  const std::optional<uint64_t> magnitude = parse_unsigned_decimal(text);
  if (!magnitude) return std::nullopt;
  const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  if (*magnitude > limit) return std::nullopt;
  if (negative) return static_cast<int64_t>(0 - *magnitude);
  return static_cast<int64_t>(*magnitude);
}

namespace {

// The code point of an "_xHHHH_" escape at `pos`, or absent.
std::optional<char32_t> escape_at(std::string_view text, size_t pos) {
  if (text.size() - pos < 7 || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') return std::nullopt;
  char32_t code = 0;
  for (size_t k = pos + 2; k < pos + 6; ++k) {
    const int digit = hex_value(text[k]);
    if (digit < 0) return std::nullopt;
    code = code * 16 + static_cast<char32_t>(digit);
  }
  if (code >= 0xD800 && code <= 0xDFFF) return std::nullopt;
  return code;
}

}  // namespace

std::string decode_xlsx_escapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    if (const std::optional<char32_t> code = escape_at(text, pos)) {
      append_utf8(out, *code);
      pos += 7;
      continue;
    }
    out += text[pos++];
  }
  return out;
}

std::string shared_string_text(const XmlElement& item) {
  std::string out;
  for (const XmlNode& node : item.children()) {
    const XmlElement* child = node.element();
    if (!child) continue;
    if (child->local_name() == "t") out += decode_xlsx_escapes(child->text_content());
    if (child->local_name() == "r") {
      for_each_child_named(*child, "t", [&](const XmlElement& t) { out += decode_xlsx_escapes(t.text_content()); });
    }
  }
  return out;
}

void StringItemReader::start() {
  out_.clear();
  part_ = Part::None;
  collecting_ = false;
}

void StringItemReader::open(std::string_view local, size_t level) {
  const auto begin = [&] {
    text_.clear();
    collecting_ = true;
    collect_level_ = level;
  };
  if (level == 1) {
    part_ = Part::Other;
    if (local == "t") {
      part_ = Part::Text;
      begin();
    } else if (local == "r") {
      part_ = Part::Run;
    }
  } else if (level == 2 && part_ == Part::Run && local == "t") {
    begin();
  }
}

void StringItemReader::close(size_t level) {
  // Escapes are decoded one "t" element at a time, as the tree reading does.
  if (collecting_ && level == collect_level_) {
    out_ += decode_xlsx_escapes(text_);
    collecting_ = false;
  }
  if (level == 1) part_ = Part::None;
}

void StringItemReader::text(const XmlEvent& ev) {
  if (collecting_) append_event_text(text_, ev);
}

namespace {

// Levels: 0 the "sst" element, 1 its items, 2 and deeper inside an item.
class SharedStringsScan {
 public:
  void on_text(const XmlEvent& ev) {
    if (in_item_) item_.text(ev);
  }
  bool done() const { return done_; }

  std::vector<std::string> run(std::string_view xml) {
    scan_xml_elements(xml, *this);
    return std::move(strings_);
  }

 private:
  friend class XmlOpenClose<SharedStringsScan>;

  void open(const XmlEvent& ev, size_t level) {
    const std::string_view local = ev.local_name();
    if (!in_sst_) {
      if (level == 0 && local == "sst") in_sst_ = true;
      return;
    }
    if (level == 1 && local == "si") {
      in_item_ = true;
      item_.start();
    } else if (in_item_ && level >= 2) {
      item_.open(local, level - 1);
    }
  }

  void close(size_t level) {
    if (!in_sst_) return;
    if (level == 0) {
      in_sst_ = false;
      done_ = true;
    } else if (level == 1 && in_item_) {
      in_item_ = false;
      strings_.push_back(std::move(item_.item_text()));
    } else if (in_item_) {
      item_.close(level - 1);
    }
  }

  std::vector<std::string> strings_;
  StringItemReader item_;
  bool in_sst_ = false;
  bool in_item_ = false;
  bool done_ = false;
};

}  // namespace

std::vector<std::string> read_shared_strings(std::string_view xml) { return SharedStringsScan().run(xml); }

namespace {

// The difference of two zero-based positions, held to the signed range: a
// move that large pushes every relative reference off the sheet anyway.
int64_t saturating_delta(uint64_t to, uint64_t from) {
  if (to >= from) return to - from > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(to - from);
  return from - to > static_cast<uint64_t>(INT64_MAX) ? INT64_MIN : -static_cast<int64_t>(from - to);
}

// A cell without a cached value shows its formula; a dependent cell of a
// shared group shows the master's formula moved to where it stands. At most
// `max_bytes` are written: one master can serve thousands of cells.
void write_formula(std::string& out, const CellParts& cell, const SharedFormulaMap& shared, size_t max_bytes) {
  out.clear();
  if (max_bytes == 0) return;
  const std::string_view own = trim(cell.formula);
  const SharedFormula* master = nullptr;
  if (cell.has_formula_group) {
    const auto found = shared.find(std::string(trim(cell.formula_group)));
    if (found != shared.end()) master = &found->second;
  }
  if (!own.empty() || !master) {
    if (!own.empty()) out.append("=").append(own.substr(0, utf8_prefix_cut(own, max_bytes - 1)));
    return;
  }
  if (master->formula.empty()) return;
  out += '=';
  const std::optional<CellAddress> anchor =
      master->anchor ? parse_a1_address(*master->anchor) : std::optional<CellAddress>();
  const std::optional<CellAddress> here = parse_a1_address(trim(cell.ref));
  if (!anchor || !here) {
    out.append(master->formula, 0, utf8_prefix_cut(master->formula, max_bytes - 1));
    return;
  }
  append_offset_formula_refs(out, master->formula, saturating_delta(here->row, anchor->row),
                             saturating_delta(here->column, anchor->column), max_bytes - 1);
}

void write_number(std::string& out, const CellParts& cell, const CellContext& context) {
  out.clear();
  const DateTimeFormat* format =
      context.styles.empty() ? nullptr : context.styles.find(parse_unsigned_decimal(trim(cell.style)).value_or(0));
  const std::optional<double> serial =
      format ? parse_decimal_double(trim(cell.value)) : std::optional<double>();
  if (serial && append_rendered_serial(out, *serial, *format, context.date1904)) return;
  // A value spelled with more digits than its double needs (Excel writes 17
  // significant digits: 1.2010000000000001 for 1.201) is shown as the
  // spreadsheet shows it.
  if (std::optional<std::string> shorter = shortest_number_text(cell.value)) {
    out = std::move(*shorter);
    return;
  }
  out.assign(cell.value);
}

bool shows_formula(const CellParts& cell) {
  return cell.has_formula && trim(cell.type) != "inlineStr" && trim(cell.value).empty();
}

// A shared string: one string can stand in every cell, so only what fits is
// copied.
void write_shared_string(std::string& out, const CellParts& cell, const CellContext& context, size_t max_bytes) {
  out.clear();
  const std::optional<uint64_t> index = parse_unsigned_decimal(trim(cell.value));
  if (!index || *index >= context.shared_strings.size()) return;
  const std::string& shared = context.shared_strings[*index];
  out.append(shared, 0, utf8_prefix_cut(shared, max_bytes));
}

}  // namespace

void CellParts::clear() {
  type = {};
  style = {};
  ref = {};
  has_ref = false;
  value.clear();
  has_formula = false;
  formula.clear();
  has_formula_group = false;
  formula_group.clear();
  inline_string.clear();
  has_inline_string = false;
}

CellParts cell_parts(const XmlElement& cell) {
  CellParts parts;
  parts.type = cell.attr("t").value_or("");
  parts.style = cell.attr("s").value_or("");
  if (const std::optional<std::string_view> r = cell.attr("r")) {
    parts.has_ref = true;
    parts.ref = *r;
  }
  if (const XmlElement* v = cell.first_child_local("v")) parts.value = v->text_content();
  if (const XmlElement* f = cell.first_child_local("f")) {
    parts.has_formula = true;
    parts.formula = f->text_content();
    if (const std::optional<std::string_view> si = f->attr("si")) {
      parts.has_formula_group = true;
      parts.formula_group = *si;
    }
  }
  if (const XmlElement* inline_string = cell.first_child_local("is")) {
    parts.has_inline_string = true;
    parts.inline_string = shared_string_text(*inline_string);
  }
  return parts;
}

void write_cell_text(std::string& out, const CellParts& cell, const CellContext& context, size_t max_bytes) {
  const std::string_view type = trim(cell.type);
  if (type == "inlineStr") {
    out.assign(cell.inline_string);
  } else if (shows_formula(cell)) {
    return write_formula(out, cell, context.shared_formulas, max_bytes);
  } else if (type == "str") {
    out = decode_xlsx_escapes(cell.value);
  } else if (type == "b") {
    const std::string_view flag = trim(cell.value);
    out.assign(flag == "1" || ascii_iequal(flag, "true") ? "TRUE" : "FALSE");
  } else if (type == "s") {
    return write_shared_string(out, cell, context, max_bytes);
  } else if (type == "n" || type.empty()) {
    write_number(out, cell, context);
  } else {
    out.assign(cell.value);
  }
  // The other texts come from the cell's own bytes: cut once written.
  if (out.size() > max_bytes) out.resize(utf8_prefix_cut(out, max_bytes));
}

std::string cell_text(const CellParts& cell, const CellContext& context) {
  std::string out;
  write_cell_text(out, cell, context);
  return out;
}

std::string extract_cell_text(const XmlElement& cell, const CellContext& context) {
  return cell_text(cell_parts(cell), context);
}

std::optional<std::string_view> shared_formula_dependency(const CellParts& cell) {
  if (!shows_formula(cell) || !cell.has_formula_group || !trim(cell.formula).empty()) return std::nullopt;
  return trim(cell.formula_group);
}

std::optional<std::string_view> record_shared_formula_master(const CellParts& cell, SharedFormulaMap& masters) {
  if (!cell.has_formula) return std::nullopt;
  const std::string_view group = trim(cell.formula_group);
  const std::string_view formula = trim(cell.formula);
  if (group.empty() || formula.empty()) return std::nullopt;
  std::optional<std::string> anchor;
  if (cell.has_ref) anchor = std::string(trim(cell.ref));
  masters[std::string(group)] = SharedFormula{std::string(formula), std::move(anchor)};
  return group;
}

}  // namespace tessel::xlsx
