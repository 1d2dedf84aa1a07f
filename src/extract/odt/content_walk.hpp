#pragma once
// The streaming walk over content.xml (internal to the ODT extractor).

#include <string>
#include <string_view>

#include "extract/common/read_budget.hpp"

namespace tessel::odt {

struct OdtWalk {
  enum class End {
    Text,       // `text` is the document body and its notes
    NoBody,     // the part holds no office:text
    Cancelled,  // the request was cancelled while the part was read
  };
  End end = End::Text;
  std::string text;
};

// The text of the document body and its notes. Reading stops once the text
// is past the budget's cut or at its byte bound; the text so far is the answer.
OdtWalk walk_odt_content(std::string_view content, ReadBudget& budget);

// True for elements whose whole content is ignored (canonical names).
bool is_skipped_odt(std::string_view name);

// Every run of tabs and line feeds becomes one space.
std::string collapse_tabs_newlines(std::string_view text);

}  // namespace tessel::odt
