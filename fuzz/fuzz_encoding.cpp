// Every legacy decoder on arbitrary bytes: the first byte picks the decoder.
// The text must be valid UTF-8, the streaming form must give the same code
// points, and blocks must advance through the whole input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/encoding.hpp"
#include "utf8.hpp"

namespace {

class Checker final : public tessel::CodePointSink {
 public:
  explicit Checker(size_t total) : total_(total) {}
  bool take(const tessel::CodePointBlock& block) override {
    if (block.bytes_done <= done_ || block.bytes_done > total_) __builtin_trap();
    done_ = block.bytes_done;
    for (char32_t cp : block.code_points) {
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) __builtin_trap();
      tessel::append_utf8(text, cp);
    }
    return true;
  }
  size_t done() const { return done_; }
  std::string text;

 private:
  size_t total_;
  size_t done_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr tessel::LegacyEncoding kAll[] = {
      tessel::LegacyEncoding::Utf16Le,  tessel::LegacyEncoding::Utf16Be, tessel::LegacyEncoding::Gb18030,
      tessel::LegacyEncoding::ShiftJis, tessel::LegacyEncoding::Big5,    tessel::LegacyEncoding::EucKr,
      tessel::LegacyEncoding::Windows1252};
  const auto encoding = kAll[data[0] % 7];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const tessel::DecodedText decoded = tessel::decode_legacy(encoding, bytes);
  if (!tessel::is_valid_utf8(decoded.text)) __builtin_trap();
  Checker checker(bytes.size());
  const bool malformed = tessel::decode_legacy_to(encoding, bytes, checker);
  if (checker.done() != bytes.size() || checker.text != decoded.text || malformed != decoded.malformed) __builtin_trap();
  return 0;
}
