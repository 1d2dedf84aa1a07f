#pragma once
// The streaming walk over content.xml (internal to the ODT extractor).

#include <optional>
#include <string>
#include <string_view>

namespace tessel {

// The text of the document body; nothing when the part holds no office:text.
std::optional<std::string> walk_odt_content(std::string_view content);

// True for elements whose whole content is ignored (canonical names).
bool is_skipped_odt(std::string_view name);

// Every run of tabs and line feeds becomes one space.
std::string collapse_tabs_newlines(std::string_view text);

}  // namespace tessel
