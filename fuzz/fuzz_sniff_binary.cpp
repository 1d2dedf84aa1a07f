// The first bytes of any file, and any extension the host may send.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/file_kind.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tessel::file_kind_name(tessel::sniff_binary(bytes.substr(0, 1024)));
  (void)tessel::normalize_ext(bytes);
  return 0;
}
