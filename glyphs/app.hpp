#pragma once
// One run of tessel-glyphs, apart from the process's standard handles.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "glyphs_error.hpp"
#include "result.hpp"

namespace tessel::glyphs {

// Standard input beyond this is refused as an image we do not decode.
inline constexpr std::size_t kMaxInputBytes = 256u << 20;

struct RunOutcome {
  int status = 0;
  std::string out;  // the document on success, empty otherwise
  std::string err;  // empty on success, one finished line otherwise
};

// args are the command-line arguments after the program name.
RunOutcome run_glyphs(const std::vector<std::string>& args, std::span<const std::uint8_t> image);

// Every byte of the descriptor up to its end; a decode failure when there are
// more than `limit` bytes or reading fails.
Result<std::vector<std::uint8_t>, GlyphsError> read_all(int fd, std::size_t limit);

}  // namespace tessel::glyphs
