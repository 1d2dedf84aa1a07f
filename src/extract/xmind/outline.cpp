#include "extract/xmind/outline.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ascii.hpp"
#include "extract/xmind/title.hpp"
#include "utf8.hpp"

namespace tessel::xmind {

namespace {

struct Group {
  std::string_view key;
  std::optional<std::string_view> kind_marker;
};

// The known groups in outline order; every other list follows as "(other)".
constexpr std::array<Group, 4> kGroups = {{{"attached", std::nullopt},
                                           {"summary", "(summary)"},
                                           {"callout", "(callout)"},
                                           {"detached", "(floating)"}}};
constexpr std::string_view kOtherGroup = "(other)";

// The longest character reference name resolved by name ("quot", "apos", "nbsp").
constexpr size_t kLongestNamedReference = 4;

bool is_known_group(std::string_view key) {
  for (const Group& group : kGroups) {
    if (group.key == key) return true;
  }
  return false;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_iequal(text.substr(0, prefix.size()), prefix);
}

bool is_topic(const Value& value) { return value.is_object() && topic_id(value).has_value(); }

// Calls visit(kind_marker, child) for each topic of the group until it answers false.
template <class Visit>
bool visit_topics(const Value& group, std::optional<std::string_view> kind_marker, Visit& visit) {
  for (const Value& child : group.items()) {
    if (is_topic(child) && !visit(kind_marker, child)) return false;
  }
  return true;
}

// Calls visit(kind_marker, child) for each of the topic's children in
// outline order (see topics_below) until it answers false; nothing is
// gathered first, so a topic costs no list of its children.
template <class Visit>
void visit_topics_below(const Value& topic, Visit&& visit) {
  const Value* children = member(topic, "children");
  if (children == nullptr || !children->is_object()) return;
  for (const Group& group : kGroups) {
    const Value* list = member(*children, group.key);
    if (list != nullptr && !visit_topics(*list, group.kind_marker, visit)) return;
  }
  for (const auto& [key, list] : children->members()) {
    if (!is_known_group(key) && !visit_topics(list, kOtherGroup, visit)) return;
  }
}

// --- Sheet heading -------------------------------------------------------

// A run of "#" at the end of a heading would be read as its closing
// sequence when it stands alone or after a space or tab.
void protect_closing_signs(std::string& title) {
  size_t run = title.size();
  while (run > 0 && title[run - 1] == '#') --run;
  if (run == title.size()) return;
  if (run == 0 || title[run - 1] == ' ' || title[run - 1] == '\t') title.insert(run, 1, '\\');
}

void write_heading(const Value& sheet, OutputLines& out) {
  std::string title = escape_inline_impl(one_line(member(sheet, "title")), false);
  protect_closing_signs(title);
  std::string& line = out.new_line();
  line.push_back('#');
  if (!title.empty()) line.append(" ").append(title);
  out.new_line();
}

// --- Relationships -------------------------------------------------------

using TitleMap = std::unordered_map<std::string_view, std::string>;

// Folded titles of the root topic and of every topic below it.
TitleMap title_map(const Value& root) {
  TitleMap titles;
  std::vector<const Value*> stack{&root};
  while (!stack.empty()) {
    const Value* topic = stack.back();
    stack.pop_back();
    if (const auto id = string_of(member(*topic, "id"))) titles[*id] = one_line(member(*topic, "title"));
    visit_topics_below(*topic, [&](std::optional<std::string_view> /*kind_marker*/, const Value& child) {
      stack.push_back(&child);
      return true;
    });
  }
  return titles;
}

struct TitledRelationship {
  const Value* relationship;
  std::string title;  // folded, not empty
};

std::vector<TitledRelationship> titled_relationships(const Value& list) {
  std::vector<TitledRelationship> kept;
  for (const Value& relationship : list.items()) {
    if (!relationship.is_object()) continue;
    std::string title = one_line(member(relationship, "title"));
    if (!title.empty()) kept.push_back({&relationship, std::move(title)});
  }
  return kept;
}

// Each titled relationship, described with its end's title, under its start
// topic, or under the root topic when the start names no topic.
RelationshipLines relationship_lines(const Value& sheet, QuoteAllowance& allowance) {
  RelationshipLines lines;
  const Value* root = member(sheet, "rootTopic");
  const Value* list = member(sheet, "relationships");
  if (root == nullptr || !root->is_object() || list == nullptr || !list->is_array()) return lines;
  const std::vector<TitledRelationship> kept = titled_relationships(*list);
  if (kept.empty()) return lines;
  const TitleMap titles = title_map(*root);
  const std::optional<std::string_view> root_id = string_of(member(*root, "id"));
  for (const TitledRelationship& item : kept) {
    const std::optional<std::string_view> start = string_of(member(*item.relationship, "end1Id"));
    std::string key;
    if (start && titles.contains(*start)) {
      key = *start;
    } else if (root_id) {
      key = *root_id;
    }
    std::string description = item.title;
    if (const auto end = string_of(member(*item.relationship, "end2Id"))) {
      const auto found = titles.find(*end);
      if (found != titles.end() && !found->second.empty() && found->second.size() <= allowance.bytes_left) {
        allowance.bytes_left -= found->second.size();
        description.append(" -> ").append(found->second);
      }
    }
    lines[std::move(key)].push_back(escape_title(description));
  }
  return lines;
}

// --- Topic line ----------------------------------------------------------

void append_part(std::string& line, std::string_view part) {
  line.push_back(' ');
  line.append(part);
}

// " [a, b]": the labels that are not empty once folded, escaped.
void append_labels(std::string& line, const Value* labels) {
  if (labels == nullptr) return;
  bool any = false;
  std::string scratch;
  for (const Value& label : labels->items()) {
    const std::string_view text = one_line_view(&label, scratch);
    if (text.empty()) continue;
    line.append(any ? ", " : " [");
    append_inline_escaped(line, text, true);
    any = true;
  }
  if (any) line.push_back(']');
}

// Web and mail links only: topic links, attachments and files mean nothing
// outside the map.
bool is_web_or_mail_link(std::string_view href) {
  return starts_with_ignoring_ascii_case(href, "http://") || starts_with_ignoring_ascii_case(href, "https://") ||
         starts_with_ignoring_ascii_case(href, "mailto:");
}

void append_percent_escaped(std::string& out, std::string_view bytes) {
  char hex[4];
  for (const char byte : bytes) {
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned>(static_cast<unsigned char>(byte)));
    out.append(hex, 3);
  }
}

// The link in angle brackets, with white space and the brackets themselves
// percent-escaped so that the link cannot end early.
void append_link(std::string& line, std::string_view href) {
  line.append(" <");
  for (size_t pos = 0; pos < href.size();) {
    const Utf8Step step = decode_utf8_step(href, pos);
    const std::string_view bytes = href.substr(pos, step.length);
    const bool escaped = step.valid && (step.code_point == U'<' || step.code_point == U'>' ||
                                        is_unicode_white_space(step.code_point));
    if (escaped) {
      append_percent_escaped(line, bytes);
    } else {
      line.append(bytes);
    }
    pos += step.length;
  }
  line.push_back('>');
}

void write_topic_line(const Value& topic, size_t indent, std::optional<std::string_view> kind_marker,
                      OutputLines& out) {
  std::string& line = out.new_line();
  line.append(indent, ' ').push_back('-');
  if (kind_marker) append_part(line, *kind_marker);
  std::string scratch;
  const std::string_view title = one_line_view(member(topic, "title"), scratch);
  if (!title.empty()) {
    line.push_back(' ');
    append_escaped_title(line, title);
  }
  append_labels(line, member(topic, "labels"));
  const std::optional<std::string_view> href = string_of(member(topic, "href"));
  if (href && is_web_or_mail_link(*href)) append_link(line, *href);
}

// --- Notes ---------------------------------------------------------------

std::optional<std::string_view> note_content(const Value* notes, std::string_view kind) {
  return string_of(member(member(notes, kind), "content"));
}

std::optional<std::string> paragraphs_text(const Value* paragraphs) {
  if (paragraphs == nullptr || !paragraphs->is_array()) return std::nullopt;
  bool any_paragraph = false;
  std::string text;
  for (const Value& paragraph : paragraphs->items()) {
    if (!paragraph.is_object()) continue;
    any_paragraph = true;
    if (const Value* spans = member(paragraph, "spans")) text.append(spans_text(*spans));
    text.push_back('\n');
  }
  if (!any_paragraph) return std::nullopt;
  return text;
}

// A note's text: a plain note is read where it stands, the other forms
// are converted first.
struct NoteText {
  std::optional<std::string_view> plain;
  std::string converted;

