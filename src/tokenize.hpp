#pragma once
// Search tokens for the host's full-text index.

#include <string_view>

#include "protocol.hpp"
#include "utf8.hpp"  // truncate_utf16_units

namespace tessel {

TokenizedStrings tokenize_text(std::string_view text);

}  // namespace tessel
