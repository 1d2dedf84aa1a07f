#include "extract/epub/chapter.hpp"

#include <utility>
#include <vector>

#include "extract/common/xml_util.hpp"
#include "platform/encoding.hpp"
#include "utf8.hpp"

namespace tessel::epub {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The elements whose content is never text for the reader.
bool is_ignored_tag(std::string_view name) {
  static constexpr std::string_view kIgnored[] = {"rt",   "rp",       "svg",      "head", "math",
                                                  "style", "script", "template", "noscript"};
  for (std::string_view ignored : kIgnored) {
    if (name == ignored) return true;
  }
  return false;
}

// 1 to 6 for "h1" to "h6", else 0.
int heading_level(std::string_view name) {
  if (name.size() != 2 || name[0] != 'h' || name[1] < '1' || name[1] > '6') return 0;
  return name[1] - '0';
}

// Where the first code point that is not Unicode white space starts, from
// `pos` on; the size of `text` when there is none.
size_t first_non_white(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8_step(text, pos);
    if (!step.valid || !is_unicode_white_space(step.code_point)) return pos;
    pos += step.length;
  }
  return text.size();
}

bool has_non_white(std::string_view text) { return first_non_white(text, 0) < text.size(); }

// Lines of `text` without the spaces at their ends, joined again by "\n".
std::string trim_line_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos) out.append(line.substr(first, line.find_last_not_of(' ') - first + 1));
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

std::string_view strip_line_feeds(std::string_view text) {
  const size_t first = text.find_first_not_of('\n');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('\n') - first + 1);
}

// The open elements of a well-formed check, as the offsets of their names in
// the input: 4 bytes for each, whatever the name, grown by half so a chapter
// of nothing but start tags holds little more than its own size.
class OpenNames {
 public:
  explicit OpenNames(std::string_view input) : input_(input) {}

  void push(std::string_view name) {
    if (offsets_.size() == offsets_.capacity()) offsets_.reserve(offsets_.capacity() + offsets_.capacity() / 2 + 16);
    offsets_.push_back(static_cast<uint32_t>(name.data() - input_.data()));
  }
  bool empty() const { return offsets_.empty(); }
  // Whether `name` is the innermost open element's name; it is closed.
  bool pop_matching(std::string_view name) {
    const size_t start = offsets_.back();
    offsets_.pop_back();
    // A start tag's name runs to the first of these bytes.
    size_t end = start;
    while (end < input_.size() && std::string_view(" \t\n\r>/").find(input_[end]) == std::string_view::npos) ++end;
    return input_.substr(start, end - start) == name;
  }

 private:
  std::string_view input_;
  std::vector<uint32_t> offsets_;
};

// Hands a well-formed chapter's events to a sink.
struct XmlToSink {
  MarkupSink& sink;
  std::string piece;

  void on_start(const XmlEvent& ev) { sink.open(ev.local_name()); }
  void on_empty(const XmlEvent& ev) { sink.leaf(ev.local_name()); }
  void on_end(const XmlEvent& ev) { sink.close(ev.local_name()); }
  // Text outside the root element is not part of the chapter.
  void on_text(const XmlEvent& ev, size_t level) {
    if (level == 0) return;
    piece.clear();
    append_event_text(piece, ev);
    sink.text(piece);
  }
  bool done() const { return sink.done(); }
};

}  // namespace

// ---- Decoding ----

DecodedEntry decode_entry_text(std::string bytes) {
  const bool little = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  const bool big = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
  if (little || big) {
    // The mark is decoded with the rest, so the text starts with U+FEFF.
    DecodedText decoded = decode_legacy(little ? LegacyEncoding::Utf16Le : LegacyEncoding::Utf16Be, bytes);
    return {std::move(decoded.text), little ? "utf-16le" : "utf-16be", !decoded.malformed};
  }
  if (is_valid_utf8(bytes)) return {std::move(bytes), "utf-8", true};
  return {utf8_lossy(bytes), "utf-8", false};
}

std::string_view within_offset_limit(std::string_view text) {
  constexpr size_t kMaxOffset = UINT32_MAX;
  if (text.size() <= kMaxOffset) return text;
  return text.substr(0, utf8_cut_back(text, kMaxOffset));
}

std::string_view drop_leading_bom(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

// ---- Reading markup ----

bool is_well_formed_xml(std::string_view text) {
  text = within_offset_limit(text);
  XmlPullParser parser(text);
  OpenNames open(text);
  bool any_element = false;
  for (;;) {
    const XmlEvent ev = parser.next();
    switch (ev.kind) {
      case XmlEventKind::Start:
        open.push(ev.name);
        any_element = true;
        break;
      case XmlEventKind::Empty:
        any_element = true;
        break;
      case XmlEventKind::End:
        // The parser refuses an end tag with nothing open itself.
        if (open.empty() || !open.pop_matching(ev.name)) return false;
        break;
      case XmlEventKind::Eof:
        return any_element && open.empty();
      case XmlEventKind::Error:
        return false;
      default:
        break;
    }
  }
}

void read_xml_chapter(std::string_view text, MarkupSink& sink) {
  XmlToSink handler{sink, {}};
  scan_xml_events(text, handler);
}

// ---- Collecting ----

bool is_block_tag(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "p",       "dd",      "dl",      "dt",      "hr",      "li",      "ol",       "tr",         "ul",
      "div",     "nav",     "pre",     "form",    "main",    "aside",   "table",    "tbody",      "tfoot",
      "thead",   "dialog",  "figure",  "footer",  "header",  "hgroup",  "legend",   "address",    "article",
      "caption", "details", "section", "summary", "fieldset", "blockquote", "figcaption"};
  for (std::string_view block : kBlocks) {
    if (name == block) return true;
  }
  return false;
}

