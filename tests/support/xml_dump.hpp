#pragma once
// Parsed XML trees as text, for comparing trees in tests and fuzz targets:
// name{key=value;...}(children), text runs in double quotes.

#include <string>
#include <string_view>

#include "extract/common/xml_util.hpp"

namespace tessel::test {

// Appends one element and everything under it. Iterative, so a fuzzer's
// deeply nested tree never reaches the call stack.
void dump_element(const XmlElement& element, std::string& out);

// The top-level elements of a parse, separated by spaces, or
// "error: {message}" when a strict parse refuses the text.
std::string dump_xml(std::string_view xml, bool strict);

}  // namespace tessel::test
