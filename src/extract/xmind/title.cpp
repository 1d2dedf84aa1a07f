/*
 * Folds mind map titles to one line and escapes them for the outline. Folding has a short path for
 * ASCII, which needs no decoding, and a general path that walks the text as UTF-8. Escaping works
 * in two passes over the output: inline characters first, then a single check of how the escaped
 * text begins, which adds at most one more backslash. That check looks at the very first byte and
 * does not skip white space, so text should be folded before it is escaped.
 */
#include "extract/xmind/title.hpp"

#include <algorithm>
#include <array>

#include "ascii.hpp"
#include "utf8.hpp"

namespace tessel::xmind {

namespace {

// No marker is a prefix of another, so at most one can match a text. None holds a character that
// inline escaping changes, so they can still be recognised in escaped text.
constexpr std::array<std::string_view, 6> kMarkers = {"(summary)", "(callout)", "(floating)",
                                                      "(other)",   "(boundary)", "(relationship)"};

bool is_line_terminator(char32_t c) {
  return c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// Whether `text` is empty or continues with a space or tab at `pos`.
bool ends_or_blank_at(std::string_view text, size_t pos) {
  // The end test must come first, and `pos` may be at most text.size(), or the index would run
  // past the text.
  return pos == text.size() || is_space_or_tab(text[pos]);
}

void append_piece(std::string& out, std::string_view piece) {
  piece = trim_unicode_whitespace(piece);
  if (piece.empty()) return;
  if (!out.empty()) out.push_back(' ');
  out.append(piece);
}

// "<" opens markup only before a letter, "!", "/" or "?".
bool opens_markup(std::string_view text, size_t pos) {
  if (pos + 1 >= text.size()) return false;
  const char next = text[pos + 1];
  return is_ascii_alpha(next) || next == '!' || next == '/' || next == '?';
}

// The position of an ordered-list delimiter: 1 to 9 digits, then "." or ")"
// at the end or before a space or tab.
size_t ordered_list_delimiter(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && is_ascii_digit(text[digits])) ++digits;
  // The last test also guards the read of text[digits] below: "2024" alone is no list start.
  if (digits == 0 || digits > 9 || digits == text.size()) return std::string_view::npos;
  if (text[digits] != '.' && text[digits] != ')') return std::string_view::npos;
  return ends_or_blank_at(text, digits + 1) ? digits : std::string_view::npos;
}

bool starts_bullet(std::string_view text) {
  const char c = text.front();
  return (c == '*' || c == '+' || c == '-') && ends_or_blank_at(text, 1);
}

bool starts_heading(std::string_view text) {
  size_t signs = 0;
  while (signs < text.size() && text[signs] == '#') ++signs;
  return signs >= 1 && signs <= 6 && ends_or_blank_at(text, signs);
}

bool starts_fence(std::string_view text) { return text.starts_with("```") || text.starts_with("~~~"); }

// is_rule_line of "- " followed by `text`, without building that text.
bool is_rule_line_after_dash(std::string_view text) {
  // Starts at one for the dash of the list item itself. The text "--" gives three, since "- --"
  // would be a thematic break, although "--" alone is neither a bullet nor a rule.
  size_t dashes = 1;
  for (const char c : text) {
    if (is_space_or_tab(c)) continue;
    if (c != '-') return false;
    ++dashes;
  }
  return dashes >= 3;
}

bool starts_rule(std::string_view text) { return is_rule_line_after_dash(text) || is_rule_line(text); }

// `text` must not be empty, as the first character is read unchecked.
bool needs_leading_backslash(std::string_view text) {
  return starts_bullet(text) || starts_heading(text) || text.front() == '>' || starts_fence(text) ||
         starts_rule(text) || kind_mark_length(text) != 0;
}

// one_line for text of ASCII characters only, where the line terminators
// are LF, VT, FF and CR and the white space left in a piece is spaces and tabs.
std::string ascii_one_line(std::string_view text) {
  const auto ends_line = [](char c) { return c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  std::string out;
  while (!text.empty()) {
    const size_t end = static_cast<size_t>(std::find_if(text.begin(), text.end(), ends_line) - text.begin());
    const std::string_view piece = trim_ascii_space(text.substr(0, end));
    if (!piece.empty()) {
      if (!out.empty()) out.push_back(' ');
      out.append(piece);
    }
    // Steps over the terminator too; without one, `end` is already the size and the minimum keeps
    // the prefix within the text. CR LF leaves an empty piece between the two, which is dropped,
    // so "a\r\n b" becomes "a b".
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII without a line terminator: folding only trims its ends.
bool is_ascii_line(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '\n' && c != '\v' && c != '\f' && c != '\r';
  });
}

// Whether `escape_commas` or not, the characters escape_inline_impl may
// put a backslash before.
bool may_escape(char c) { return c == '[' || c == '\\' || c == ']' || c == ',' || c == '<'; }

}  // namespace

// The result points either into the value's own text or into `scratch`, so it must not be used
// after `scratch` changes.
std::string_view one_line_view(const Value* value, std::string& scratch) {
  if (value == nullptr || !value->is_string()) return {};
  const std::string_view text = value->text();
  if (is_ascii_line(text)) return trim_ascii_space(text);
  scratch = one_line(value);
  return scratch;
}

std::string one_line(const Value* value) {
  if (value == nullptr || !value->is_string()) return {};
  const std::string_view text = value->text();
  if (is_ascii(text)) return ascii_one_line(text);
  std::string out;
  size_t piece_start = 0;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8_step(text, pos);
    // A malformed sequence never ends a piece; its bytes stay in the current one.
    if (step.valid && is_line_terminator(step.code_point)) {
      append_piece(out, text.substr(piece_start, pos - piece_start));
      piece_start = pos + step.length;
    }
    pos += step.length;
  }
  append_piece(out, text.substr(piece_start));
  return out;
}

// `text` must not point into `out`, which may reallocate while it grows.
void append_inline_escaped(std::string& out, std::string_view text, bool escape_commas) {
  // Every character escaped here is ASCII, so a byte walk never splits a
  // multi-byte sequence; the runs between them are copied whole.
  size_t run = 0;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (!may_escape(c)) continue;
    const bool escaped = c == '[' || c == '\\' || c == ']' || (c == ',' && escape_commas) ||
                         (c == '<' && opens_markup(text, pos));
    if (!escaped) continue;
    out.append(text.substr(run, pos - run)).push_back('\\');
    // The escaped character opens the next run and is copied with it. For "a[b]" the appends are
    // "a\", "[b\" and "]", giving "a\[b\]".
    run = pos;
  }
  out.append(text.substr(run));
}

