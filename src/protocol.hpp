#pragma once
// The wire records of tessel-extractd: requests, responses and the result
// objects of each command.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

enum class RejectCode { ZipRejected, ContentMismatch, PasswordProtected, Corrupt, UnsupportedEncoding, IoError };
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

}  // namespace tessel
