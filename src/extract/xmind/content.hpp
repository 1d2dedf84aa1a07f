#pragma once
// content.json of a mind map: parsed into a value tree and proved sound
// before the outline writer walks it.
//
//   auto document = parse_content(bytes);         // Result<Json, std::string>
//   auto sheets = check_content_structure(document.value());
//   QuoteAllowance allowance{bytes.size()};
//   for (const Json* sheet : sheets.value()) ... sheet_to_outline(*sheet, allowance) ...

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cancel.hpp"
#include "result.hpp"

namespace tessel::xmind {

// The value tree of content.json. Objects are flat lists of members, which
// parse_content puts in ascending byte order of their keys with each key
// once (a repeated key keeps its last value): a map's objects are small,
// and a list costs far less memory than a node per member.
using Json = nlohmann::ordered_json;

// No topic may sit deeper than this below its sheet's root topic (depth 0).
inline constexpr size_t kMaxTopicDepth = 256;

// The bytes as one JSON value: valid UTF-8, leading U+FEFF characters
// dropped, nothing but white space after the value. The error is a
// description of the problem and where it is.
//
// The tree keeps only the members the outline reads (and every member of a
// "children" object, whose keys name topic groups); everything else is
// dropped while parsing, so styles, positions and the like cost no memory.
// Parsing keeps no call stack per level, so any nesting depth is accepted.
// Parsing stops (with an error) once `cancel` is set.
Result<Json, std::string> parse_content(std::string_view bytes, const CancelFlag* cancel = nullptr);

// The sheets of the document, or the problem that makes it unreadable:
// shape of the sheet list, topics that are not objects, missing or repeated
// ids, malformed children and nesting beyond kMaxTopicDepth. Topics are
// walked with an explicit stack, so depth costs memory, not call depth.
// The walk stops (with a problem) once `cancel` is set.
Result<std::vector<const Json*>, std::string> check_content_structure(const Json& document,
                                                                      const CancelFlag* cancel = nullptr);

// The member `key` of `value`, or null when `value` is no object or lacks it.
const Json* member(const Json& value, std::string_view key);
const Json* member(const Json* value, std::string_view key);

// A topic's id when it is a non-empty string, else null.
const std::string* topic_id(const Json& topic);

}  // namespace tessel::xmind
