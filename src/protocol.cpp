#include "protocol.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <forward_list>
#include <span>
#include <nlohmann/json.hpp>

#include "cancel.hpp"
#include "json_escape.hpp"
#include "platform/huge_pages.hpp"
#include "utf8.hpp"

namespace tessel {
namespace {

using Json = nlohmann::json;

// ---- Reading a request line ------------------------------------------------

// The value a top-level key held, reduced to what decoding looks at. Texts
// are views: into the line itself where it is read without the JSON
// library, else into strings the reader keeps.
struct NullValue {};
struct OtherValue {  // an object, or an array that is not all strings
  std::string_view type_name;
};
struct FloatValue {};
struct NegativeValue {};
struct StringList {  // an array of strings: its items among the reader's list items
  size_t first = 0;
  size_t count = 0;
};
using Value = std::variant<NullValue, bool, uint64_t, NegativeValue, FloatValue, std::string_view, StringList,
                           OtherValue>;

// Every key the request records name; only these are kept, counted and checked.
constexpr std::array<std::string_view, 15> kKnownKeys = {
    "version", "requestId", "command",  "path",    "ext",      "maxChars",        "maxBodyChars", "tokenize",
    "redactNamespaces", "maxBytes", "root", "maxDepth", "maxFiles", "text", "targetRequestId",
};

constexpr size_t kLongestKnownKey = 16;
static_assert(kKnownKeys.size() <= 16 && std::all_of(kKnownKeys.begin(), kKnownKeys.end(), [](std::string_view key) {
  return !key.empty() && key.size() <= kLongestKnownKey;
}));

// For each length, the known keys of that length as bits of their places.
constexpr std::array<uint16_t, kLongestKnownKey + 1> kKnownKeysByLength = [] {
  std::array<uint16_t, kLongestKnownKey + 1> by_length{};
  for (size_t i = 0; i < kKnownKeys.size(); ++i) by_length[kKnownKeys[i].size()] |= static_cast<uint16_t>(1u << i);
  return by_length;
}();

// The key's place in kKnownKeys, or kKnownKeys.size() for any other key.
// Only the keys of its length are compared, most of them not past the first
// letter.
constexpr size_t known_key_index(std::string_view key) {
  if (key.size() > kLongestKnownKey) return kKnownKeys.size();
  for (uint16_t candidates = kKnownKeysByLength[key.size()]; candidates != 0; candidates &= candidates - 1) {
    const auto i = static_cast<size_t>(std::countr_zero(candidates));
    if (kKnownKeys[i].front() == key.front() && kKnownKeys[i] == key) return i;
  }
  return kKnownKeys.size();
}

// A known key named in the code, found in kKnownKeys when compiling; a name
// that is not there does not compile.
struct Key {
  consteval Key(const char* key_name) : name(key_name), index(known_key_index(key_name)) {
    if (index >= kKnownKeys.size()) throw "not a known key";
  }
  std::string_view name;
  size_t index;
};

// Keeps the known top-level members of the line's object, how often each
// occurred, and what the root value was. Nested values are only walked: the
// parser itself is iterative, and nothing here recurses, so deep nesting
// costs no stack. The JSON library calls the events that take its strings;
// the reading of common lines calls those that take views into the line.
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
    // Only a value that may be kept needs its own storage.
    if (depth_ > 2 || (depth_ == 2 && !collecting_) || (depth_ == 1 && !key_known_)) return text("");
    owned_.push_front(std::move(value));
    return text(owned_.front());
  }
  bool text(std::string_view value) {
    if (depth_ == 2 && collecting_) {
      list_items_.push_back(value);
      return true;
    }
    return scalar(value, "a string");
  }
  bool binary(binary_t&) { return scalar(OtherValue{"binary data"}, "binary data"); }

  bool start_object(std::size_t) {
    open_container("an object", true);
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
      list_first_ = list_items_.size();
    }
    open_container("an array", false);
    return true;
  }
  bool end_array() {
    --depth_;
    if (depth_ == 1 && collecting_) {
      collecting_ = false;
      if (all_strings_) {
        store(StringList{list_first_, list_items_.size() - list_first_});
      } else {
        list_items_.resize(list_first_);
        store(OtherValue{"an array"});
      }
    }
    return true;
  }
  bool key(string_t& name) {
    key_text(name);
    return true;
  }
  void key_text(std::string_view name) {
    if (depth_ != 1) return;
    current_key_ = known_key_index(name);
    key_known_ = current_key_ < kKnownKeys.size();
    if (key_known_ && counts_[current_key_] < 2) ++counts_[current_key_];
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    error_ = strip_exception_tag(error.what());
    return false;
  }

  const std::string& error() const { return error_; }
  std::string_view root_type() const { return root_type_; }
  bool root_is_object() const { return root_is_object_; }
  // The last value of a known key, if it occurred.
  const Value* member(Key key) const { return stored_[key.index] ? &members_[key.index] : nullptr; }
  std::span<const std::string_view> items(StringList list) const {
    return std::span<const std::string_view>(list_items_).subspan(list.first, list.count);
  }
  // 0, 1, or 2 for any more.
  int count(Key key) const { return counts_[key.index]; }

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

  void open_container(std::string_view type_name, bool object) {
    if (depth_ == 0) {
      root_type_ = type_name;
      root_is_object_ = object;
    }
    if (depth_ == 1 && key_known_ && object) store(OtherValue{type_name});
    if (depth_ == 2 && collecting_) all_strings_ = false;
    ++depth_;
  }

  void store(Value value) {
    if (!key_known_) return;
    members_[current_key_] = value;
    stored_[current_key_] = true;
  }

  size_t depth_ = 0;
  std::string_view root_type_;
  bool root_is_object_ = false;
  size_t current_key_ = kKnownKeys.size();
  bool key_known_ = false;
  bool collecting_ = false;
  bool all_strings_ = true;
  size_t list_first_ = 0;
  std::vector<std::string_view> list_items_;
  // Only the entries of keys that occurred are ever read.
  std::array<Value, kKnownKeys.size()> members_;
  std::array<bool, kKnownKeys.size()> stored_{};
  std::array<uint8_t, kKnownKeys.size()> counts_{};
  std::forward_list<std::string> owned_;  // the JSON library's strings that members view
  std::string error_;
};

