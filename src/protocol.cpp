#include "protocol.hpp"

#include <array>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>

#include "cancel.hpp"
#include "json_escape.hpp"
#include "platform/huge_pages.hpp"
#include "utf8.hpp"

namespace tessel {
namespace {

using Json = nlohmann::json;

// ---- Reading a request line ------------------------------------------------

// The value a top-level key held, reduced to what decoding looks at.
struct NullValue {};
struct OtherValue {  // an object, or an array that is not all strings
  std::string_view type_name;
};
struct FloatValue {};
struct NegativeValue {};
using Value = std::variant<NullValue, bool, uint64_t, NegativeValue, FloatValue, std::string,
                           std::vector<std::string>, OtherValue>;

// Every key the request records name; only these are kept, counted and checked.
constexpr std::array<std::string_view, 15> kKnownKeys = {
    "version", "requestId", "command",  "path",    "ext",      "maxChars",        "maxBodyChars", "tokenize",
    "redactNamespaces", "maxBytes", "root", "maxDepth", "maxFiles", "text", "targetRequestId",
};

// The key's place in kKnownKeys, or kKnownKeys.size() for any other key.
size_t known_key_index(std::string_view key) {
  for (size_t i = 0; i < kKnownKeys.size(); ++i) {
    if (kKnownKeys[i] == key) return i;
  }
  return kKnownKeys.size();
}

// Keeps the known top-level members of the line's object, how often each
// occurred, and what the root value was. Nested values are only walked: the
// parser itself is iterative, and nothing here recurses, so deep nesting
// costs no stack.
class TopLevelReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar(NullValue{}, "null"); }
  bool boolean(bool value) { return scalar(value, "a boolean"); }
  bool number_integer(number_integer_t value) {
    if (value >= 0) return scalar(static_cast<uint64_t>(value), "a number");
    return scalar(NegativeValue{}, "a number");
  }
  bool number_unsigned(number_unsigned_t value) { return scalar(uint64_t{value}, "a number"); }
  bool number_float(number_float_t, const string_t&) { return scalar(FloatValue{}, "a number"); }
  bool string(string_t& value) {
    if (depth_ == 2 && collecting_) {
      strings_.push_back(std::move(value));
      return true;
    }
    return scalar(std::move(value), "a string");
  }
  bool binary(binary_t&) { return scalar(OtherValue{"binary data"}, "binary data"); }

  bool start_object(std::size_t) {
    open_container("an object");
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 1 && key_known_) {
      collecting_ = true;
      all_strings_ = true;
      strings_.clear();
    }
    open_container("an array");
    return true;
  }
  bool end_array() {
    --depth_;
    if (depth_ == 1 && collecting_) {
      collecting_ = false;
      if (all_strings_) {
        store(std::move(strings_));
      } else {
        store(OtherValue{"an array"});
      }
      strings_.clear();
    }
    return true;
  }
  bool key(string_t& name) {
    if (depth_ != 1) return true;
    current_key_ = known_key_index(name);
    key_known_ = current_key_ < kKnownKeys.size();
    if (key_known_) ++counts_[current_key_];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    error_ = strip_exception_tag(error.what());
    return false;
  }

  const std::string& error() const { return error_; }
  std::string_view root_type() const { return root_type_; }
  // The last value of a known key, if it occurred.
  const Value* member(std::string_view name) const {
    const size_t index = known_key_index(name);
    if (index >= kKnownKeys.size() || !members_[index]) return nullptr;
    return &*members_[index];
  }
  int count(std::string_view name) const {
    const size_t index = known_key_index(name);
    return index < kKnownKeys.size() ? counts_[index] : 0;
  }

 private:
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ...".
  static std::string strip_exception_tag(std::string_view text) {
    if (!text.empty() && text.front() == '[') {
      auto end = text.find("] ");
      if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
  }

  template <class V>
  bool scalar(V&& value, std::string_view type_name) {
    if (depth_ == 0) root_type_ = type_name;
    if (depth_ == 1) store(std::forward<V>(value));
    if (depth_ == 2 && collecting_) all_strings_ = false;
    return true;
  }

  void open_container(std::string_view type_name) {
    if (depth_ == 0) root_type_ = type_name;
    if (depth_ == 1 && key_known_ && type_name == "an object") store(OtherValue{type_name});
    if (depth_ == 2 && collecting_) all_strings_ = false;
    ++depth_;
  }

  void store(Value value) {
    if (!key_known_) return;
    members_[current_key_] = std::move(value);
  }

  size_t depth_ = 0;
  std::string_view root_type_;
  size_t current_key_ = kKnownKeys.size();
  bool key_known_ = false;
  bool collecting_ = false;
  bool all_strings_ = true;
  std::vector<std::string> strings_;
  std::array<std::optional<Value>, kKnownKeys.size()> members_{};
  std::array<int, kKnownKeys.size()> counts_{};
  std::string error_;
};

