#include "platform/xml_pull.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <cstdint>
#include <cstring>

#include "ascii.hpp"
#include "utf8.hpp"

namespace tessel {
namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes that end a scan inside a tag: the tag's end and the quotes whose
// contents may hold a '>'.
constexpr std::array<bool, 256> make_tag_stops() {
  std::array<bool, 256> t{};
  t[static_cast<unsigned char>('>')] = true;
  t[static_cast<unsigned char>('"')] = true;
  t[static_cast<unsigned char>('\'')] = true;
  return t;
}
constexpr std::array<bool, 256> kTagStops = make_tag_stops();

// Bytes that end an element name at the start of a tag.
constexpr std::array<bool, 256> make_name_stops() {
  std::array<bool, 256> t{};
  for (char c : {' ', '\t', '\n', '\r', '>', '/'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> kNameStops = make_name_stops();

size_t find_byte(std::string_view s, char c, size_t from, size_t to) {
  if (from >= to) return std::string_view::npos;
  const void* hit = std::memchr(s.data() + from, c, to - from);
  if (hit == nullptr) return std::string_view::npos;
  return static_cast<size_t>(static_cast<const char*>(hit) - s.data());
}

// Non-zero exactly when some byte of `word` is `byte`.
constexpr uint64_t kLowBits = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;
inline uint64_t bytes_equal(uint64_t word, unsigned char byte) {
  const uint64_t x = word ^ (kLowBits * byte);
  return (x - kLowBits) & ~x & kHighBits;
}

// The quote walk: skips quoted values one by one.
size_t walk_to_tag_end(std::string_view s, size_t from) {
  size_t i = from;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!kTagStops[c]) {
      ++i;
      continue;
    }
    if (c == '>') return i;
    size_t close = find_byte(s, static_cast<char>(c), i + 1, n);
    if (close == std::string_view::npos) return close;
    i = close + 1;
  }
  return std::string_view::npos;
}

// Whether s[from, to) holds no apostrophe and an even number of quotation
// marks, eight bytes a step. Only the parity of the quotes matters, so the
// per-byte hits of every word are folded together with XOR.
bool quotes_balanced(std::string_view s, size_t from, size_t to) {
  uint64_t parity = 0;
  size_t i = from;
  for (; i + 8 <= to; i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (bytes_equal(word, '\'') != 0) return false;
    // An exact per-byte test (no borrow between bytes) for the quotation mark.
    const uint64_t x = word ^ (kLowBits * static_cast<unsigned char>('"'));
    parity ^= ~(((x & ~kHighBits) + ~kHighBits) | x) & kHighBits;
  }
  parity ^= parity >> 32;
  parity ^= parity >> 16;
  parity ^= parity >> 8;
  bool odd = (parity & 0x80) != 0;
  for (; i < to; ++i) {
    if (s[i] == '\'') return false;
    if (s[i] == '"') odd = !odd;
  }
  return !odd;
}

// Position of the '>' that closes a tag whose contents start at `from`,
// skipping quoted attribute values; npos when the tag never closes. A '>'
// inside a value is rare, so the first '>' is taken when the quotes before
// it are balanced, and the exact walk decides otherwise.
size_t find_tag_end(std::string_view s, size_t from) {
  const size_t gt = find_byte(s, '>', from, s.size());
  if (gt != std::string_view::npos && quotes_balanced(s, from, gt)) return gt;
  return walk_to_tag_end(s, from);
}

std::string_view trim_trailing_space(std::string_view s) {
  while (!s.empty() && is_xml_space(s.back())) s.remove_suffix(1);
  return s;
}

bool starts_with_at(std::string_view s, size_t at, std::string_view prefix) {
  return at <= s.size() && s.substr(at).starts_with(prefix);
}


// Unsigned 32-bit number with an optional leading '+', at least one digit,
// overflow rejected.
std::optional<uint32_t> parse_u32(std::string_view digits, uint32_t radix) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    int d = hex_value(c);
    if (d < 0 || static_cast<uint32_t>(d) >= radix) return std::nullopt;
    value = value * radix + static_cast<uint32_t>(d);
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::string_view xml_local_name(std::string_view qualified) {
  size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view xml_prefix(std::string_view qualified) {
  size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

// ---------------------------------------------------------------------------
// Attributes

std::string_view XmlAttrReader::key_at(uint64_t offset) const {
  size_t end = static_cast<size_t>(offset);
  while (end < region_.size() && !is_xml_space(region_[end]) && region_[end] != '=') ++end;
  return region_.substr(static_cast<size_t>(offset), end - static_cast<size_t>(offset));
}

// False when the key is already in the table.
bool XmlAttrReader::insert_key(std::string_view key) {
  if ((table_count_ + 1) * 2 > table_.size()) {
    std::vector<uint64_t> old = std::move(table_);
    table_.assign(std::max<size_t>(32, old.size() * 2), 0);
    table_count_ = 0;
    for (uint64_t slot : old) {
      if (slot != 0) insert_key(key_at(slot - 1));
    }
  }
  const size_t mask = table_.size() - 1;
  size_t i = std::hash<std::string_view>{}(key) & mask;
  while (table_[i] != 0) {
    if (key_at(table_[i] - 1) == key) return false;
    i = (i + 1) & mask;
  }
  table_[i] = static_cast<uint64_t>(key.data() - region_.data()) + 1;
  ++table_count_;
  return true;
}

bool XmlAttrReader::seen_before(std::string_view key) {
  if (!table_.empty()) return !insert_key(key);
  for (size_t i = 0; i < inline_count_; ++i) {
    if (region_.substr(inline_keys_[i].offset, inline_keys_[i].size) == key) return true;
  }
  if (inline_count_ < kInlineKeys) {
    inline_keys_[inline_count_++] = KeySpan{static_cast<size_t>(key.data() - region_.data()), key.size()};
    return false;
  }
  for (const KeySpan& k : inline_keys_) insert_key(region_.substr(k.offset, k.size));
  return !insert_key(key);
}

bool XmlAttrReader::next(XmlRawAttr& out) {
  const std::string_view s = region_;
  const size_t n = s.size();
  while (pos_ < n && is_xml_space(s[pos_])) ++pos_;
  if (pos_ >= n) return false;

  out = XmlRawAttr{};
  size_t key_start = pos_;
  while (pos_ < n && !is_xml_space(s[pos_]) && s[pos_] != '=') ++pos_;
  out.key = s.substr(key_start, pos_ - key_start);
  size_t after_key = pos_;
  while (pos_ < n && is_xml_space(s[pos_])) ++pos_;
  if (pos_ >= n || s[pos_] != '=') {
    // The next attribute (if any) starts right after the bare key.
    pos_ = after_key;
    out.status = out.key.empty() ? XmlAttrStatus::MissingKey : XmlAttrStatus::MissingEquals;
    return true;
  }
  ++pos_;  // '='
  while (pos_ < n && is_xml_space(s[pos_])) ++pos_;
  if (pos_ >= n) {
    out.status = XmlAttrStatus::MissingValue;
    return true;
  }
  char quote = s[pos_];
  if (quote == '"' || quote == '\'') {
    size_t close = find_byte(s, quote, pos_ + 1, n);
    if (close == std::string_view::npos) {
      // Cannot happen inside a tag the parser closed; kept safe for callers
      // that hand in their own regions.
      out.value = s.substr(pos_ + 1);
      pos_ = n;
      out.status = XmlAttrStatus::UnquotedValue;
      return true;
    }
    out.value = s.substr(pos_ + 1, close - pos_ - 1);
    pos_ = close + 1;
  } else {
    size_t value_start = pos_;
    while (pos_ < n && !is_xml_space(s[pos_])) ++pos_;
    out.value = s.substr(value_start, pos_ - value_start);
    out.status = XmlAttrStatus::UnquotedValue;
    return true;
  }
  if (out.key.empty()) {
    out.status = XmlAttrStatus::MissingKey;
    return true;
  }
  if (check_duplicates_ && seen_before(out.key)) out.status = XmlAttrStatus::Duplicate;
  return true;
}

std::optional<std::string_view> XmlEvent::raw_attr(std::string_view key) const {
  XmlAttrReader reader(attr_region, false);
  XmlRawAttr a;
  while (reader.next(a)) {
    if (a.status == XmlAttrStatus::Ok && a.key == key) return a.value;
  }
  return std::nullopt;
}

std::optional<std::string_view> XmlEvent::raw_attr_local(std::string_view local) const {
  XmlAttrReader reader(attr_region, false);
  XmlRawAttr a;
  while (reader.next(a)) {
    if (a.status == XmlAttrStatus::Ok && a.local_name() == local) return a.value;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Parser

XmlPullParser::XmlPullParser(std::string_view input, XmlPullOptions options)
    : in_(input), options_(options) {
  if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

XmlEvent XmlPullParser::error_event() const {
  XmlEvent ev;
  ev.kind = XmlEventKind::Error;
  ev.value = error_;
  ev.offset = error_at_;
  return ev;
}

XmlEvent XmlPullParser::fail(size_t at, std::string description) {
  failed_ = true;
  error_at_ = at;
  error_ = std::move(description);
  return error_event();
}

XmlEvent XmlPullParser::next() {
  if (failed_) return error_event();
  if (in_pieces_) return read_line_end_piece();
  if (pos_ >= in_.size()) {
    XmlEvent ev;
    ev.kind = XmlEventKind::Eof;
    ev.offset = in_.size();
    return ev;
  }
  if (in_[pos_] == '<') return read_markup();
  return read_text();
}

XmlEvent XmlPullParser::read_text() {
  if (pos_ >= text_end_) {
    text_end_ = find_byte(in_, '<', pos_, in_.size());
    if (text_end_ == std::string_view::npos) text_end_ = in_.size();
  }
  XmlEvent ev;
  ev.offset = pos_;
  if (in_[pos_] == '&') {
    size_t semi = find_byte(in_, ';', pos_ + 1, text_end_);
    if (semi == std::string_view::npos) {
      return fail(pos_, "XML error at byte " + std::to_string(pos_) + ": '&' without a closing ';'");
    }
    ev.kind = XmlEventKind::Reference;
    ev.value = in_.substr(pos_ + 1, semi - pos_ - 1);
    pos_ = semi + 1;
    return ev;
  }
  size_t amp = find_byte(in_, '&', pos_, text_end_);
  size_t end = amp == std::string_view::npos ? text_end_ : amp;
  if (find_byte(in_, '\r', pos_, end) != std::string_view::npos) return start_pieces(XmlEventKind::Text, end);
  ev.kind = XmlEventKind::Text;
  ev.value = in_.substr(pos_, end - pos_);
  pos_ = end;
  return ev;
}

// Character data up to `end` that holds a CR, as XML reads it: each CR LF
// pair and each lone CR is one LF. The normalised text is the parser's own
// copy, so a long run comes in pieces of at most kLineEndPiece input bytes,
// each ending on a character boundary and never between a CR and its LF.
XmlEvent XmlPullParser::start_pieces(XmlEventKind kind, size_t end) {
  in_pieces_ = true;
  piece_kind_ = kind;
  pieces_end_ = end;
  return read_line_end_piece();
}

XmlEvent XmlPullParser::read_line_end_piece() {
  const size_t end = pieces_end_;
  XmlEvent ev;
  ev.kind = piece_kind_;
  ev.offset = pos_;
  size_t limit = end;
  if (end - pos_ > kLineEndPiece) {
    limit = pos_ + utf8_prefix_cut(in_.substr(pos_, end - pos_), kLineEndPiece);
    if (in_[limit - 1] == '\r' && in_[limit] == '\n') ++limit;
  }
  const std::string_view piece = in_.substr(pos_, limit - pos_);
  if (piece.find('\r') == std::string_view::npos) {
    ev.value = piece;
  } else {
    line_ends_.clear();
    append_xml_line_ends(line_ends_, piece);
    ev.value = line_ends_;
  }
  pos_ = limit;
  if (pos_ == end) {
    in_pieces_ = false;
    if (piece_kind_ == XmlEventKind::CData) pos_ += 3;  // "]]>"
  }
  return ev;
}

XmlEvent XmlPullParser::read_markup() {
  if (pos_ + 1 >= in_.size()) {
    return fail(pos_, "XML error at byte " + std::to_string(pos_) + ": unclosed tag");
  }
  switch (in_[pos_ + 1]) {
    case '/':
      return read_end_tag();
    case '!':
      return read_bang();
    case '?':
      return read_question();
    default:
      return read_start_tag();
  }
}

XmlEvent XmlPullParser::read_end_tag() {
  const size_t start = pos_;
  size_t gt = find_byte(in_, '>', pos_ + 2, in_.size());
  if (gt == std::string_view::npos) {
    return fail(start, "XML error at byte " + std::to_string(start) + ": unclosed end tag");
  }
  std::string_view name = trim_trailing_space(in_.substr(pos_ + 2, gt - pos_ - 2));
  // These two texts are the ones the tree builder reports for the same faults.
  if (depth_ == 0) return fail(start, "unexpected closing tag </" + utf8_lossy(name) + ">");
  if (options_.check_end_names) {
    if (open_names_.back() != name) {
      return fail(start, "mismatched closing tag </" + utf8_lossy(name) + ">");
    }
    open_names_.pop_back();
  }
  --depth_;
  pos_ = gt + 1;
  // Built in place: a named event copied out past the early returns above
  // costs more than the tag's own scan.
  return XmlEvent{.kind = XmlEventKind::End, .name = name, .value = {}, .attr_region = {}, .offset = start};
}

XmlEvent XmlPullParser::read_start_tag() {
  const size_t start = pos_;
  size_t gt = find_tag_end(in_, pos_ + 1);
  if (gt == std::string_view::npos) {
    return fail(start, "XML error at byte " + std::to_string(start) + ": unclosed tag");
  }
  size_t body_end = gt;
  bool empty = false;
  if (in_[gt - 1] == '/' && gt - 1 > start) {
    empty = true;
    body_end = gt - 1;
  }
  size_t name_end = pos_ + 1;
  while (name_end < body_end && !kNameStops[static_cast<unsigned char>(in_[name_end])]) ++name_end;
  if (name_end == pos_ + 1) {
    return fail(start, "XML error at byte " + std::to_string(start) + ": tag without a name");
  }
  const std::string_view name = in_.substr(pos_ + 1, name_end - pos_ - 1);
  const std::string_view attr_region = in_.substr(name_end, body_end - name_end);
  pos_ = gt + 1;
  if (!empty) {
    ++depth_;
    if (options_.check_end_names) open_names_.push_back(name);
  }
  // Built in place, as in read_end_tag.
  return XmlEvent{.kind = empty ? XmlEventKind::Empty : XmlEventKind::Start,
                  .name = name,
                  .value = {},
                  .attr_region = attr_region,
                  .offset = start};
}

XmlEvent XmlPullParser::read_delimited(XmlEventKind kind, size_t open_len, std::string_view close,
                                       const char* what) {
  const size_t start = pos_;
  size_t end = in_.find(close, pos_ + open_len);
  if (end == std::string_view::npos) {
    return fail(start, "XML error at byte " + std::to_string(start) + ": unclosed " + what);
  }
  XmlEvent ev;
  ev.kind = kind;
  ev.offset = start;
  ev.value = in_.substr(pos_ + open_len, end - pos_ - open_len);
  pos_ = end + close.size();
  return ev;
}

XmlEvent XmlPullParser::read_bang() {
  if (starts_with_at(in_, pos_, "<!--")) {
    return read_delimited(XmlEventKind::Comment, 4, "-->", "comment");
  }
  if (starts_with_at(in_, pos_, "<![CDATA[")) {
    XmlEvent ev = read_delimited(XmlEventKind::CData, 9, "]]>", "CDATA section");
    if (ev.kind != XmlEventKind::CData || ev.value.find('\r') == std::string_view::npos) return ev;
    // Read again from the section's start, in pieces, up to its "]]>".
    pos_ = ev.offset + 9;
    return start_pieces(XmlEventKind::CData, pos_ + ev.value.size());
  }
  if (pos_ + 9 <= in_.size() && ascii_iequal(in_.substr(pos_ + 2, 7), "DOCTYPE")) {
    return read_doctype();
  }
  return fail(pos_, "XML error at byte " + std::to_string(pos_) + ": unknown markup after '<!'");
}

// The document type may hold an internal subset in brackets, whose
// declarations carry their own '>' and quoted literals.
XmlEvent XmlPullParser::read_doctype() {
  const size_t start = pos_;
  const size_t n = in_.size();
  size_t i = pos_ + 9;
  size_t brackets = 0;
  while (i < n) {
    char c = in_[i];
    if (c == '"' || c == '\'') {
      size_t close = find_byte(in_, c, i + 1, n);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (c == '[') ++brackets;
    if (c == ']' && brackets > 0) --brackets;
    if (c == '>' && brackets == 0) {
      XmlEvent ev;
      ev.kind = XmlEventKind::DocType;
      ev.offset = start;
      ev.value = in_.substr(start + 9, i - start - 9);
      pos_ = i + 1;
      return ev;
    }
    ++i;
  }
  return fail(start, "XML error at byte " + std::to_string(start) + ": unclosed DOCTYPE");
}

XmlEvent XmlPullParser::read_question() {
  XmlEvent ev = read_delimited(XmlEventKind::ProcessingInstruction, 2, "?>",
                               "processing instruction");
  if (ev.kind != XmlEventKind::ProcessingInstruction) return ev;
  std::string_view v = ev.value;
  if (v.starts_with("xml") && (v.size() == 3 || is_xml_space(v[3]))) {
    ev.kind = XmlEventKind::Declaration;
  }
  return ev;
}

// ---------------------------------------------------------------------------
// References

std::optional<char32_t> xml_reference_char(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "quot") return U'"';
  if (name == "apos") return U'\'';
  if (!name.starts_with('#')) return std::nullopt;
  std::optional<uint32_t> code;
  if (name.size() >= 2 && (name[1] == 'x' || name[1] == 'X')) {
    code = parse_u32(name.substr(2), 16);
  } else {
    code = parse_u32(name.substr(1), 10);
  }
  if (!code) return std::nullopt;
  if (*code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(*code);
}

void append_xml_line_ends(std::string& out, std::string_view raw) {
  size_t from = 0;
  for (size_t cr = raw.find('\r'); cr != std::string_view::npos; cr = raw.find('\r', from)) {
    out.append(raw.substr(from, cr - from));
    out.push_back('\n');
    from = cr + 1;
    if (from < raw.size() && raw[from] == '\n') ++from;
  }
  out.append(raw.substr(from));
}

bool xml_value_is_plain(std::string_view raw) {
  return raw.find('&') == std::string_view::npos && raw.find('\r') == std::string_view::npos;
}

std::optional<std::string> xml_unescape_strict(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::nullopt;
  size_t amp = raw.find('&');
  std::string out;
  if (amp == std::string_view::npos) {
    if (raw.find('\r') == std::string_view::npos) return std::string(raw);
    out.reserve(raw.size());
    append_xml_line_ends(out, raw);
    return out;
  }
  out.reserve(raw.size());
  size_t pos = 0;
  // Literal line ends are read before references: "&#13;" stays a CR.
  while (amp != std::string_view::npos) {
    append_xml_line_ends(out, raw.substr(pos, amp - pos));
    size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    std::optional<char32_t> c = xml_reference_char(raw.substr(amp + 1, semi - amp - 1));
    if (!c) return std::nullopt;
    append_utf8(out, *c);
    pos = semi + 1;
    amp = raw.find('&', pos);
  }
  append_xml_line_ends(out, raw.substr(pos));
  return out;
}

}  // namespace tessel
