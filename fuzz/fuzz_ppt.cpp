// The PowerPoint 97 extractor over compound files whose "PowerPoint
// Document" stream is the fuzzer's bytes after the first four, which give the
// offset of the newest edit that the "Current User" stream names. The text
// keeps to its bound on text per stream byte and to "maxChars", and the
// request's cut of an answer read under it is the whole text's cut.

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/ppt/ppt.hpp"
#include "support/hostile.hpp"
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
  const std::string user = current_user(edit_offset);
  const std::string document(reinterpret_cast<const char*>(data) + 4, size - 4);
  test::OleWriter writer;
  writer.add_stream("/Current User", user);
  writer.add_stream("/PowerPoint Document", document);
  const std::string file = writer.finish();
  const CancelFlag cancel(false);
  const auto extract = [&](TextBudget budget) {
    return extract_ppt(BufferedReader(test::file_with_bytes(file)), budget, cancel);
  };
  auto full = extract(TextBudget{});
  if (!full) return 0;
  const std::string& text = full.value();
  if (!is_valid_utf8(text)) __builtin_trap();
  if (!test::text_within_input_bound(text.size(), user.size() + document.size())) __builtin_trap();
  const uint64_t units = data[0] % 64;
  auto cut = extract(TextBudget{units, std::nullopt});
  if (!cut || utf16_length(cut.value()) > units) __builtin_trap();
  auto stopped = extract(TextBudget{std::nullopt, units});
  if (!stopped || truncate_utf16_units(stopped.value(), units) != truncate_utf16_units(text, units)) __builtin_trap();
  return 0;
}
