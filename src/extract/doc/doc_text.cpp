// Word 97 text: CP ranges of the pieces, Word's special characters, fields.

#include <algorithm>

#include "extract/doc/word97.hpp"
#include "utf8.hpp"

namespace tessel::word97 {

namespace {

constexpr char kFieldBegin = 19;
constexpr char kFieldSeparator = 20;
constexpr char kFieldEnd = 21;
// Real documents nest fields a few levels deep; the limit keeps the result
// splicing of hostile nests from growing with the square of the text.
constexpr size_t kMaxFieldDepth = 64;

void append_units(std::string& out, std::u16string_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, kReplacementChar);
    } else {
      append_utf8(out, u);
    }
  }
}

}  // namespace

std::string extract_cp_range(const std::vector<Piece>& pieces, uint32_t start, uint32_t end) {
  std::u16string units;
  if (start >= end) return {};
  for (const Piece& piece : pieces) {
    if (piece.start_cp >= end) break;
    if (start >= piece.end_cp) continue;
    const size_t from = start > piece.start_cp ? start - piece.start_cp : 0;
    const size_t to = std::min<size_t>(std::min(piece.end_cp, end) - piece.start_cp, piece.units.size());
    if (from < to) units.append(piece.units, from, to - from);
  }
  std::string out;
  out.reserve(units.size());
  append_units(out, units);
  return out;
}

std::string clean_word_text(std::string_view text) {
  // Characters first.
  std::string mapped;
  mapped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case 13:
      case 11:
      case 12:
      case 10: mapped += '\n'; break;
      case 7: mapped += '\t'; break;
      case 30: mapped += "\xE2\x80\x91"; break;  // U+2011 non-breaking hyphen
      case 31:
      case 8:
      case 2:
      case 5: mapped += '\0'; break;
      default: mapped += c;
    }
  }
  // Fields: code and marks give way to the result (after the separator).
  struct OpenField {
    size_t begin;
    size_t result = std::string::npos;
  };
  std::vector<OpenField> open;
  std::string fields;
  fields.reserve(mapped.size());
  for (char c : mapped) {
    if (c == kFieldBegin && open.size() < kMaxFieldDepth) {
      open.push_back({fields.size()});
    } else if (c == kFieldSeparator && !open.empty() && open.back().result == std::string::npos) {
      fields += c;
      open.back().result = fields.size();
      continue;
    } else if (c == kFieldEnd && !open.empty()) {
      const OpenField field = open.back();
      open.pop_back();
      if (field.result == std::string::npos) {
        fields.resize(field.begin);
      } else {
        fields.erase(field.begin, field.result - field.begin);
      }
      continue;
    }
    fields += c;
  }
  // Finally the control characters 0 to 7.
  std::string out;
  out.reserve(fields.size());
  for (char c : fields) {
    if (static_cast<unsigned char>(c) > 7) out += c;
  }
  return out;
}

std::string normalize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return std::string(trim_unicode_whitespace(out));
}

}  // namespace tessel::word97