ProtocolError invalid(std::string detail) { return {ProtocolError::Kind::InvalidRequest, std::move(detail)}; }

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The typed members of one decoded object. The first problem found is kept;
// later reads give empty values, so a decoder reads every field and then
// looks once.
class Members {
 public:
  explicit Members(const TopLevelReader& reader) : reader_(reader) {}

  const std::optional<ProtocolError>& error() const { return error_; }

  const Value* find(std::string_view key) const { return reader_.member(key); }

  void no_duplicates(std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
      if (reader_.count(key) > 1) note("duplicate key " + quoted(key));
    }
  }

  std::string required_string(std::string_view key) {
    const Value* value = find(key);
    if (!value) {
      note("missing key " + quoted(key));
      return std::string();
    }
    if (const auto* text = std::get_if<std::string>(value)) return *text;
    note("key " + quoted(key) + " must be a string");
    return std::string();
  }

  std::optional<uint64_t> optional_unsigned(std::string_view key) {
    const Value* value = find(key);
    if (!value || std::holds_alternative<NullValue>(*value)) return std::nullopt;
    if (const auto* number = std::get_if<uint64_t>(value)) return *number;
    note("key " + quoted(key) + " must be a non-negative integer or null");
    return std::nullopt;
  }

  bool optional_bool(std::string_view key) {
    const Value* value = find(key);
    if (!value) return false;
    if (const auto* flag = std::get_if<bool>(value)) return *flag;
    note("key " + quoted(key) + " must be true or false");
    return false;
  }

  std::vector<std::string> optional_strings(std::string_view key) {
    const Value* value = find(key);
    if (!value) return {};
    if (const auto* list = std::get_if<std::vector<std::string>>(value)) return *list;
    note("key " + quoted(key) + " must be an array of strings");
    return std::vector<std::string>{};
  }

  uint8_t version() {
    const Value* value = find("version");
    if (!value) {
      note("missing key \"version\"");
      return 0;
    }
    const auto* number = std::get_if<uint64_t>(value);
    if (!number || *number > 255) {
      note("key \"version\" must be an integer from 0 to 255");
      return 0;
    }
    return static_cast<uint8_t>(*number);
  }

  void note(std::string detail) {
    if (!error_) error_ = invalid(std::move(detail));
  }

 private:
  const TopLevelReader& reader_;
  std::optional<ProtocolError> error_;
};

Command decode_extract_file(Members& m) {
  m.no_duplicates({"path", "ext", "maxChars", "maxBodyChars", "tokenize", "redactNamespaces"});
  ExtractFile command;
  command.path = m.required_string("path");
  command.ext = m.required_string("ext");
  command.max_chars = m.optional_unsigned("maxChars");
  command.max_body_chars = m.optional_unsigned("maxBodyChars");
  command.tokenize = m.optional_bool("tokenize");
  command.redact_namespaces = m.optional_strings("redactNamespaces");
  return command;
}

Command decode_extract_thumbnail(Members& m) {
  m.no_duplicates({"path", "ext", "maxBytes"});
  ExtractThumbnail command;
  command.path = m.required_string("path");
  command.ext = m.required_string("ext");
  command.max_bytes = m.optional_unsigned("maxBytes");
  return command;
}

Command decode_scan_dir(Members& m) {
  m.no_duplicates({"root", "maxDepth", "maxFiles"});
  ScanDir command;
  command.root = m.required_string("root");
  command.max_depth = m.optional_unsigned("maxDepth");
  command.max_files = m.optional_unsigned("maxFiles");
  return command;
}

Command decode_tokenize_text(Members& m) {
  m.no_duplicates({"text"});
  return TokenizeText{m.required_string("text")};
}

Command decode_cancel(Members& m) {
  m.no_duplicates({"targetRequestId"});
  return Cancel{m.required_string("targetRequestId")};
}

// Every key besides the common ones is ignored.
Command decode_shutdown(Members&) { return Shutdown{}; }

struct CommandDecoder {
  std::string_view name;
  Command (*decode)(Members&);
};

// In the order of the Command alternatives.
constexpr std::array<CommandDecoder, 6> kCommands = {{
    {"extract_file", decode_extract_file},
    {"extract_thumbnail", decode_extract_thumbnail},
    {"scan_dir", decode_scan_dir},
    {"tokenize_text", decode_tokenize_text},
    {"cancel", decode_cancel},
    {"shutdown", decode_shutdown},
}};

