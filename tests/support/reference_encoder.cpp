/*
 * Writes each answer as one line of JSON. A result is first turned into a Dumped, by hand for
 * valid extraction texts and through the JSON library otherwise; result_line() then wraps it as a
 * success, or turns a failed dump into a "serialize_error" answer. Request ids and error messages
 * take a lenient route, so bad UTF-8 in them cannot stop an answer.
 */
#include "support/reference_encoder.hpp"

#include <exception>
#include <nlohmann/json.hpp>
#include <string_view>

#include "utf8.hpp"

namespace tessel::test {
namespace {

using Json = nlohmann::json;

// Invalid UTF-8 becomes U+FFFD instead of throwing, and the indent of -1 keeps the output on one
// line.
std::string dump_lenient(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Result object, or the writer's description of why it cannot be written.
struct Dumped {
  std::string text;
  bool ok;
};

Dumped dump_result(const Json& object) {
  try {
    // dump() without arguments is strict and throws on invalid UTF-8, which the catch turns into a
    // message.
    return {object.dump(), true};
  } catch (const std::exception& error) {
    return {error.what(), false};
  }
}

// Must count what append_escaped() writes: short escapes add one byte, other control bytes grow
// from one to six. The three bytes 'a', newline, 0x01 give 1 + 2 + 6 = 9.
size_t escaped_size(std::string_view text) {
  size_t size = text.size();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t') {
      size += 1;
    } else if (byte < 0x20) {
      size += 5;
    }
  }
  return size;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Start of the run not yet copied; plain bytes go out in whole runs, and the last run after the
  // loop.
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.substr(from, i - from));
    from = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
  }
  out.append(text.substr(from));
}

Json tokens_object(const TokenizedStrings& tokens) { return Json{{"bi", tokens.bi}, {"uni", tokens.uni}}; }

// Spare capacity for the line head that success_line() inserts in front; a longer head just costs
// a reallocation.
constexpr size_t kLineHeadRoom = 160;

Dumped ok_result(const ExtractOk& ok) {
  const bool valid =
      is_valid_utf8(ok.text) && (!ok.tokens || (is_valid_utf8(ok.tokens->bi) && is_valid_utf8(ok.tokens->uni)));
  if (!valid) {
    // The strict dump is expected to throw here, so the error text comes from the library.
    Json object{{"status", "ok"}, {"text", ok.text}};
    if (ok.tokens) object["tokens"] = tokens_object(*ok.tokens);
    return dump_result(object);
  }
  // Keys stand in alphabetical order, as the library's default object type sorts them, so both
  // routes agree.
  constexpr std::string_view kHead = R"({"status":"ok","text":")";
  constexpr std::string_view kTokens = R"(","tokens":{"bi":")";
  constexpr std::string_view kUni = R"(","uni":")";
  size_t size = kHead.size() + escaped_size(ok.text) + 2;
  if (ok.tokens) size += kTokens.size() + escaped_size(ok.tokens->bi) + kUni.size() + escaped_size(ok.tokens->uni) + 2;
  std::string out;
  out.reserve(kLineHeadRoom + size + 1);
  out += kHead;
  append_escaped(out, ok.text);
  if (ok.tokens) {
    out += kTokens;
    append_escaped(out, ok.tokens->bi);
    out += kUni;
    append_escaped(out, ok.tokens->uni);
    out += "\"}";
  } else {
    out += '"';
  }
  out += '}';
  return {std::move(out), true};
}

std::string head(const std::string& request_id) {
  return "{\"version\":1,\"requestId\":" + dump_lenient(Json(request_id));
}

std::string success_line(const std::string& request_id, std::string result) {
  std::string line = head(request_id) + ",\"ok\":true,\"result\":";
  result.insert(0, line);
  result += '}';
  return result;
}

std::string result_line(const std::string& request_id, Dumped result) {
  if (result.ok) return success_line(request_id, std::move(result.text));
  return reference_failure_line(request_id, "serialize_error", result.text);
}

}  // namespace

std::string reference_extract_ok_line(const std::string& request_id, const ExtractOk& ok) {
  return result_line(request_id, ok_result(ok));
}

std::string reference_tokens_line(const std::string& request_id, const TokenizedStrings& tokens) {
  return result_line(request_id, dump_result(tokens_object(tokens)));
}

std::string reference_failure_line(const std::string& request_id, const std::string& code, const std::string& message) {
  std::string line = head(request_id) + ",\"ok\":false,\"error\":{\"code\":";
  line += dump_lenient(Json(code));
  line += ",\"message\":";
  line += dump_lenient(Json(message));
  line += "}}";
  return line;
}

}  // namespace tessel::test
