// The answer encoder against the one that escaped byte by byte after a
// separate UTF-8 check (the test kit keeps it): every line is the same, byte
// for byte, whatever the text, the tokens and the request id hold, and the
// portable scan escapes as the native one does. The input is cut at the
// first bytes 0xFE into the id, the text and the two token strings; its first
// byte says whether tokens go with the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json_escape.hpp"
#include "protocol.hpp"
#include "support/reference_encoder.hpp"

using namespace tessel;

namespace {

std::vector<std::string> fields(std::string_view input, size_t count) {
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    const size_t cut = input.find('\xFE');
    if (cut == std::string_view::npos) break;
    out.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  out.emplace_back(input);
  out.resize(count);
  return out;
}

std::string line_of(const std::string& id, Result<ResultJson, ProtocolError> result) {
  return encode_response(result ? success(id, std::move(result).value()) : result.error().to_response(id));
}

void same_escape_both_ways(std::string_view text) {
  const auto native = json_escaped_size(text);
  if (native != json_escaped_size_portable(text)) std::abort();
  if (!native) return;
  std::string a(*native, '\0');
  std::string b(*native, '\0');
  if (write_json_escaped(a.data(), text) != a.data() + a.size()) std::abort();
  if (write_json_escaped_portable(b.data(), text) != b.data() + b.size()) std::abort();
  if (a != b) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool with_tokens = data[0] & 1;
  const auto parts = fields(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 4);
  const std::string& id = parts[0];
  ExtractOk ok{parts[1], std::nullopt};
  if (with_tokens) ok.tokens = TokenizedStrings{parts[2], parts[3]};

  if (line_of(id, result_json(ExtractResult{ok})) != test::reference_extract_ok_line(id, ok)) std::abort();
  const TokenizedStrings tokens{parts[2], parts[3]};
  if (line_of(id, result_json(tokens)) != test::reference_tokens_line(id, tokens)) std::abort();
  if (encode_response(failure(id, parts[2], parts[1])) != test::reference_failure_line(id, parts[2], parts[1])) {
    std::abort();
  }
  for (const std::string& part : parts) same_escape_both_ways(part);
  return 0;
}
