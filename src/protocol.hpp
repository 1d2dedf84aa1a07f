#pragma once
// The wire records of tessel-extractd: requests, responses and the result
// objects of each command.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "reject_code.hpp"
#include "result.hpp"

namespace tessel {

// ---- Requests -------------------------------------------------------------

struct ExtractFile {
  std::string path;
  std::string ext;
  std::optional<uint64_t> max_chars;
  std::optional<uint64_t> max_body_chars;
  bool tokenize = false;
  std::vector<std::string> redact_namespaces;
};

struct ExtractThumbnail {
  std::string path;
  std::string ext;
  std::optional<uint64_t> max_bytes;
};

struct ScanDir {
  std::string root;
  std::optional<uint64_t> max_depth;
  std::optional<uint64_t> max_files;
};

struct TokenizeText {
  std::string text;
};

struct Cancel {
  std::string target_request_id;
};

struct Shutdown {};

// Alternatives in the order of their command names.
using Command = std::variant<ExtractFile, ExtractThumbnail, ScanDir, TokenizeText, Cancel, Shutdown>;

struct Request {
  uint8_t version = 0;
  std::string request_id;
  Command command;
};

// ---- Result records -------------------------------------------------------

enum class FallbackReason { RedactionPresent, UnsupportedFormat };

struct TokenizedStrings {
  std::string bi;
  std::string uni;
};

struct ExtractOk {
  std::string text;
  std::optional<TokenizedStrings> tokens;  // only when tokens were asked for
};

struct Fallback {
  FallbackReason reason;
};

struct Rejected {
  RejectCode code;
  std::string message;  // written for end users
};

using ExtractResult = std::variant<ExtractOk, Fallback, Rejected>;

struct ThumbnailOk {
  std::string mime;
  std::string data_base64;
  std::string entry;
};

struct ThumbnailNotFound {};

using ThumbnailResult = std::variant<ThumbnailOk, ThumbnailNotFound, Fallback, Rejected>;

struct ScannedFile {
  double mtime_ms = 0;  // written as null when not finite
  std::string path;
  uint64_t size_bytes = 0;
};

struct ScanDirResult {
  std::vector<ScannedFile> files;
  bool truncated = false;
};

// ---- Responses ------------------------------------------------------------

// Error codes of error responses.
inline constexpr std::string_view kInvalidJson = "invalid_json";
inline constexpr std::string_view kStdinError = "stdin_error";
inline constexpr std::string_view kUnsupportedVersion = "unsupported_version";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kSerializeError = "serialize_error";
// A command that failed inside the program (an escaped exception, no worker
// thread); the host gets an answer instead of waiting forever.
inline constexpr std::string_view kInternalError = "internal_error";

struct ErrorBody {
  std::string code;
  std::string message;
};

// A result object already written as compact JSON, keys in ascending byte order.
struct ResultJson {
  std::string text;
};

struct Response {
  uint8_t version = 1;
  std::string request_id;
  std::variant<ResultJson, ErrorBody> body;  // "result" when ok, "error" otherwise

  bool ok() const { return body.index() == 0; }
};

Response success(std::string request_id, ResultJson result);
// Every error response is built here.
Response failure(std::string request_id, std::string_view code, std::string message);

Response invalid_json_failure(std::string_view detail);
Response unsupported_version_failure(std::string request_id);
Response cancelled_failure(std::string request_id);

// One response as a line of compact JSON, without the final newline. Never
// fails: text that is not UTF-8 is written with U+FFFD in its place. A
// success response handed over by value becomes its line in the result's own
// storage, so a large text is not copied once more.
std::string encode_response(Response response);

// ---- Errors of this module -------------------------------------------------

struct ProtocolError {
  enum class Kind {
    InvalidRequest,  // a request line broke a decoding rule
    Serialize,       // a result could not be written as JSON
  };
  Kind kind;
  std::string detail;  // the JSON reader's or writer's description

  // "Invalid sidecar request: {detail}", or the writer's text unchanged.
  std::string message() const;
  // The error response that reports this error.
  Response to_response(std::string request_id) const;
};

// ---- Decoding and result objects ------------------------------------------

// One input line (without its newline) to a request. Any "version" from 0 to
// 255 decodes; the caller judges it.
Result<Request, ProtocolError> decode_request(std::string_view line);
// The same into `request`, whose strings keep their storage where they can
// (a request record used again); on failure it holds some valid request.
Result<Unit, ProtocolError> decode_request_into(std::string_view line, Request& request);
// The same through the JSON library alone, without the reading of common
// lines that decode_request tries first: for tests that compare the two.
Result<Request, ProtocolError> decode_request_with_json_library(std::string_view line);

std::string_view reject_code_name(RejectCode code);
std::string_view fallback_reason_name(FallbackReason reason);

// Result objects as compact JSON; Serialize when a text is not valid UTF-8.
Result<ResultJson, ProtocolError> result_json(const ExtractResult& result);
Result<ResultJson, ProtocolError> result_json(const ThumbnailResult& result);
Result<ResultJson, ProtocolError> result_json(const ScanDirResult& result);
Result<ResultJson, ProtocolError> result_json(const TokenizedStrings& tokens);
// {"cancelled": found} and {"shutdown": true}.
ResultJson cancel_result_json(bool found);
ResultJson shutdown_result_json();

}  // namespace tessel