std::string unknown_command_detail(std::string_view name) {
  std::string detail = "unknown command " + quoted(name) + "; expected one of ";
  for (size_t i = 0; i < kCommands.size(); ++i) {
    if (i > 0) detail += ", ";
    detail += quoted(kCommands[i].name);
  }
  return detail;
}

const CommandDecoder* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

Result<Request, ProtocolError> decode_members(const TopLevelReader& reader) {
  if (reader.root_type() != "an object") {
    return fail(invalid("expected a JSON object, found " + std::string(reader.root_type())));
  }
  Members m(reader);
  m.no_duplicates({"version", "requestId", "command"});
  Request request;
  request.version = m.version();
  request.request_id = m.required_string("requestId");
  std::string name = m.required_string("command");
  if (m.error()) return fail(*m.error());
  const CommandDecoder* decoder = find_command(name);
  if (!decoder) return fail(invalid(unknown_command_detail(name)));
  request.command = decoder->decode(m);
  if (m.error()) return fail(*m.error());
  return request;
}

// ---- The common request line, read without the JSON library ----------------

// Request lines as hosts write them: one flat object whose values are plain
// strings (no escapes, no controls), small non-negative integers, true,
// false, null or arrays of such strings. Such a line gives the reader the
// events the JSON library would give, in the same order, far faster; any
// other line (anything unusual, and every invalid one) is left to the JSON
// library, so its answers and messages stay the library's own.
class PlainLineReader {
 public:
  explicit PlainLineReader(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

  // False when the line is not of that kind; `reader` is then to be thrown away.
  bool read(TopLevelReader& reader) {
    skip_space();
    if (!take('{')) return false;
    reader.start_object(kUnknownSize);
    skip_space();
    if (!take('}')) {
      for (;;) {
        std::string key;
        if (!string(key)) return false;
        reader.key(key);
        skip_space();
        if (!take(':')) return false;
        skip_space();
        if (!value(reader)) return false;
        skip_space();
        if (take('}')) break;
        if (!take(',')) return false;
        skip_space();
      }
    }
    reader.end_object();
    skip_space();
    return p_ == end_;
  }

 private:
  static constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);
  // Nineteen digits always fit in 64 bits.
  static constexpr std::ptrdiff_t kMaxDigits = 19;

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // A string without escapes or controls; bytes above 0x7F only as UTF-8.
  bool string(std::string& out) {
    if (!take('"')) return false;
    const char* start = p_;
    bool ascii = true;
    while (p_ != end_ && *p_ != '"') {
      const auto byte = static_cast<unsigned char>(*p_);
      if (byte < 0x20 || byte == '\\') return false;
      ascii = ascii && byte < 0x80;
      ++p_;
    }
    if (p_ == end_) return false;
    const std::string_view text(start, static_cast<size_t>(p_ - start));
    if (!ascii && !is_valid_utf8(text)) return false;
    ++p_;
    out.assign(text);
    return true;
  }

  bool value(TopLevelReader& reader) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': {
        std::string text;
        return string(text) && reader.string(text);
      }
      case 't': return literal("true") && reader.boolean(true);
      case 'f': return literal("false") && reader.boolean(false);
      case 'n': return literal("null") && reader.null();
      case '[': return array(reader);
      default: return number(reader);
    }
  }

  // "0" or digits without a leading zero, followed by no fraction or exponent.
  bool number(TopLevelReader& reader) {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const std::ptrdiff_t digits = p_ - start;
    if (digits == 0 || digits > kMaxDigits || (digits > 1 && *start == '0')) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    uint64_t value = 0;
    for (const char* d = start; d != p_; ++d) value = value * 10 + static_cast<uint64_t>(*d - '0');
    return reader.number_unsigned(value);
  }

  bool array(TopLevelReader& reader) {
    ++p_;  // '['
    reader.start_array(kUnknownSize);
    skip_space();
    if (!take(']')) {
      for (;;) {
        std::string text;
        if (!string(text)) return false;
        reader.string(text);
        skip_space();
        if (take(']')) break;
        if (!take(',')) return false;
        skip_space();
      }
    }
    return reader.end_array();
  }

  const char* p_;
  const char* end_;
};

// ---- Writing JSON ----------------------------------------------------------

