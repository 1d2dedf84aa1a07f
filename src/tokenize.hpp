#pragma once
// Search tokens for the host's full-text index.

#include <cstddef>
#include <optional>
#include <string_view>

#include "cancel.hpp"
#include "protocol.hpp"
#include "utf8.hpp"  // truncate_utf16_units

namespace tessel {

// The text is worked in pieces of this many bytes; no cut changes the result.
inline constexpr size_t kTokenizePieceBytes = size_t{1} << 16;

TokenizedStrings tokenize_text(std::string_view text);

// The same, looking at the flag between pieces: nothing once it is set.
// Runs of more than 30 combining marks are broken with U+034F (the
// Stream-Safe Text Format of UAX #15) before normalising, so the work stays
// linear in the text. `piece_bytes` is for tests that move the cuts.
std::optional<TokenizedStrings> tokenize_text(std::string_view text, const CancelFlag& cancel,
                                              size_t piece_bytes = kTokenizePieceBytes);

// Sets up the Unicode data the tokenizer uses. Called once at start-up,
// before threads tokenize, so that no two threads race in ICU's lazy set-up.
void prepare_tokenizer();

}  // namespace tessel