std::string escape_inline_impl(std::string_view text, bool escape_commas) {
  std::string out;
  out.reserve(text.size());
  append_inline_escaped(out, text, escape_commas);
  return out;
}

void append_escaped_title(std::string& out, std::string_view text) {
  const size_t start = out.size();
  append_inline_escaped(out, text, false);
  // This view points into `out` and is invalid after an insert, so each test is finished before
  // the one insert that follows it.
  const std::string_view escaped = std::string_view(out).substr(start);
  if (escaped.empty()) return;
  const size_t delimiter = ordered_list_delimiter(escaped);
  if (delimiter != std::string_view::npos) {
    // The backslash goes before the delimiter, because Markdown escapes only punctuation, not
    // digits: "12. x" becomes "12\. x".
    out.insert(start + delimiter, 1, '\\');
    return;
  }
  if (needs_leading_backslash(escaped)) out.insert(start, 1, '\\');
}

std::string escape_title(std::string_view text) {
  std::string escaped;
  append_escaped_title(escaped, text);
  return escaped;
}

bool is_rule_line(std::string_view text) {
  char kind = 0;
  size_t count = 0;
  for (const char c : text) {
    if (is_space_or_tab(c)) continue;
    if (c != '*' && c != '-' && c != '_') return false;
    // Mixed marks such as "*-*" make no rule; `kind` stays 0 until the first mark is seen.
    if (kind != 0 && c != kind) return false;
    kind = c;
    ++count;
  }
  return count >= 3;
}

size_t kind_mark_length(std::string_view text) {
  for (const std::string_view marker : kMarkers) {
    if (!text.starts_with(marker)) continue;
    size_t end = marker.size();
    if (end == text.size()) return end;
    // "(other)x" is ordinary text and gives 0, while "(other)  x" gives 9: seven for the marker
    // and two for the spaces.
    if (!is_space_or_tab(text[end])) return 0;
    while (end < text.size() && is_space_or_tab(text[end])) ++end;
    return end;
  }
  return 0;
}

}  // namespace tessel::xmind