ProtocolError invalid(std::string detail) { return {ProtocolError::Kind::InvalidRequest, std::move(detail)}; }

std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

// The typed members of one decoded object. The first problem found is kept;
// later reads give empty values, so a decoder reads every field and then
// looks once. Each member is read once: strings and lists are moved out.
class Members {
 public:
  explicit Members(const TopLevelReader& reader) : reader_(reader) {}

  const std::optional<ProtocolError>& error() const { return error_; }

  const Value* find(Key key) const { return reader_.member(key); }

  void no_duplicates(std::initializer_list<Key> keys) {
    for (Key key : keys) {
      if (reader_.count(key) > 1) note("duplicate key " + quoted(key.name));
    }
  }

  // A string member, as a view valid as long as the reader.
  std::string_view required_text(Key key) {
    const Value* value = find(key);
    if (!value) {
      note("missing key " + quoted(key.name));
      return {};
    }
    if (const auto* text = std::get_if<std::string_view>(value)) return *text;
    note("key " + quoted(key.name) + " must be a string");
    return {};
  }

  std::optional<uint64_t> optional_unsigned(Key key) {
    const Value* value = find(key);
    if (!value || std::holds_alternative<NullValue>(*value)) return std::nullopt;
    if (const auto* number = std::get_if<uint64_t>(value)) return *number;
    note("key " + quoted(key.name) + " must be a non-negative integer or null");
    return std::nullopt;
  }

  bool optional_bool(Key key) {
    const Value* value = find(key);
    if (!value) return false;
    if (const auto* flag = std::get_if<bool>(value)) return *flag;
    note("key " + quoted(key.name) + " must be true or false");
    return false;
  }

