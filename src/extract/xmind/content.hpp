#pragma once
// content.json of a mind map: parsed into a value tree and proved sound
// before the outline writer walks it.
//
//   auto tree = parse_content(bytes, &cancel);      // Result<ContentTree, std::string>
//   auto sheets = check_content_structure(tree.value().root(), &cancel);
//   QuoteAllowance allowance{bytes.size()};
//   for (const Value* sheet : sheets.value()) ... write_sheet(*sheet, allowance, lines) ...

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel.hpp"
#include "extract/xmind/value.hpp"
#include "result.hpp"

namespace tessel::xmind {

// No topic may sit deeper than this below its sheet's root topic (depth 0).
inline constexpr size_t kMaxTopicDepth = 256;

// The bytes as one JSON value: valid UTF-8, leading U+FEFF characters
// dropped, nothing but white space after the value. The error is a
// description of the problem and where it is (line and column, and what
// was expected there).
//
// The tree keeps only the members the outline reads (and every member of a
// "children" object, whose keys name topic groups); everything else is
// dropped while the tree is built, so styles, positions and the like cost
// no memory. A repeated key keeps its last value. Building keeps no call
// stack per level, so any nesting depth is accepted. The flag is looked at
// every few thousand values; once it is set the parse stops with an error.
//
// The document is read with simdjson. Whatever simdjson refuses (a fault in
// the JSON, or nesting past its depth limit) is read again by
// parse_content_reference, which words the message or, for deep nesting,
// builds the tree.
Result<ContentTree, std::string> parse_content(std::string_view bytes, const CancelFlag* cancel = nullptr);
// The same; bytes with room for simdjson's padding after them (their
// capacity) are parsed where they are instead of being copied first.
Result<ContentTree, std::string> parse_content(const std::string& bytes, const CancelFlag* cancel = nullptr);
// The same, taking the bytes: they are released (left empty) as soon as
// the parser no longer needs them, before the tree is built, so the bytes
// and the tree never take memory together.
Result<ContentTree, std::string> parse_content(std::string&& bytes, const CancelFlag* cancel = nullptr);

// The same parse through nlohmann-json's event reader: the same tree for
// every document, and the words of every error message. Slower; kept for
// the documents simdjson refuses and to test parse_content against.
Result<ContentTree, std::string> parse_content_reference(std::string_view bytes, const CancelFlag* cancel = nullptr);

// The sheets of the document, or the problem that makes it unreadable:
// shape of the sheet list, topics that are not objects, missing or repeated
// ids, malformed children and nesting beyond kMaxTopicDepth. Topics are
// walked with an explicit stack, so depth costs memory, not call depth.
// The walk stops (with a problem) once `cancel` is set.
Result<std::vector<const Value*>, std::string> check_content_structure(const Value& document,
                                                                       const CancelFlag* cancel = nullptr);

// Whether two keys are the same bytes. Keys are short and most differ in
// their first byte, so a loop over the bytes (unrolled for a constant key)
// beats a call to memcmp.
inline bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The member `key` of `value`, or null when `value` is no object or lacks it.
// Inline: the keys looked up are constants, and objects are small.
inline const Value* member(const Value& value, std::string_view key) {
  for (const Member& item : value.members()) {
    if (same_key(item.key, key)) return &item.value;
  }
  return nullptr;
}
inline const Value* member(const Value* value, std::string_view key) {
  return value == nullptr ? nullptr : member(*value, key);
}

// The text of `value` when it is a string.
inline std::optional<std::string_view> string_of(const Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->text();
}

// A topic's id when it is a non-empty string.
inline std::optional<std::string_view> topic_id(const Value& topic) {
  const std::optional<std::string_view> id = string_of(member(topic, "id"));
  if (!id || id->empty()) return std::nullopt;
  return id;
}

}  // namespace tessel::xmind
