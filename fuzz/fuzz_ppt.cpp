// The PowerPoint 97 extractor over compound files whose "PowerPoint
// Document" stream is the fuzzer's bytes after the first four, which give the
// offset of the newest edit that the "Current User" stream names.

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/ppt/ppt.hpp"
#include "support/ole_writer.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"

using namespace tessel;

namespace {

std::string current_user(uint32_t edit_offset) {
  std::string atom("\x00\x00\xf6\x0f\x14\x00\x00\x00", 8);
  atom += std::string("\x14\x00\x00\x00\x5f\xc0\x91\xe3", 8);
  for (int i = 0; i < 4; ++i) atom += static_cast<char>((edit_offset >> (8 * i)) & 0xFF);
  atom += std::string("\x05\x00\xf4\x03\x03\x00\x00\x00", 8);
  return atom + "fuzz";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1 << 20)) return 0;
  const uint32_t edit_offset = data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t{data[3]} << 24);
  test::OleWriter writer;
  writer.add_stream("/Current User", current_user(edit_offset));
  writer.add_stream("/PowerPoint Document", std::string(reinterpret_cast<const char*>(data) + 4, size - 4));
  const std::string file = writer.finish();
  const std::optional<uint64_t> budgets[] = {std::nullopt, static_cast<uint64_t>(data[0] % 64)};
  for (const auto& budget : budgets) {
    const CancelFlag cancel(false);
    auto text = extract_ppt(BufferedReader(test::file_with_bytes(file)), TextBudget{budget, std::nullopt}, cancel);
    if (!text) continue;
    if (!is_valid_utf8(text.value())) __builtin_trap();
    if (budget && utf16_length(text.value()) > *budget) __builtin_trap();
  }
  return 0;
}
