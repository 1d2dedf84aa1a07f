// Request decoding over arbitrary bytes: never crashes, and every answer it
// produces encodes to one line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto decoded = tessel::decode_request(line);
  std::string encoded = decoded.ok() ? tessel::encode_response(tessel::cancelled_failure(decoded.value().request_id))
                                     : tessel::encode_response(decoded.error().to_response(""));
  if (encoded.find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