// A string inside a response line: never throws; text that is not UTF-8 is
// left to the JSON library, which writes U+FFFD for its invalid bytes.
void append_lenient(std::string& line, std::string_view text) {
  if (append_json_string(line, text)) return;
  line += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<ResultJson, ProtocolError> dump_result(const Json& object) {
  try {
    return ResultJson{object.dump()};
  } catch (const std::exception& error) {
    return fail(ProtocolError{ProtocolError::Kind::Serialize, error.what()});
  }
}

Json tokens_object(const TokenizedStrings& tokens) { return Json{{"bi", tokens.bi}, {"uni", tokens.uni}}; }

Json fallback_object(const Fallback& fallback) {
  return Json{{"fallbackReason", fallback_reason_name(fallback.reason)}, {"status", "fallback"}};
}

Json rejected_object(const Rejected& rejected) {
  return Json{{"message", rejected.message}, {"rejectCode", reject_code_name(rejected.code)}, {"status", "rejected"}};
}

// Room kept in front of a result for the head of its line ("version",
// "requestId", "ok"), so that the line is made in the result's own storage.
constexpr size_t kLineHeadRoom = 160;

// An extracted text may be as large as its document: it is escaped once,
// straight into storage of the exact size, instead of going through a JSON
// value that would hold another copy of it.
Result<ResultJson, ProtocolError> ok_result_json(const ExtractOk& ok);

struct ResultObject {
  Json operator()(const ExtractOk& ok) const {
    Json object{{"status", "ok"}, {"text", ok.text}};
    if (ok.tokens) object["tokens"] = tokens_object(*ok.tokens);
    return object;
  }
  Json operator()(const ThumbnailOk& ok) const {
    return Json{{"dataBase64", ok.data_base64}, {"entry", ok.entry}, {"mime", ok.mime}, {"status", "ok"}};
  }
  Json operator()(const ThumbnailNotFound&) const { return Json{{"status", "not_found"}}; }
  Json operator()(const Fallback& fallback) const { return fallback_object(fallback); }
  Json operator()(const Rejected& rejected) const { return rejected_object(rejected); }
};

Json scanned_file_object(const ScannedFile& file) {
  Json mtime = std::isfinite(file.mtime_ms) ? Json(file.mtime_ms) : Json(nullptr);
  return Json{{"mtimeMs", std::move(mtime)}, {"path", file.path}, {"sizeBytes", file.size_bytes}};
}

Result<ResultJson, ProtocolError> ok_result_json(const ExtractOk& ok) {
  // Each text is sized (and checked as UTF-8) once, then written once into
  // storage of the exact size.
  const std::optional<size_t> text = json_escaped_size(ok.text);
  std::optional<size_t> bi = 0;
  std::optional<size_t> uni = 0;
  if (ok.tokens) {
    bi = json_escaped_size(ok.tokens->bi);
    uni = json_escaped_size(ok.tokens->uni);
  }
  // Text that is not UTF-8 is refused by the JSON library with its own message.
  if (!text || !bi || !uni) return dump_result(ResultObject{}(ok));
  constexpr std::string_view kHead = R"({"status":"ok","text":")";
  constexpr std::string_view kTokens = R"(","tokens":{"bi":")";
  constexpr std::string_view kUni = R"(","uni":")";
  constexpr std::string_view kTokensEnd = R"("}})";
  constexpr std::string_view kTextEnd = R"("})";
  size_t size = kHead.size() + *text;
  size += ok.tokens ? kTokens.size() + *bi + kUni.size() + *uni + kTokensEnd.size() : kTextEnd.size();
  std::string out;
  out.reserve(kLineHeadRoom + size + 1);
  // A large line's first writes are most of its cost in small pages.
  advise_huge_pages(out.data(), out.capacity());
  out.resize(size);
  char* at = out.data();
  const auto put = [&at](std::string_view piece) { at = std::copy(piece.begin(), piece.end(), at); };
  put(kHead);
  at = write_json_escaped(at, ok.text);
  if (ok.tokens) {
    put(kTokens);
    at = write_json_escaped(at, ok.tokens->bi);
    put(kUni);
    at = write_json_escaped(at, ok.tokens->uni);
    put(kTokensEnd);
  } else {
    put(kTextEnd);
  }
  return ResultJson{std::move(out)};
}

}  // namespace

// ---- Public interface --------------------------------------------------------

Result<Request, ProtocolError> decode_request(std::string_view line) {
  // The JSON reader skips a byte order mark at the start; a line is one JSON
  // value and white space only, so the mark makes it invalid.
  if (line.starts_with("\xEF\xBB\xBF")) {
    return fail(invalid("parse error at line 1, column 1: byte order mark (U+FEFF) before the JSON value"));
  }
  {
    TopLevelReader reader;
    if (PlainLineReader(line).read(reader)) return decode_members(reader);
  }
  return decode_request_with_json_library(line);
}