  // Into `out`, whose strings keep their storage where they can.
  void optional_strings(Key key, std::vector<std::string>& out) {
    const Value* value = find(key);
    if (const auto* list = value ? std::get_if<StringList>(value) : nullptr) {
      const auto items = reader_.items(*list);
      out.assign(items.begin(), items.end());
      return;
    }
    out.clear();
    if (value) note("key " + quoted(key.name) + " must be an array of strings");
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

// The command as the alternative T: the one already there, with the storage
// of its strings, or a new one.
template <class T>
T& command_of_kind(Command& out) {
  if (auto* existing = std::get_if<T>(&out)) return *existing;
  return out.emplace<T>();
}

// Each decoder builds its command in the request's own storage, setting
// every field.
void decode_extract_file(Members& m, Command& out) {
  m.no_duplicates({"path", "ext", "maxChars", "maxBodyChars", "tokenize", "redactNamespaces"});
  auto& command = command_of_kind<ExtractFile>(out);
  command.path = m.required_text("path");
  command.ext = m.required_text("ext");
  command.max_chars = m.optional_unsigned("maxChars");
  command.max_body_chars = m.optional_unsigned("maxBodyChars");
  command.tokenize = m.optional_bool("tokenize");
  m.optional_strings("redactNamespaces", command.redact_namespaces);
}

void decode_extract_thumbnail(Members& m, Command& out) {
  m.no_duplicates({"path", "ext", "maxBytes"});
  auto& command = command_of_kind<ExtractThumbnail>(out);
  command.path = m.required_text("path");
  command.ext = m.required_text("ext");
  command.max_bytes = m.optional_unsigned("maxBytes");
}

void decode_scan_dir(Members& m, Command& out) {
  m.no_duplicates({"root", "maxDepth", "maxFiles"});
  auto& command = command_of_kind<ScanDir>(out);
  command.root = m.required_text("root");
  command.max_depth = m.optional_unsigned("maxDepth");
  command.max_files = m.optional_unsigned("maxFiles");
}

void decode_tokenize_text(Members& m, Command& out) {
  m.no_duplicates({"text"});
  command_of_kind<TokenizeText>(out).text = m.required_text("text");
}

void decode_cancel(Members& m, Command& out) {
  m.no_duplicates({"targetRequestId"});
  command_of_kind<Cancel>(out).target_request_id = m.required_text("targetRequestId");
}

// Every key besides the common ones is ignored.
void decode_shutdown(Members&, Command& out) { out.emplace<Shutdown>(); }

struct CommandDecoder {
  std::string_view name;
  void (*decode)(Members&, Command&);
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

Result<Unit, ProtocolError> decode_members(const TopLevelReader& reader, Request& request) {
  if (!reader.root_is_object()) {
    return fail(invalid("expected a JSON object, found " + std::string(reader.root_type())));
  }
  Members m(reader);
  m.no_duplicates({"version", "requestId", "command"});
  request.version = m.version();
  request.request_id = m.required_text("requestId");
  const std::string_view name = m.required_text("command");
  if (m.error()) return fail(*m.error());
  const CommandDecoder* decoder = find_command(name);
  if (!decoder) return fail(invalid(unknown_command_detail(name)));
  decoder->decode(m, request.command);
  if (m.error()) return fail(*m.error());
  return Unit{};
}

Result<Unit, ProtocolError> decode_with_json_library(std::string_view line, Request& request) {
  try {
    TopLevelReader reader;
    if (!Json::sax_parse(line, &reader)) return fail(invalid(reader.error()));
    return decode_members(reader, request);
  } catch (const std::exception& error) {
    return fail(invalid(error.what()));
  }
}

// The JSON reader skips a byte order mark at the start; a line is one JSON
// value and white space only, so the mark makes it invalid.
std::optional<ProtocolError> byte_order_mark_error(std::string_view line) {
  if (!line.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  return invalid("parse error at line 1, column 1: byte order mark (U+FEFF) before the JSON value");
}

Result<Request, ProtocolError> as_request(Result<Unit, ProtocolError> decoded, Request& request) {
  if (!decoded.ok()) return decoded.take_error();
  return std::move(request);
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
        std::string_view key;
        if (!string(key)) return false;
        reader.key_text(key);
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
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const void* quote = std::memchr(p_, '"', static_cast<size_t>(end_ - p_));
    if (quote == nullptr) return false;
    const std::string_view text(p_, static_cast<size_t>(static_cast<const char*>(quote) - p_));
    const Bytes bytes = classify(text);
    if (bytes.unusual) return false;
    if (bytes.high && !is_valid_utf8(text)) return false;
    p_ += text.size() + 1;
    out = text;
    return true;
  }

  struct Bytes {
    bool unusual = false;  // a control or a backslash
    bool high = false;     // a byte above 0x7F
  };

  static constexpr uint8_t kUnusual = 1;
  static constexpr uint8_t kHigh = 2;
  static constexpr std::array<uint8_t, 256> kByteClass = [] {
    std::array<uint8_t, 256> classes{};
    for (size_t byte = 0; byte < 0x20; ++byte) classes[byte] = kUnusual;
    classes['\\'] = kUnusual;
    for (size_t byte = 0x80; byte < 0x100; ++byte) classes[byte] = kHigh;
    return classes;
  }();

  // One table look-up per byte, without branches: the strings of request
  // lines are short.
  static Bytes classify(std::string_view text) {
    uint8_t seen = 0;
    for (const char c : text) seen |= kByteClass[static_cast<unsigned char>(c)];
    return Bytes{(seen & kUnusual) != 0, (seen & kHigh) != 0};
  }

  bool value(TopLevelReader& reader) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': {
        std::string_view text;
        return string(text) && reader.text(text);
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
        std::string_view text;
        if (!string(text)) return false;
        reader.text(text);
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

Result<Unit, ProtocolError> decode_request_into(std::string_view line, Request& request) {
  if (auto error = byte_order_mark_error(line)) return fail(std::move(*error));
  {
    TopLevelReader reader;
    if (PlainLineReader(line).read(reader)) return decode_members(reader, request);
  }
  return decode_with_json_library(line, request);
}

Result<Request, ProtocolError> decode_request(std::string_view line) {
  Request request;
  return as_request(decode_request_into(line, request), request);
}

Result<Request, ProtocolError> decode_request_with_json_library(std::string_view line) {
  if (auto error = byte_order_mark_error(line)) return fail(std::move(*error));
  Request request;
  return as_request(decode_with_json_library(line, request), request);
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
  std::string out;
  // Room for the head of the line too, which encode_response puts in front.
  out.reserve(kLineHeadRoom + tokens.bi.size() + tokens.uni.size() + 32);
  out = R"({"bi":)";
  if (!append_json_string(out, tokens.bi)) return dump_result(tokens_object(tokens));
  out += R"(,"uni":)";
  if (!append_json_string(out, tokens.uni)) return dump_result(tokens_object(tokens));
  out += '}';
  return ResultJson{std::move(out)};
}

ResultJson cancel_result_json(bool found) { return ResultJson{found ? "{\"cancelled\":true}" : "{\"cancelled\":false}"}; }

ResultJson shutdown_result_json() { return ResultJson{"{\"shutdown\":true}"}; }

}  // namespace tessel