void TextCollector::add_text(std::string_view text) {
  if (pre_depth_ != 0) {
    current_.append(text);
    return;
  }
  // Each run of blanks becomes one space, written in one pass into room made
  // once. Each call collapses its own blanks, so two runs split by a comment
  // keep a blank each.
  const size_t start = current_.size();
  current_.resize(start + text.size());
  char* const first = current_.data();
  char* out = first + start;
  bool in_blank = false;
  for (const char c : text) {
    const bool blank = is_blank(c);
    if (!blank || !in_blank) *out++ = blank ? ' ' : c;
    in_blank = blank;
  }
  current_.resize(static_cast<size_t>(out - first));
}

// Remembers how far `current_` is known to be blank, so cells after a long
// run of white space do not look at it again.
bool TextCollector::current_has_content() {
  blank_prefix_ = first_non_white(current_, blank_prefix_);
  return blank_prefix_ < current_.size();
}

void TextCollector::flush(std::string_view prefix) {
  std::string lines = pre_depth_ == 0 ? trim_line_spaces(current_) : std::move(current_);
  current_.clear();
  blank_prefix_ = 0;
  const std::string_view block = strip_line_feeds(lines);
  if (!has_non_white(block)) return;
  const size_t separator = blocks_.count() == 0 ? 0 : 2;
  blocks_.push(prefix, block);
  block_bytes_ += separator + prefix.size() + block.size();
  if (stop_.units) block_units_ += separator + utf16_length(prefix) + utf16_length(block);
  full_ = block_bytes_ >= stop_.bytes || (stop_.units && block_units_ > *stop_.units);
}

// Blocks collected before a body opens may still be dropped for the body's,
// so only the body's own blocks can fill the collector; after the body
// nothing more is collected.
bool TextCollector::done() const {
  if (stop_.cancel != nullptr && is_cancelled(*stop_.cancel)) return true;
  switch (scope_) {
    case Scope::Document:
      return false;
    case Scope::Body:
      return full_;
    case Scope::AfterBody:
      return true;
  }
  return false;
}

// What an element does before its content.
void TextCollector::enter(std::string_view name) {
  if (name == "td" || name == "th") {
    if (current_has_content()) current_.push_back('\t');
  } else if (heading_level(name) != 0 || is_block_tag(name)) {
    flush("");
    if (name == "pre") ++pre_depth_;
  }
}

// What an element does after its content.
void TextCollector::leave(std::string_view name) {
  if (const int level = heading_level(name)) {
    flush(std::string(static_cast<size_t>(level), '#') + " ");
  } else if (is_block_tag(name)) {
    flush("");
    if (name == "pre") --pre_depth_;
  }
}

void TextCollector::restart() {
  blocks_ = TextWriter(std::nullopt, "\n\n");
  block_bytes_ = 0;
  block_units_ = 0;
  full_ = false;
  current_.clear();
  blank_prefix_ = 0;
  pre_depth_ = 0;
  skip_depth_ = 0;
}

// The first body in document order, wherever it sits (inside an ignored
// element too), is all that is read; the body element itself adds nothing.
bool TextCollector::body_admits_open(std::string_view name, bool is_leaf) {
  switch (scope_) {
    case Scope::Document:
      if (name != "body") return true;
      restart();
      scope_ = is_leaf ? Scope::AfterBody : Scope::Body;
      return false;
    case Scope::Body:
      if (!is_leaf) ++body_depth_;
      return true;
    case Scope::AfterBody:
      return false;
  }
  return false;
}

bool TextCollector::body_admits_close() {
  switch (scope_) {
    case Scope::Document:
      return true;
    case Scope::Body:
      if (body_depth_ == 0) {
        scope_ = Scope::AfterBody;
        return false;
      }
      --body_depth_;
      return true;
    case Scope::AfterBody:
      return false;
  }
  return false;
}

void TextCollector::open(std::string_view name) {
  if (!body_admits_open(name, false)) return;
  if (skip_depth_ != 0) {
    ++skip_depth_;
    return;
  }
  // A br's content is passed over like an ignored element's.
  if (is_ignored_tag(name) || name == "br") {
    if (name == "br") current_.push_back('\n');
    skip_depth_ = 1;
    return;
  }
  enter(name);
}

void TextCollector::close(std::string_view name) {
  if (!body_admits_close()) return;
  if (skip_depth_ != 0) {
    --skip_depth_;
    return;
  }
  leave(name);
}

void TextCollector::leaf(std::string_view name) {
  if (!body_admits_open(name, true) || skip_depth_ != 0 || is_ignored_tag(name)) return;
  if (name == "br") {
    current_.push_back('\n');
    return;
  }
  enter(name);
  leave(name);
}

void TextCollector::text(std::string_view text) {
  if (scope_ == Scope::AfterBody || skip_depth_ != 0) return;
  add_text(text);
}

std::string TextCollector::take_text() {
  flush("");
  return std::move(blocks_).take_text();
}

std::string extract_chapter_text(std::string_view text, const ChapterStop& stop) {
  text = within_offset_limit(drop_leading_bom(text));
  TextCollector collector(stop);
  if (is_well_formed_xml(text)) {
    read_xml_chapter(text, collector);
  } else {
    read_tag_soup(text, collector);
  }
  return collector.take_text();
}

}  // namespace tessel::epub
