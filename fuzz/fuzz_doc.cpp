// The Word 97 extractor over compound files whose WordDocument and table
// streams are the fuzzer's bytes (the first two bytes say where the first
// stream ends), so every check past the container sees them. The text keeps
// to its bound on text per stream byte, and a budget only ever cuts it: the
// answer under "maxChars" or the request's cut is the whole text's cut.

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/doc/doc.hpp"
#include "support/hostile.hpp"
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
  const CancelFlag cancel(false);
  const auto extract = [&](TextBudget budget) {
    return extract_doc(BufferedReader(test::file_with_bytes(file)), budget, cancel);
  };
  auto full = extract(TextBudget{});
  if (!full) return 0;
  const std::string& text = full.value();
  // Units become UTF-8 with unpaired surrogates replaced.
  if (!is_valid_utf8(text)) __builtin_trap();
  if (!test::text_within_input_bound(text.size(), word.size() + table.size())) __builtin_trap();
  const uint64_t units = data[0] % 64;
  auto cut = extract(TextBudget{units, std::nullopt});
  if (!cut || cut.value() != truncate_utf16_units(text, units)) __builtin_trap();
  auto stopped = extract(TextBudget{std::nullopt, units});
  if (!stopped || truncate_utf16_units(stopped.value(), units) != truncate_utf16_units(text, units)) __builtin_trap();
  return 0;
}