  std::string_view text() const { return plain ? *plain : std::string_view(converted); }
};

// Plain text first, then the HTML form, then the paragraph form.
std::optional<NoteText> note_text(const Value& topic) {
  const Value* notes = member(topic, "notes");
  if (const auto plain = note_content(notes, "plain")) return NoteText{plain, {}};
  if (const auto html = note_content(notes, "realHTML")) return NoteText{std::nullopt, html_note_text(*html)};
  std::optional<std::string> paragraphs =
      paragraphs_text(member(member(member(notes, "html"), "content"), "paragraphs"));
  if (!paragraphs) return std::nullopt;
  return NoteText{std::nullopt, std::move(*paragraphs)};
}

// The position of the first CR or LF at or after `from`, or the text's size.
size_t line_end(std::string_view text, size_t from) {
  const auto found = std::find_if(text.begin() + static_cast<ptrdiff_t>(std::min(from, text.size())), text.end(),
                                  [](char c) { return c == '\r' || c == '\n'; });
  return static_cast<size_t>(found - text.begin());
}

// Where the note's lines end once the trailing blank ones are dropped: at
// the end of the line that holds its last character other than white
// space (0 when there is none).
size_t kept_note_end(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return 0;
  const size_t last = static_cast<size_t>(trimmed.data() - text.data()) + trimmed.size();
  return line_end(text, last);
}

// Notes are quoted, not escaped: inside a quote their text cannot end the
// item. Lines end at "\n", "\r\n" or "\r"; they are written as they are
// found, so a note of a million lines stops where the budget does.
void write_notes(const Value& topic, size_t continuation, OutputLines& out) {
  const std::optional<NoteText> note = note_text(topic);
  if (!note) return;
  const std::string_view text = note->text();
  const size_t end = kept_note_end(text);
  for (size_t start = 0; start < end && !out.done();) {
    const size_t stop = std::min(line_end(text, start), end);
    const std::string_view note_line = text.substr(start, stop - start);
    std::string& line = out.new_line();
    line.append(continuation, ' ').push_back('>');
    if (!note_line.empty()) line.append(" ").append(note_line);
    if (stop == end) break;
    start = stop + (text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n' ? 2 : 1);
  }
}

// --- Boundaries and relationships ---------------------------------------

void write_boundaries(const Value& topic, size_t continuation, OutputLines& out) {
  const Value* boundaries = member(topic, "boundaries");
  if (boundaries == nullptr) return;
  for (const Value& boundary : boundaries->items()) {
    if (out.done()) return;
    if (!boundary.is_object()) continue;
    const std::string title = escape_title(one_line(member(boundary, "title")));
    if (!title.empty()) out.new_line().append(continuation, ' ').append("- (boundary) ").append(title);
  }
}

void write_relationships(const Value& topic, size_t continuation, const RelationshipLines& relationships,
                         OutputLines& out) {
  if (relationships.empty()) return;
  const std::optional<std::string_view> id = string_of(member(topic, "id"));
  if (!id) return;
  const auto found = relationships.find(std::string(*id));
  if (found == relationships.end()) return;
  for (const std::string& description : found->second) {
    if (out.done()) return;
    out.new_line().append(continuation, ' ').append("- (relationship) ").append(description);
  }
}

// --- HTML notes ----------------------------------------------------------

bool is_line_break_tag(std::string_view content) {
  if (!content.starts_with("br")) return false;
  const std::string_view rest = trim_leading_unicode_whitespace(content.substr(2));
  return rest.find_first_not_of('/') == std::string_view::npos;
}

// A closing block tag right after a line break supplies the line end itself.
bool block_closes_next(std::string_view after) {
  after = trim_leading_unicode_whitespace(after);
  return starts_with_ignoring_ascii_case(after, "</div") || starts_with_ignoring_ascii_case(after, "</p") ||
         starts_with_ignoring_ascii_case(after, "</li");
}

bool is_block_name(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kBlocks = {"p",  "li", "h1", "h2", "h3",
                                                               "h4", "h5", "h6", "tr", "div"};
  for (const std::string_view block : kBlocks) {
    if (block == name) return true;
  }
  return false;
}

// What one tag adds: a line feed for a line break or the end of a block.
void append_tag(std::string_view raw_content, std::string_view after, std::string& out) {
  const std::string content = ascii_lower(trim_unicode_whitespace(raw_content));
  if (is_line_break_tag(content)) {
    if (!block_closes_next(after)) out.push_back('\n');
    return;
  }
  const size_t name_start = content.find_first_not_of('/');
  if (name_start == 0 || name_start == std::string::npos) return;
  if (is_block_name(trim_unicode_whitespace(std::string_view(content).substr(name_start)))) out.push_back('\n');
}

int digit_value(char c, bool hex) {
  if (hex) return hex_value(c);
  return is_ascii_digit(c) ? c - '0' : -1;
}

// "#65", "#x41", "#+65" and the like; the scan stops at the first character
// that cannot belong, and at values past the last code point.
std::optional<char32_t> numeric_reference(std::string_view name) {
  const bool hex = !name.empty() && (name.front() == 'x' || name.front() == 'X');
  if (hex) name.remove_prefix(1);
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char c : name) {
    const int digit = digit_value(c, hex);
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<char32_t> reference_value(std::string_view name) {
  if (name.starts_with('#')) return numeric_reference(name.substr(1));
  if (name.size() > kLongestNamedReference) return std::nullopt;
  const std::string lower = ascii_lower(name);
  if (lower == "lt") return U'<';
  if (lower == "gt") return U'>';
  if (lower == "amp") return U'&';
  if (lower == "nbsp") return U' ';
  if (lower == "quot") return U'"';
  if (lower == "apos") return U'\'';
  return std::nullopt;
}

// Text between tags, with character references resolved. A reference ends
// at the first ";" of the text; the search for it moves only forwards, so
// a run of "&" without references costs one pass.
void append_text(std::string_view text, std::string& out) {
  size_t semicolon = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      return;
    }
    out.append(text.substr(pos, amp - pos));
    if (semicolon <= amp) semicolon = text.find(';', amp + 1);
    if (semicolon == std::string_view::npos) {
      out.append(text.substr(amp));
      return;
    }
    const std::optional<char32_t> value = reference_value(text.substr(amp + 1, semicolon - amp - 1));
    if (!value) {
      out.push_back('&');
      pos = amp + 1;
      continue;
    }
    append_utf8(out, *value);
    pos = semicolon + 1;
  }
}

}  // namespace

