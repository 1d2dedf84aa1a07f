// The forgiving tag reader: one forward scan with byte searches and a stack
// of open elements, each event handed to the sink as it is read.

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ascii.hpp"
#include "extract/epub/chapter.hpp"
#include "platform/xml_pull.hpp"
#include "utf8.hpp"

namespace tessel::epub {

namespace {

constexpr size_t npos = std::string_view::npos;

// HTML entities that chapters written as tag soup use, beyond the XML ones.
struct NamedEntity {
  std::string_view name;
  char32_t code_point;
};
constexpr NamedEntity kHtmlEntities[] = {
    {"nbsp", 0x00A0},  {"copy", 0x00A9},  {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013},
    {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D},
};

std::optional<char32_t> entity_char(std::string_view name) {
  if (std::optional<char32_t> c = xml_reference_char(name)) return c;
  for (const NamedEntity& entity : kHtmlEntities) {
    if (entity.name == name) return entity.code_point;
  }
  return std::nullopt;
}

// The text between two tags with its understood references replaced; any
// other '&' stays as it is.
std::string decode_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  // The ';' after the current '&', kept across unresolved ones so a long run
  // of '&' does not search the same stretch again for each.
  size_t semi = 0;
  for (size_t amp = text.find('&'); amp != npos; amp = text.find('&', pos)) {
    out.append(text.substr(pos, amp - pos));
    if (semi <= amp) semi = text.find(';', amp + 1);
    if (semi == npos) {
      pos = amp;
      break;
    }
    if (std::optional<char32_t> c = entity_char(text.substr(amp + 1, semi - amp - 1))) {
      append_utf8(out, *c);
      pos = semi + 1;
    } else {
      out.push_back('&');
      pos = amp + 1;
    }
  }
  out.append(text.substr(pos));
  return out;
}

// A tag name as the reader compares it: after its last ':', ASCII lower case.
std::string tag_name(std::string_view raw) {
  const size_t colon = raw.rfind(':');
  if (colon != npos) raw.remove_prefix(colon + 1);
  return ascii_lower(raw);
}

bool ends_tag_name(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>'; }

bool is_void_tag(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"br",   "hr",   "col",  "img",   "wbr",   "area",  "base",
                                               "link", "meta", "embed", "input", "param", "track", "source"};
  for (std::string_view v : kVoid) {
    if (name == v) return true;
  }
  return false;
}

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool is_cell(std::string_view name) { return name == "td" || name == "th"; }

// Whether opening `name` ends the open element `top`, as HTML leaves those
// end tags out.
bool implies_close(std::string_view name, std::string_view top) {
  if (name == "li" && top == "li") return true;
  if ((is_cell(name) || name == "tr") && is_cell(top)) return true;
  if (name == "tr" && top == "tr") return true;
  if (is_heading(name) && is_heading(top)) return true;
  return (is_block_tag(name) || is_heading(name)) && top == "p";
}

// The open elements, innermost last, as small numbers standing for their
// names, with a count of the open elements of each name: nesting of any
// depth costs 4 bytes a level, and an end tag learns whether its name is
// open without walking down the stack.
class OpenElements {
 public:
  bool empty() const { return stack_.empty(); }
  std::string_view top() const { return *names_[stack_.back()]; }
  bool is_open(const std::string& name) const {
    const auto found = ids_.find(name);
    return found != ids_.end() && open_counts_[found->second] != 0;
  }

  void push(std::string name) {
    auto [found, added] = ids_.try_emplace(std::move(name), static_cast<uint32_t>(names_.size()));
    if (added) {
      names_.push_back(&found->first);
      open_counts_.push_back(0);
    }
    // Grown by half, so a chapter of nothing but start tags holds little
    // more than its own size.
    if (stack_.size() == stack_.capacity()) stack_.reserve(stack_.capacity() + stack_.capacity() / 2 + 16);
    stack_.push_back(found->second);
    ++open_counts_[found->second];
  }
  void pop() {
    --open_counts_[stack_.back()];
    stack_.pop_back();
  }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<const std::string*> names_;  // by id: the keys of ids_
  std::vector<uint32_t> open_counts_;      // by id
  std::vector<uint32_t> stack_;            // ids, innermost last
};

class TagSoupReader {
 public:
  TagSoupReader(std::string_view text, MarkupSink& sink) : text_(within_offset_limit(text)), sink_(sink) {}

