// Request decoding over arbitrary bytes: never crashes, every answer it
// produces encodes to one line, the quick reading of common lines decodes
// exactly as the JSON library alone does (the same request, or the same
// description of what is wrong), and so does decoding into a request record
// that held another request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol.hpp"

namespace {

using namespace tessel;

std::string optional_number(const std::optional<uint64_t>& n) { return n ? std::to_string(*n) : "-"; }

struct Describe {
  std::string operator()(const ExtractFile& c) const {
    std::string d = "extract|" + c.path + "|" + c.ext + "|" + optional_number(c.max_chars) + "|" +
                    optional_number(c.max_body_chars) + "|" + (c.tokenize ? "t" : "f");
    for (const auto& ns : c.redact_namespaces) d += "|" + ns;
    return d;
  }
  std::string operator()(const ExtractThumbnail& c) const {
    return "thumb|" + c.path + "|" + c.ext + "|" + optional_number(c.max_bytes);
  }
  std::string operator()(const ScanDir& c) const {
    return "scan|" + c.root + "|" + optional_number(c.max_depth) + "|" + optional_number(c.max_files);
  }
  std::string operator()(const TokenizeText& c) const { return "tokenize|" + c.text; }
  std::string operator()(const Cancel& c) const { return "cancel|" + c.target_request_id; }
  std::string operator()(const Shutdown&) const { return "shutdown"; }
};

std::string describe(const Request& q) {
  return std::to_string(q.version) + "|" + q.request_id + "|" + std::visit(Describe{}, q.command);
}

std::string describe(const ProtocolError& error) { return "error|" + error.detail; }

std::string describe(const Result<Request, ProtocolError>& r) {
  return r.ok() ? describe(r.value()) : describe(r.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto decoded = tessel::decode_request(line);
  if (describe(decoded) != describe(tessel::decode_request_with_json_library(line))) __builtin_trap();
  // A request record used again (here: still holding the last input's
  // request) decodes the same as a new one.
  static tessel::Request reused;
  auto into = tessel::decode_request_into(line, reused);
  const std::string again = into.ok() ? describe(reused) : describe(into.error());
  if (again != describe(decoded)) __builtin_trap();
  std::string encoded = decoded.ok() ? tessel::encode_response(tessel::cancelled_failure(decoded.value().request_id))
                                     : tessel::encode_response(decoded.error().to_response(""));
  if (encoded.find('\n') != std::string::npos) __builtin_trap();
  return 0;
}
