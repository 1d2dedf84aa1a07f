// The ODT content walk and the manifest reader over arbitrary bytes: never
// crashes, and whatever text comes back is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "extract/odt/odt.hpp"
#include "utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto text = tessel::odt_content_text(bytes);
  if (text && !tessel::is_valid_utf8(text.value())) __builtin_trap();
  const tessel::ManifestInfo info = tessel::manifest_info(bytes);
  if (info.root_media_type && !tessel::is_valid_utf8(*info.root_media_type)) __builtin_trap();
  return 0;
}