std::string html_note_text(std::string_view html) {
  std::string out;
  size_t pos = 0;
  while (pos < html.size()) {
    if (html[pos] == '<') {
      // A tag without its ">" hides the rest of the text.
      const size_t close = html.find('>', pos + 1);
      const size_t end = close == std::string_view::npos ? html.size() : close;
      const size_t after = close == std::string_view::npos ? html.size() : close + 1;
      append_tag(html.substr(pos + 1, end - pos - 1), html.substr(after), out);
      pos = after;
      continue;
    }
    const size_t next_tag = std::min(html.find('<', pos), html.size());
    append_text(html.substr(pos, next_tag - pos), out);
    pos = next_tag;
  }
  return out;
}

std::string spans_text(const Value& value) {
  // Nested spans are walked with a heap stack: a note's nesting is not
  // bounded by the structure check.
  struct OpenList {
    std::span<const Value> spans;
    size_t next;
  };
  std::string text;
  std::vector<OpenList> stack;
  if (value.is_array()) stack.push_back({value.items(), 0});
  while (!stack.empty()) {
    OpenList& top = stack.back();
    if (top.next == top.spans.size()) {
      stack.pop_back();
      continue;
    }
    const Value& span = top.spans[top.next++];
    if (!span.is_object()) continue;
    if (const auto piece = string_of(member(span, "text"))) {
      text.append(*piece);
      continue;
    }
    const Value* nested = member(span, "spans");
    if (nested != nullptr && nested->is_array()) stack.push_back({nested->items(), 0});
  }
  return text;
}