  void read() {
    while (pos_ < text_.size() && !sink_.done()) {
      if (!step()) break;
    }
    while (!open_.empty()) close_top();
  }

 private:
  // Reads one text run or one construct starting with '<'; false when
  // reading stops.
  bool step() {
    const size_t lt = text_.find('<', pos_);
    if (lt != pos_) {
      const size_t end = lt == npos ? text_.size() : lt;
      sink_.text(decode_text(text_.substr(pos_, end - pos_)));
      pos_ = end;
      return true;
    }
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("<!--")) {
      pos_ = after(text_.find("-->", pos_ + 4), 3);
      return true;
    }
    if (rest.starts_with("<![CDATA[")) {
      const size_t end = text_.find("]]>", pos_ + 9);
      sink_.text(text_.substr(pos_ + 9, (end == npos ? text_.size() : end) - (pos_ + 9)));
      pos_ = after(end, 3);
      return true;
    }
    if (rest.starts_with("<?") || rest.starts_with("<!")) {
      const size_t gt = text_.find('>', pos_ + 2);
      if (gt == npos) return false;
      pos_ = gt + 1;
      return true;
    }
    if (rest.starts_with("</")) {
      const size_t gt = text_.find('>', pos_ + 2);
      const size_t end = gt == npos ? text_.size() : gt;
      end_tag(tag_name(trim_unicode_whitespace(text_.substr(pos_ + 2, end - (pos_ + 2)))));
      pos_ = after(gt, 1);
      return true;
    }
    start_tag();
    return true;
  }

  size_t after(size_t found, size_t length) const { return found == npos ? text_.size() : found + length; }

  void start_tag() {
    size_t name_end = pos_ + 1;
    while (name_end < text_.size() && !ends_tag_name(text_[name_end])) ++name_end;
    if (name_end == pos_ + 1) {
      // Nothing usable after '<': it is text.
      sink_.text("<");
      pos_ += 1;
      return;
    }
    std::string name = tag_name(text_.substr(pos_ + 1, name_end - (pos_ + 1)));
    const size_t gt = tag_end(name_end);
    const bool self_closing = gt != npos && text_[gt - 1] == '/';
    pos_ = after(gt, 1);
    if ((name == "script" || name == "style") && !self_closing) {
      skip_raw_text(name);
      return;
    }
    if (self_closing || is_void_tag(name)) {
      sink_.leaf(name);
      return;
    }
    while (!open_.empty() && implies_close(name, open_.top())) close_top();
    sink_.open(name);
    open_.push(std::move(name));
  }

  // The first '>' from `from` on that is outside quotes.
  size_t tag_end(size_t from) const {
    const size_t gt = text_.find('>', from);
    const std::string_view inside = text_.substr(from, (gt == npos ? text_.size() : gt) - from);
    if (inside.find_first_of("\"'") == npos) return gt;
    char quote = 0;
    for (size_t i = from; i < text_.size(); ++i) {
      const char c = text_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      }
    }
    return npos;
  }

  // Skips a script or style element's content through its end tag.
  void skip_raw_text(std::string_view name) {
    for (size_t lt = text_.find('<', pos_); lt != npos; lt = text_.find('<', lt + 1)) {
      if (lt + 2 + name.size() > text_.size()) break;
      if (text_[lt + 1] != '/' || !ascii_iequal(text_.substr(lt + 2, name.size()), name)) continue;
      pos_ = after(text_.find('>', lt + 2 + name.size()), 1);
      return;
    }
    pos_ = text_.size();
  }

  // Closes down to the innermost open element of this name; nothing when
  // none is open.
  void end_tag(const std::string& name) {
    if (!open_.is_open(name)) return;
    for (;;) {
      const bool match = open_.top() == name;
      close_top();
      if (match) return;
    }
  }

  void close_top() {
    sink_.close(open_.top());
    open_.pop();
  }

  std::string_view text_;
  size_t pos_ = 0;
  MarkupSink& sink_;
  OpenElements open_;
};

}  // namespace

void read_tag_soup(std::string_view text, MarkupSink& sink) { TagSoupReader(text, sink).read(); }

}  // namespace tessel::epub
