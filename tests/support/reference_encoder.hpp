#pragma once
// The answer lines as the sidecar wrote them when it escaped text one byte
// at a time after a separate UTF-8 check: the reference the encoder is
// compared with in tests, fuzzing and benchmarks.

#include <string>

#include "protocol.hpp"

namespace tessel::test {

// The worker's line for an "ok" extraction: the result, or the
// "serialize_error" answer when a text is not UTF-8.
std::string reference_extract_ok_line(const std::string& request_id, const ExtractOk& ok);
// The same for the tokens of "tokenize_text".
std::string reference_tokens_line(const std::string& request_id, const TokenizedStrings& tokens);
// An error answer.
std::string reference_failure_line(const std::string& request_id, const std::string& code, const std::string& message);

}  // namespace tessel::test
