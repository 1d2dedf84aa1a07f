#pragma once
// Titles of a mind map come from users and may hold line breaks, brackets,
// list or heading starts, or the very words the outline uses as markers.
// These functions fold a title to one line and escape exactly what would
// otherwise change the outline's structure.

#include <cstddef>
#include <string>
#include <string_view>

#include "extract/xmind/content.hpp"

namespace tessel::xmind {

// The string split at every line terminator (LF, VT, FF, CR, U+0085, U+2028,
// U+2029), each piece trimmed of Unicode white space, the empty pieces
// dropped and the rest joined with one space. Empty for anything but a
// string (a null pointer included).
std::string one_line(const Value* value);
// The same text, as a view of the string itself where folding only trims
// its ends (ASCII without line terminators), else of `scratch`, which then
// holds it.
std::string_view one_line_view(const Value* value, std::string& scratch);

// Backslashes before "[", "\", "]", before "<" where it could open a tag or
// autolink, and before "," when `escape_commas` (label lists).
std::string escape_inline_impl(std::string_view text, bool escape_commas);
void append_inline_escaped(std::string& out, std::string_view text, bool escape_commas);

// The text escaped for use as a list item's content: inline escapes, then a
// backslash where the text would start an ordered or bullet list, a heading,
// a quote, a fence, a thematic break or one of the outline's own markers.
std::string escape_title(std::string_view text);
// Appends escape_title(text) to `out`.
void append_escaped_title(std::string& out, std::string_view text);

// Spaces and tabs aside, three or more of only "*", only "-" or only "_".
bool is_rule_line(std::string_view text);

// The length of a leading outline marker such as "(summary)" together with
// the spaces or tabs after it; 0 when the text starts with no marker or the
// marker runs straight into another character.
size_t kind_mark_length(std::string_view text);

}  // namespace tessel::xmind
