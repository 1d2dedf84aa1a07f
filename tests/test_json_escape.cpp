#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json_escape.hpp"
#include "protocol.hpp"
#include "support/reference_encoder.hpp"

using namespace tessel;
using namespace tessel::test;

namespace {

using SizeFn = std::optional<size_t> (*)(std::string_view);
using WriteFn = char* (*)(char*, std::string_view);

struct Scan {
  const char* name;
  SizeFn size;
  WriteFn write;
};
const Scan kScans[] = {{"native", json_escaped_size, write_json_escaped},
                       {"portable", json_escaped_size_portable, write_json_escaped_portable}};

// The escaped text, or nothing when the scan finds it is not UTF-8. The
// storage is exactly the size given, so a write past it shows under ASan.
std::optional<std::string> escape(const Scan& scan, std::string_view text) {
  const auto size = scan.size(text);
  if (!size) return std::nullopt;
  std::string out(*size, '\0');
  char* end = scan.write(out.data(), text);
  EXPECT_EQ(static_cast<size_t>(end - out.data()), *size) << scan.name;
  return out;
}

}  // namespace

// Each case is tried at every position of a 16-byte block and again behind
// a run longer than a block, for both the native and the portable scan.
TEST(JsonEscape, EscapesAsTheJsonLibraryDoes) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;  // nothing: not UTF-8
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\"quoted\" \\ back", "\\\"quoted\\\" \\\\ back"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\x00\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f"},
      {"\x0b\x1b", "\\u000b\\u001b"},
      {" !#[]~", " !#[]~"},
      {"caf\xC3\xA9 \xE2\x80\xA8 \xE2\x80\xA9", "caf\xC3\xA9 \xE2\x80\xA8 \xE2\x80\xA9"},  // U+2028, U+2029 as they are
      {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},          // non-BMP, U+10FFFF
      {"\xEF\xBB\xBF\xE6\x9D\xB1\n", "\xEF\xBB\xBF\xE6\x9D\xB1\\n"},
      {std::string(40, '"'), [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\\\"";
         return s;
       }()},
      {std::string(33, '\x01'), [] {
         std::string s;
         for (int i = 0; i < 33; ++i) s += "\\u0001";
         return s;
       }()},
      {"bad \xFF byte", std::nullopt},
      {"\xC0\xAF", std::nullopt},          // overlong
      {"\xED\xA0\x80", std::nullopt},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xE6\x9D", std::nullopt},          // cut at the end
      {"\x80", std::nullopt},              // lone continuation
      {"\xE6\x9D\xB1\xB1", std::nullopt},  // one continuation too many
  };
  for (const Scan& scan : kScans) {
    for (const Case& c : cases) {
      for (size_t pad = 0; pad < 36; ++pad) {
        const std::string prefix(pad, 'a');
        const auto got = escape(scan, prefix + c.text);
        const std::optional<std::string> want = c.expected ? std::optional(prefix + *c.expected) : std::nullopt;
        EXPECT_EQ(got, want) << scan.name << ", " << pad << " bytes before " << testing::PrintToString(c.text);
        // The same behind the text, so the case falls in the tail as well.
        const auto after = escape(scan, c.text + prefix);
        const std::optional<std::string> want_after = c.expected ? std::optional(*c.expected + prefix) : std::nullopt;
        EXPECT_EQ(after, want_after) << scan.name << ", " << pad << " bytes after " << testing::PrintToString(c.text);
      }
    }
  }
}

// Whole answer lines against the encoder that escaped byte by byte.
TEST(JsonEscape, AnswerLinesMatchTheByteByByteEncoder) {
  auto line = [](const std::string& id, const ExtractOk& ok) {
    auto result = result_json(ExtractResult{ok});
    return encode_response(result ? success(id, std::move(result).value()) : result.error().to_response(id));
  };
  const std::string long_text = std::string(5000, 'x') + "\n\"\xE4\xB8\x96\"\t" + std::string(77, '\\');
  // Past the pieces the encoder writes in, with escapes on both sides of each cut.
  std::string pieces;
  for (int i = 0; pieces.size() < 40'000; ++i) pieces += i % 7 == 0 ? "\"\x02\n" : "caf\xC3\xA9 ";
  // Large enough for the line's storage to be offered huge pages.
  std::string large;
  while (large.size() < (9 << 20)) large += pieces;
  const ExtractOk cases[] = {
      {"", std::nullopt},
      {pieces, TokenizedStrings{pieces, pieces}},
      {large, std::nullopt},
      {long_text, std::nullopt},
      {long_text, TokenizedStrings{"a\"b", "\xE4\xB8\x96 \x01"}},
      {"ok", TokenizedStrings{"bad \xFF", "u"}},
      {long_text + "\xFF", std::nullopt},
  };
  for (const std::string id : {"r", "q\"\\\n\x01", "bad \xC3"}) {
    for (const ExtractOk& ok : cases) EXPECT_EQ(line(id, ok), reference_extract_ok_line(id, ok)) << id;
    const TokenizedStrings tokens{"\xE6\x9D\xB1\xE4\xBA\xAC tokyo", "\xE6\x9D\xB1 \xE4\xBA\xAC tokyo"};
    auto result = result_json(tokens);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(encode_response(success(id, std::move(result).value())), reference_tokens_line(id, tokens));
    EXPECT_EQ(encode_response(failure(id, kStdinError, "a\x01\xFF" "b")),
              reference_failure_line(id, std::string(kStdinError), "a\x01\xFF" "b"));
  }
}
