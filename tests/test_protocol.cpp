/*
 * Checks the sidecar's JSON line protocol in both directions: request lines are decoded into a
 * typed command, and results or failures are encoded into reply lines. Decoding cases pass text to
 * decode_request and inspect either the command variant or the error it returns. Encoding cases
 * compare exact text, so key order and the absence of spaces are part of what they pin down. An
 * error reaches a reply through to_response, which adds the request id, and then encode_response.
 * The final case runs the same lines through decode_request and the decoder built on the JSON
 * library alone, and requires matching outcomes. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol.hpp"

using namespace tessel;

namespace {

// Turns both outcomes into a string, so a caller can search the result without checking ok()
// first. A line that decodes gives "(decoded)", which contains no error text, so a search for an
// expected message then fails as it should.
std::string decode_error(std::string_view line) {
  auto decoded = decode_request(line);
  if (decoded.ok()) return "(decoded)";
  return decoded.error().message();
}

// Gives the JSON text on success. A failure gets the prefix "error: ", which can never equal an
// expected text that begins with "{", so a comparison fails and prints the reason.
std::string encoded(const Result<ResultJson, ProtocolError>& result) {
  if (!result.ok()) return "error: " + result.error().message();
  return result.value().text;
}

}  // namespace

TEST(Protocol, DecodesEveryCommandWithItsFields) {
  // The two raw literals join into one line. It sets one limit to a number and the other to null,
  // so both accepted forms of a limit are covered at once.
  auto extract = decode_request(
      R"({"version":1,"requestId":"r1","command":"extract_file","path":"/a b/c.docx","ext":"docx",)"
      R"("maxChars":10,"maxBodyChars":null,"tokenize":true,"redactNamespaces":["x","y"]})");
  // ASSERT ends the test here on failure, because the lines below read value(), which exists only
  // if decoding succeeded. The message is streamed only in the failing case, where error() is
  // there to read.
  ASSERT_TRUE(extract.ok()) << extract.error().message();
  EXPECT_EQ(extract.value().version, 1);
  EXPECT_EQ(extract.value().request_id, "r1");
  // std::get throws if the variant holds another command, so this line also checks that
  // "extract_file" chose the right type. The reference points into extract, which must stay alive
  // while file is used.
  const auto& file = std::get<ExtractFile>(extract.value().command);
  EXPECT_EQ(file.path, "/a b/c.docx");
  EXPECT_EQ(file.ext, "docx");
  EXPECT_EQ(file.max_chars, std::optional<uint64_t>(10));
  EXPECT_EQ(file.max_body_chars, std::nullopt);
  EXPECT_TRUE(file.tokenize);
  EXPECT_EQ(file.redact_namespaces, (std::vector<std::string>{"x", "y"}));

  // Leaves out the optional keys. An absent flag reads as false, an absent list as empty, and an
  // absent limit as nullopt, the same value that an explicit null gives above.
  auto defaults = decode_request(R"({"version":1,"requestId":"r","command":"extract_file","path":"p","ext":"e"})");
  ASSERT_TRUE(defaults.ok());
  const auto& plain = std::get<ExtractFile>(defaults.value().command);
  EXPECT_FALSE(plain.tokenize);
  EXPECT_TRUE(plain.redact_namespaces.empty());
  EXPECT_EQ(plain.max_chars, std::nullopt);

  // 18446744073709551615 is 2^64 - 1, the largest uint64_t. A decoder that passed the number
  // through a double would round it to 2^64 and lose the exact value.
  auto thumb = decode_request(
      R"({"version":1,"requestId":"t","command":"extract_thumbnail","path":"p","ext":"pptx","maxBytes":18446744073709551615})");
  ASSERT_TRUE(thumb.ok());
  EXPECT_EQ(std::get<ExtractThumbnail>(thumb.value().command).max_bytes, std::numeric_limits<uint64_t>::max());

  // Zero is a real limit and must stay distinct from no limit: maxDepth 0 gives an optional
  // holding 0, while the absent maxFiles gives nullopt.
  auto scan = decode_request(R"({"version":1,"requestId":"s","command":"scan_dir","root":"/r","maxDepth":0})");
  ASSERT_TRUE(scan.ok());
  EXPECT_EQ(std::get<ScanDir>(scan.value().command).max_depth, std::optional<uint64_t>(0));
  EXPECT_EQ(std::get<ScanDir>(scan.value().command).max_files, std::nullopt);

  auto tokens = decode_request("  {\"version\":1,\"requestId\":\"k\",\"command\":\"tokenize_text\",\"text\":\"\\u00e9\"} \t");
  ASSERT_TRUE(tokens.ok());
  EXPECT_EQ(std::get<TokenizeText>(tokens.value().command).text, "\xC3\xA9");

  // The command comes first and the version last here, so decoding may not depend on the order of
  // keys.
  auto cancel = decode_request(R"({"command":"cancel","targetRequestId":"r1","requestId":"c","version":1})");
  ASSERT_TRUE(cancel.ok());
  EXPECT_EQ(std::get<Cancel>(cancel.value().command).target_request_id, "r1");

  // Unknown keys, even repeated and nested, are ignored; a shutdown ignores the keys of other commands.
  auto shutdown = decode_request(
      R"({"version":1,"requestId":"a","command":"shutdown","extra":5,"extra":[{"version":2}],"path":1,"path":2})");
  ASSERT_TRUE(shutdown.ok());
  EXPECT_TRUE(std::holds_alternative<Shutdown>(shutdown.value().command));

  // Any version in range decodes; the loop judges it.
  for (std::string version : {"0", "2", "255", "-0"}) {
    // The text is inserted without quotes, so it is read as a JSON number. "-0" has a minus sign
    // but its value is 0, which lies in the range 0 to 255; the next test shows -1 being refused.
    auto decoded = decode_request(R"({"version":)" + version + R"(,"requestId":"v","command":"shutdown"})");
    ASSERT_TRUE(decoded.ok()) << version;
    EXPECT_EQ(decoded.value().request_id, "v");
  }
}

TEST(Protocol, RejectsLinesThatBreakADecodingRule) {
  struct Case {
    // Owned strings, since many rows are built at run time by joining head with the rest of the
    // line.
    std::string line;
    std::string detail;  // expected part of the message
  };
  // Stops right after the command key, so each row that uses it supplies the command's value, any
  // further keys and the closing brace.
  const std::string head = R"({"version":1,"requestId":"r","command":)";
  // Rows go from broken syntax, through the shared keys, to the fields of single commands. Columns
  // count from 1: {"version":1 has 12 characters, so its missing end is reported at column 13.
  // Range rows sit one step outside the limits, such as 256 for the version and
  // 18446744073709551616, which is 2^64, for maxChars. 1.0 and 1e0 are refused although they equal
  // 1, because the number must be written as an integer.
  const Case cases[] = {
      {"", "parse error at line 1, column 1"},
      {"   ", "unexpected end of input"},
      {"{\"version\":1", "parse error at line 1, column 13"},
      // A byte order mark is neither JSON nor white space, wherever it stands.
      {"\xEF\xBB\xBF" R"({"version":1,"requestId":"r","command":"shutdown"})",
       "parse error at line 1, column 1: byte order mark (U+FEFF) before the JSON value"},
      {" \xEF\xBB\xBF" R"({"version":1,"requestId":"r","command":"shutdown"})", "parse error"},
      {R"({"version":1} {})", "expected end of input"},
      {"[1]", "expected a JSON object, found an array"},
      {"\"text\"", "expected a JSON object, found a string"},
      {"null", "expected a JSON object, found null"},
      {R"({"requestId":"r","command":"shutdown"})", "missing key \"version\""},
      {R"({"version":1,"command":"shutdown"})", "missing key \"requestId\""},
      {R"({"version":1,"requestId":"r"})", "missing key \"command\""},
      {R"({"version":256,"requestId":"r","command":"shutdown"})", "key \"version\" must be an integer from 0 to 255"},
      {R"({"version":-1,"requestId":"r","command":"shutdown"})", "key \"version\" must be an integer from 0 to 255"},
      {R"({"version":1.0,"requestId":"r","command":"shutdown"})", "key \"version\" must be an integer"},
      {R"({"version":1e0,"requestId":"r","command":"shutdown"})", "key \"version\" must be an integer"},
      {R"({"version":"1","requestId":"r","command":"shutdown"})", "key \"version\" must be an integer"},
      {R"({"version":null,"requestId":"r","command":"shutdown"})", "key \"version\" must be an integer"},
      {R"({"version":1,"requestId":7,"command":"shutdown"})", "key \"requestId\" must be a string"},
      {R"({"version":1,"version":1,"requestId":"r","command":"shutdown"})", "duplicate key \"version\""},
      {head + R"("shutdown","command":"shutdown"})", "duplicate key \"command\""},
      {head + R"("Shutdown"})",
       "unknown command \"Shutdown\"; expected one of \"extract_file\", \"extract_thumbnail\", \"scan_dir\", "
       "\"tokenize_text\", \"cancel\", \"shutdown\""},
      {head + R"("extract_file","ext":"docx"})", "missing key \"path\""},
      {head + R"("extract_file","path":"p"})", "missing key \"ext\""},
      {head + R"("extract_file","path":"p","ext":"e","maxChars":-5})", "key \"maxChars\" must be a non-negative integer or null"},
      {head + R"("extract_file","path":"p","ext":"e","maxChars":1.5})", "key \"maxChars\" must be a non-negative integer"},
      {head + R"("extract_file","path":"p","ext":"e","maxBodyChars":"9"})", "key \"maxBodyChars\" must be a non-negative"},
      {head + R"("extract_file","path":"p","ext":"e","maxChars":18446744073709551616})", "key \"maxChars\" must be a non-negative"},
      {head + R"("extract_file","path":"p","ext":"e","tokenize":null})", "key \"tokenize\" must be true or false"},
      {head + R"("extract_file","path":"p","ext":"e","tokenize":1})", "key \"tokenize\" must be true or false"},
      {head + R"("extract_file","path":"p","ext":"e","redactNamespaces":null})", "key \"redactNamespaces\" must be an array of strings"},
      {head + R"("extract_file","path":"p","ext":"e","redactNamespaces":["a",1]})", "key \"redactNamespaces\" must be an array of strings"},
      {head + R"("extract_file","path":"p","ext":"e","redactNamespaces":[["a"]]})", "key \"redactNamespaces\" must be an array of strings"},
      {head + R"("extract_file","path":"p","ext":"e","path":"q"})", "duplicate key \"path\""},
      {head + R"("extract_thumbnail","path":"p","ext":"e","maxBytes":true})", "key \"maxBytes\" must be a non-negative"},
      {head + R"("scan_dir"})", "missing key \"root\""},
      {head + R"("scan_dir","root":{}})", "key \"root\" must be a string"},
      {head + R"("scan_dir","root":"/","maxFiles":2,"maxFiles":3})", "duplicate key \"maxFiles\""},
      {head + R"("tokenize_text","text":null})", "key \"text\" must be a string"},
      {head + R"("cancel"})", "missing key \"targetRequestId\""},
      {"{\"version\":1,\"requestId\":\"r\",\"command\":\"tokenize_text\",\"text\":\"a\x01\"}", "parse error"},
      {"{\"version\":1,\"requestId\":\"\xFF\",\"command\":\"shutdown\"}", "parse error"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_request(c.line);
    // Must stop on failure, since a decoded request has no error for the lines below to read.
    ASSERT_FALSE(decoded.ok()) << c.line;
    // Syntax errors and wrong or missing fields share this one kind; only the message tells them
    // apart.
    EXPECT_EQ(decoded.error().kind, ProtocolError::Kind::InvalidRequest);
    const std::string message = decoded.error().message();
    // rfind with position 0 can match only at the very start, so this is a prefix test; a match
    // further along gives npos.
    EXPECT_EQ(message.rfind("Invalid sidecar request: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.detail), std::string::npos) << c.line << "\n  got: " << message;
    // The JSON library starts its own exception texts with this tag, and it must not show up in a
    // decoding message.
    EXPECT_EQ(message.find("[json.exception"), std::string::npos) << message;
  }
}

TEST(Protocol, DeeplyNestedUnknownValuesDoNotExhaustTheStack) {
  // Deep enough that a parser or destructor using one call frame per level would be likely to
  // overflow the stack.
  const size_t depth = 200000;
  std::string line = R"({"version":1,"requestId":"d","command":"shutdown","x":)";
  // Opens and closes the same number of arrays, and the last brace ends the request, so the line
  // is valid JSON and the unknown key "x" has to be skipped in full.
  line += std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_TRUE(decode_request(line).ok());
  std::string unclosed = R"({"version":1,"requestId":"d","command":"shutdown","x":)" + std::string(depth, '{');
  // Were the line accepted, decode_error would return "(decoded)", which lacks this text, so the
  // check covers acceptance as well as a wrong message.
  EXPECT_NE(decode_error(unclosed).find("parse error"), std::string::npos);
}

// Replies keep a fixed order: version, requestId, ok, then result or error. Inside an error the
// code comes before the message. A message holding the byte FF still encodes, with U+FFFD (bytes
// EF BF BD) in place of that byte.
TEST(Protocol, EncodesResponsesCompactlyInKeyOrder) {
  EXPECT_EQ(encode_response(success("r", cancel_result_json(true))),
            R"({"version":1,"requestId":"r","ok":true,"result":{"cancelled":true}})");
  // An empty request id is still written as a key with an empty string, not left out.
  EXPECT_EQ(encode_response(success("", shutdown_result_json())),
            R"({"version":1,"requestId":"","ok":true,"result":{"shutdown":true}})");
  // The id is q, a quote, a backslash and a newline. The expected text is a raw literal, so its
  // backslashes are the JSON escapes that must appear in the output.
  EXPECT_EQ(encode_response(cancelled_failure("q\"\\\n")),
            R"({"version":1,"requestId":"q\"\\\n","ok":false,"error":{"code":"cancelled","message":"Request was cancelled by the client."}})");
  EXPECT_EQ(encode_response(unsupported_version_failure("v")),
            R"({"version":1,"requestId":"v","ok":false,"error":{"code":"unsupported_version","message":"Unsupported sidecar protocol version."}})");
  auto bad = decode_request("{");
  ASSERT_FALSE(bad.ok());
  // The decoding error does not supply the id of the reply; to_response takes it from the caller.
  const std::string line = encode_response(bad.error().to_response("ignored-for-position"));
  // Position 0 makes this a prefix check, which leaves the parser's wording after "parse error"
  // free. The reply's code is invalid_json.
  EXPECT_EQ(line.find(R"({"version":1,"requestId":"ignored-for-position","ok":false,"error":{"code":"invalid_json","message":"Invalid sidecar request: parse error)"), 0u) << line;
  // Control characters are escaped; text that is not UTF-8 never throws out of the encoder.
  EXPECT_EQ(encode_response(failure("", kStdinError, std::string("a\x01\xFF" "b"))),
            "{\"version\":1,\"requestId\":\"\",\"ok\":false,\"error\":{\"code\":\"stdin_error\",\"message\":\"a\\u0001\xEF\xBF\xBD" "b\"}}");
}

TEST(Protocol, ResultObjectsHaveSortedKeysAndOptionalKeysLeftOut) {
  struct Case {
    // Keeps the whole Result and not just its text, because result_json can fail; encoded then
    // shows such a failure in the comparison.
    Result<ResultJson, ProtocolError> result;
    std::string expected;
  };
  // Keys come out in alphabetical order whatever the order of the struct's fields: a scanned file
  // is built as time, path, size and is written as mtimeMs, path, sizeBytes. Missing tokens drop
  // the key altogether, whereas a NaN time keeps its key with null, as JSON has no NaN. An empty
  // scan still writes both files and truncated.
  const Case cases[] = {
      {result_json(ExtractResult{ExtractOk{"# T\n\"x\"\t", std::nullopt}}), R"({"status":"ok","text":"# T\n\"x\"\t"})"},
      {result_json(ExtractResult{ExtractOk{"t", TokenizedStrings{"ab", "a b"}}}),
       R"({"status":"ok","text":"t","tokens":{"bi":"ab","uni":"a b"}})"},
      {result_json(ExtractResult{Rejected{RejectCode::Corrupt, "..."}}),
       R"({"message":"...","rejectCode":"corrupt","status":"rejected"})"},
      {result_json(ExtractResult{Rejected{RejectCode::ZipRejected, "m"}}),
       R"({"message":"m","rejectCode":"zip_rejected","status":"rejected"})"},
      {result_json(ExtractResult{Fallback{FallbackReason::UnsupportedFormat}}),
       R"({"fallbackReason":"unsupported_format","status":"fallback"})"},
      {result_json(ThumbnailResult{Fallback{FallbackReason::RedactionPresent}}),
       R"({"fallbackReason":"redaction_present","status":"fallback"})"},
      {result_json(ThumbnailResult{ThumbnailOk{"image/png", "iVBO", "docProps/thumbnail.png"}}),
       R"({"dataBase64":"iVBO","entry":"docProps/thumbnail.png","mime":"image/png","status":"ok"})"},
      {result_json(ThumbnailResult{ThumbnailNotFound{}}), R"({"status":"not_found"})"},
      {result_json(ThumbnailResult{Rejected{RejectCode::IoError, "gone"}}),
       R"({"message":"gone","rejectCode":"io_error","status":"rejected"})"},
      {result_json(ScanDirResult{}), R"({"files":[],"truncated":false})"},
      {result_json(ScanDirResult{{{1.5, "/a.docx", 18446744073709551615u}, {std::nan(""), "/b.csv", 0}}, true}),
       R"({"files":[{"mtimeMs":1.5,"path":"/a.docx","sizeBytes":18446744073709551615},)"
       R"({"mtimeMs":null,"path":"/b.csv","sizeBytes":0}],"truncated":true})"},
      {result_json(TokenizedStrings{"", "\xE4\xB8\x96"}), "{\"bi\":\"\",\"uni\":\"\xE4\xB8\x96\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.result), c.expected);

  // Listed in the order of the RejectCode enumerators, because the loop casts each index to the
  // enum. Inserting or moving an enumerator means changing this list and the loop bound with it.
  const char* names[] = {"zip_rejected", "content_mismatch", "password_protected", "corrupt", "unsupported_encoding", "io_error"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(reject_code_name(static_cast<RejectCode>(i)), names[i]);
}

TEST(Protocol, ResultWithInvalidUtf8IsASerializeError) {
  // The byte FF never occurs in valid UTF-8. Result text is held to a stricter rule than failure
  // messages: it is refused with an error, not patched with a replacement character.
  auto result = result_json(ExtractResult{ExtractOk{"bad \xFF byte", std::nullopt}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, ProtocolError::Kind::Serialize);
  const std::string line = encode_response(result.error().to_response("r"));
  // Here the library's exception text is passed on with its tag, unlike in decoding errors, where
  // the tag must not appear.
  EXPECT_EQ(line.find(R"({"version":1,"requestId":"r","ok":false,"error":{"code":"serialize_error","message":"[json.exception.type_error.316])"), 0u) << line;
}

// Common lines are read without the JSON library; every line must decode as
// the library alone decodes it: the same request, or the same description.
TEST(Protocol, QuickReadingAgreesWithTheJsonLibrary) {
  // Mixes plain lines with ones that need care: white space around tokens, escapes, non-ASCII
  // text, duplicate and unknown keys, limits at 2^64 - 1 and 2^64, a leading zero, trailing text
  // and cut-off input. In one line the id holds only two bytes of a three-byte UTF-8 character, so
  // it must fail in both decoders.
  const std::string lines[] = {
      R"({"version":1,"requestId":"r","command":"tokenize_text","text":"Hello"})",
      " \t{ \"version\" : 1 , \"requestId\" : \"r\" , \"command\" : \"shutdown\" } \r\n",
      R"({"version":1,"requestId":"r","command":"extract_file","path":"/d.docx","ext":"docx","maxChars":null,"tokenize":true,"redactNamespaces":["a","b"]})",
      R"({"version":1,"requestId":"r","command":"extract_file","path":"/d.docx","ext":"docx","redactNamespaces":[]})",
      R"({"version":1,"requestId":"r","command":"extract_file","path":"/d.docx","ext":"docx","redactNamespaces":[1]})",
      R"({"version":1,"requestId":"r","command":"extract_file","path":"/d.docx","ext":"docx","maxChars":18446744073709551615})",
      R"({"version":1,"requestId":"r","command":"extract_file","path":"/d.docx","ext":"docx","maxChars":18446744073709551616})",
      R"({"version":01,"requestId":"r","command":"shutdown"})",
      R"({"version":1.0,"requestId":"r","command":"shutdown"})",
      R"({"version":-1,"requestId":"r","command":"shutdown"})",
      R"({"version":256,"requestId":"r","command":"shutdown"})",
      R"({"version":1,"requestId":"a\"b","command":"shutdown"})",
      R"({"version":1,"requestId":"r","command":"tokenize_text","text":"x","text":"y"})",
      R"({"version":1,"requestId":"r","command":"shutdown","extra":{"a":[1,2]}})",
      R"({"version":1,"requestId":"r","command":"shutdown"} x)",
      R"({"version":1,"requestId":"r","command":"shutdown",})",
      R"({"version":true,"requestId":"r","command":"shutdown"})",
      R"({"version":1,"requestId":"r","command":"nope"})",
      "{\"version\":1,\"requestId\":\"\xE6\x9D\xB1\",\"command\":\"shutdown\"}",
      "{\"version\":1,\"requestId\":\"\xE6\x9D\",\"command\":\"shutdown\"}",
      "{\"version\":1,\"requestId\":\"a\tb\",\"command\":\"shutdown\"}",
      R"([1])",
      "",
      "{}",
      R"({"version":1,"requestId":"r","command":"shutdown")",
      R"({"version":1,"requestId":"r","command":"cancel","targetRequestId":nul})",
  };
  for (const std::string& line : lines) {
    const auto quick = decode_request(line);
    const auto library = decode_request_with_json_library(line);
    // The rest of the loop tests only quick.ok() and then reads both results, so the two must
    // agree before it goes on.
    ASSERT_EQ(quick.ok(), library.ok()) << line;
    if (!quick.ok()) {
      // Compares the bare detail, so a refused line must be described in the same words by both
      // decoders.
      EXPECT_EQ(quick.error().detail, library.error().detail) << line;
      continue;
    }
    EXPECT_EQ(quick.value().version, library.value().version) << line;
    EXPECT_EQ(quick.value().request_id, library.value().request_id) << line;
    // The index tells which command type the variant holds. If the two differed, the std::get
    // calls below could throw on the library's result, and the test would fail there too.
    EXPECT_EQ(quick.value().command.index(), library.value().command.index()) << line;
    if (const auto* e = std::get_if<ExtractFile>(&quick.value().command)) {
      const auto& l = std::get<ExtractFile>(library.value().command);
      EXPECT_EQ(e->max_chars, l.max_chars) << line;
      EXPECT_EQ(e->tokenize, l.tokenize) << line;
      EXPECT_EQ(e->redact_namespaces, l.redact_namespaces) << line;
    }
    // get_if gives null for any other command, so lines of other kinds skip this check.
    if (const auto* t = std::get_if<TokenizeText>(&quick.value().command)) {
      EXPECT_EQ(t->text, std::get<TokenizeText>(library.value().command).text) << line;
    }
  }
}
