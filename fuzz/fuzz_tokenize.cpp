// Tokenizes arbitrary text and checks the shape of both token strings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tokenize.hpp"
#include "utf8.hpp"

namespace {

// Tokens joined by single spaces: no leading, trailing or doubled space.
bool well_joined(std::string_view s) {
  if (s.empty()) return true;
  if (s.front() == ' ' || s.back() == ' ') return false;
  return s.find("  ") == std::string_view::npos;
}

void check(const tessel::TokenizedStrings& t) {
  if (!tessel::is_valid_utf8(t.bi) || !tessel::is_valid_utf8(t.uni)) std::abort();
  if (!well_joined(t.bi) || !well_joined(t.uni)) std::abort();
  if (t.bi.empty() != t.uni.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  check(tessel::tokenize_text(tessel::utf8_lossy(raw)));
  // The raw bytes too: ill-formed input must still give well-formed tokens.
  const tessel::TokenizedStrings whole = tessel::tokenize_text(raw);
  check(whole);
  // Cuts every few bytes must not change a thing.
  const tessel::CancelFlag never{false};
  const auto cut = tessel::tokenize_text(raw, never, 5);
  if (!cut || cut->bi != whole.bi || cut->uni != whole.uni) std::abort();
  return 0;
}
