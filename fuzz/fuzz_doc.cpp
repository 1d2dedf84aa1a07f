// The Word 97 extractor over compound files whose WordDocument and table
// streams are the fuzzer's bytes (the first two bytes say where the first
// stream ends), so every check past the container sees them.

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/doc/doc.hpp"
#include "support/ole_writer.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"

using namespace tessel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t split = std::min<size_t>(input.size(), data[0] | (data[1] << 8));
  const std::string word(input.substr(0, split));
  const std::string table(input.substr(split));
  test::OleWriter writer;
  writer.add_stream("/WordDocument", word);
  writer.add_stream("/0Table", table);
  writer.add_stream("/1Table", table);
  const std::string file = writer.finish();
  const std::optional<uint64_t> budgets[] = {std::nullopt, static_cast<uint64_t>(data[0] % 16)};
  for (const auto& budget : budgets) {
    const CancelFlag cancel(false);
    auto text = extract_doc(BufferedReader(test::file_with_bytes(file)), TextBudget{budget, std::nullopt}, cancel);
    if (!text) continue;
    // Units become UTF-8 with unpaired surrogates replaced.
    if (!is_valid_utf8(text.value())) __builtin_trap();
    if (budget && utf16_length(text.value()) > *budget) __builtin_trap();
  }
  return 0;
}
