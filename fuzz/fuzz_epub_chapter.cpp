// One EPUB chapter from its raw bytes: decoding by byte order mark, the
// strict XML reading with its fall-back to the tag reader, and the text
// collection. Whatever the bytes, the text comes out as valid UTF-8.

#include <cstdint>
#include <string>

#include "extract/epub/chapter.hpp"
#include "utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessel::epub;
  DecodedEntry entry = decode_entry_text(std::string(reinterpret_cast<const char*>(data), size));
  if (!tessel::is_valid_utf8(entry.text)) __builtin_trap();
  const std::string text = extract_chapter_text(entry.text);
  if (!tessel::is_valid_utf8(text)) __builtin_trap();
  return 0;
}
