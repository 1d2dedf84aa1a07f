#include "tokenize.hpp"

namespace tessel {

// Placeholder until the tokenizer lands.
TokenizedStrings tokenize_text(std::string_view) { return {}; }

}  // namespace tessel