Result<Request, ProtocolError> decode_request_with_json_library(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) {
    return fail(invalid("parse error at line 1, column 1: byte order mark (U+FEFF) before the JSON value"));
  }
  try {
    TopLevelReader reader;
    if (!Json::sax_parse(line, &reader)) return fail(invalid(reader.error()));
    return decode_members(reader);
  } catch (const std::exception& error) {
    return fail(invalid(error.what()));
  }
}

std::string ProtocolError::message() const {
  if (kind == Kind::Serialize) return detail;
  return "Invalid sidecar request: " + detail;
}

Response ProtocolError::to_response(std::string request_id) const {
  if (kind == Kind::Serialize) return failure(std::move(request_id), kSerializeError, message());
  return failure(std::move(request_id), kInvalidJson, message());
}

Response success(std::string request_id, ResultJson result) {
  return Response{1, std::move(request_id), std::move(result)};
}

Response failure(std::string request_id, std::string_view code, std::string message) {
  return Response{1, std::move(request_id), ErrorBody{std::string(code), std::move(message)}};
}

Response invalid_json_failure(std::string_view detail) {
  return failure("", kInvalidJson, "Invalid sidecar request: " + std::string(detail));
}

Response unsupported_version_failure(std::string request_id) {
  return failure(std::move(request_id), kUnsupportedVersion, "Unsupported sidecar protocol version.");
}

Response cancelled_failure(std::string request_id) {
  return failure(std::move(request_id), kCancelled, std::string(kCancelledMessage));
}

std::string encode_response(Response response) {
  // Written by hand rather than through a JSON object: the order of these
  // keys is fixed, and the result is already compact JSON.
  std::string line = "{\"version\":" + std::to_string(response.version);
  line += ",\"requestId\":";
  append_lenient(line, response.request_id);
  if (auto* result = std::get_if<ResultJson>(&response.body)) {
    line += ",\"ok\":true,\"result\":";
    // The head goes in front of the result in the result's storage, which
    // keeps room for it: a large text is never held twice here.
    std::string whole = std::move(result->text);
    whole.insert(0, line);
    whole += '}';
    return whole;
  }
  const auto& error = std::get<ErrorBody>(response.body);
  line += ",\"ok\":false,\"error\":{\"code\":";
  append_lenient(line, error.code);
  line += ",\"message\":";
  append_lenient(line, error.message);
  line += "}}";
  return line;
}

std::string_view reject_code_name(RejectCode code) {
  switch (code) {
    case RejectCode::ZipRejected: return "zip_rejected";
    case RejectCode::ContentMismatch: return "content_mismatch";
    case RejectCode::PasswordProtected: return "password_protected";
    case RejectCode::Corrupt: return "corrupt";
    case RejectCode::UnsupportedEncoding: return "unsupported_encoding";
    case RejectCode::IoError: return "io_error";
  }
  return "corrupt";
}

std::string_view fallback_reason_name(FallbackReason reason) {
  switch (reason) {
    case FallbackReason::RedactionPresent: return "redaction_present";
    case FallbackReason::UnsupportedFormat: return "unsupported_format";
  }
  return "unsupported_format";
}

Result<ResultJson, ProtocolError> result_json(const ExtractResult& result) {
  if (const auto* ok = std::get_if<ExtractOk>(&result)) return ok_result_json(*ok);
  return dump_result(std::visit(ResultObject{}, result));
}

Result<ResultJson, ProtocolError> result_json(const ThumbnailResult& result) {
  return dump_result(std::visit(ResultObject{}, result));
}

Result<ResultJson, ProtocolError> result_json(const ScanDirResult& result) {
  Json files = Json::array();
  for (const auto& file : result.files) files.push_back(scanned_file_object(file));
  return dump_result(Json{{"files", std::move(files)}, {"truncated", result.truncated}});
}

Result<ResultJson, ProtocolError> result_json(const TokenizedStrings& tokens) {
  std::string out = R"({"bi":)";
  if (!append_json_string(out, tokens.bi)) return dump_result(tokens_object(tokens));
  out += R"(,"uni":)";
  if (!append_json_string(out, tokens.uni)) return dump_result(tokens_object(tokens));
  out += '}';
  return ResultJson{std::move(out)};
}

ResultJson cancel_result_json(bool found) { return ResultJson{found ? "{\"cancelled\":true}" : "{\"cancelled\":false}"}; }

ResultJson shutdown_result_json() { return ResultJson{"{\"shutdown\":true}"}; }

}  // namespace tessel