std::vector<ChildEntry> topics_below(const Value& topic) {
  std::vector<ChildEntry> entries;
  visit_topics_below(topic, [&](std::optional<std::string_view> kind_marker, const Value& child) {
    entries.push_back({kind_marker, &child});
    return true;
  });
  return entries;
}

void write_topic(const Value& topic, size_t depth, std::optional<std::string_view> kind_marker,
                 const RelationshipLines& relationships, OutputLines& lines) {
  if (lines.done()) return;
  // Widths in spaces: the topic's line, and the lines that continue its item.
  const size_t indent = 2 * depth;
  const size_t continuation = indent + 2;
  write_topic_line(topic, indent, kind_marker, lines);
  write_notes(topic, continuation, lines);
  bool stopped = false;
  visit_topics_below(topic, [&](std::optional<std::string_view> child_marker, const Value& child) {
    if (lines.done()) {
      stopped = true;
      return false;
    }
    write_topic(child, depth + 1, child_marker, relationships, lines);
    return true;
  });
  if (stopped) return;
  write_boundaries(topic, continuation, lines);
  write_relationships(topic, continuation, relationships, lines);
}

void write_sheet(const Value& sheet, QuoteAllowance& allowance, OutputLines& lines) {
  if (lines.done()) return;
  write_heading(sheet, lines);
  if (const Value* root = member(sheet, "rootTopic")) {
    write_topic(*root, 0, std::nullopt, relationship_lines(sheet, allowance), lines);
  }
}

std::string sheet_to_outline(const Value& sheet, QuoteAllowance& allowance) {
  OutputLines lines;
  write_sheet(sheet, allowance, lines);
  return std::move(lines).finish();
}

void OutputLines::count() {
  if (budget_ == nullptr || counted_ == text_.size()) return;
  const uint64_t left = budget_->bytes_left();
  if (text_.size() - counted_ > left) {
    // Cut before a continuation byte would be split from its lead.
    text_.resize(utf8_cut_back(text_, counted_ + static_cast<size_t>(left), counted_));
    cut_ = true;
  }
  const std::string_view added = std::string_view(text_).substr(counted_);
  budget_->count_text(added.size(), budget_->counts_units() ? utf16_length(added) : 0);
  counted_ = text_.size();
}

bool OutputLines::done() {
  if (budget_ == nullptr) return false;
  count();
  return cut_ || budget_->exhausted() || budget_->cancelled();
}

std::string OutputLines::finish() && {
  if (!done()) {
    text_.push_back('\n');
    count();
  }
  return std::move(text_);
}

}  // namespace tessel::xmind
