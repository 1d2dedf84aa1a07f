// Files built to blow up cost memory and text in proportion to what they
// hold, with and without a budget.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "extract/common/read_budget.hpp"
#include "extract/dispatch.hpp"
#include "support/alloc_counter.hpp"
#include "support/hostile.hpp"
#include "support/zip_writer.hpp"

namespace tessel {
namespace {

using test::HostileShape;

constexpr size_t kMiB = size_t{1} << 20;

struct Outcome {
  std::string status;
  size_t text_bytes = 0;
  size_t peak_bytes = 0;
};

Outcome run_shape(const HostileShape& shape, const ExtractOptions& options) {
  test::TempFile file(shape.bytes, "." + shape.ext);
  Outcome outcome;
  CancelFlag cancel(false);
  std::optional<ExtractResult> result;
  outcome.peak_bytes = test::peak_bytes_during([&] { result = extract_file(file.path(), shape.ext, options, cancel); });
  if (!result) {
    outcome.status = "cancelled";
  } else if (const auto* ok = std::get_if<ExtractOk>(&*result)) {
    outcome.status = "ok";
    outcome.text_bytes = ok->text.size();
  } else if (const auto* rejected = std::get_if<Rejected>(&*result)) {
    outcome.status = "rejected: " + rejected->message;
  } else {
    outcome.status = "fallback";
  }
  return outcome;
}

ExtractOptions with_max_chars(uint64_t units) {
  ExtractOptions options;
  options.max_chars = units;
  return options;
}

ExtractOptions with_max_body_chars(uint64_t units) {
  ExtractOptions options;
  options.max_body_chars = units;
  return options;
}

// With no budget, "maxChars" 1000 or "maxBodyChars" 1000: the text stays
// within the fixed multiple of what the file holds, and memory within a
// small multiple of that plus the text.
TEST(HostileShapes, TextAndMemoryFollowTheInput) {
  const struct {
    const char* name;
    ExtractOptions options;
  } requests[] = {
      {"no budget", ExtractOptions{}},
      {"maxChars 1000", with_max_chars(1000)},
      {"maxBodyChars 1000", with_max_body_chars(1000)},
  };
  for (const HostileShape& shape : test::hostile_shapes(1)) {
    for (const auto& request : requests) {
      SCOPED_TRACE(shape.name + ", " + request.name);
      const Outcome outcome = run_shape(shape, request.options);
      EXPECT_EQ(outcome.status, "ok");
      const size_t text_bound = kTextBytesPerInputByte * shape.input_bytes + kTextAllowanceBytes;
      EXPECT_LE(outcome.text_bytes, text_bound);
      EXPECT_LE(outcome.peak_bytes, 4 * shape.input_bytes + 3 * outcome.text_bytes + 16 * kMiB);
      if (request.options.max_body_chars) {
        EXPECT_LE(outcome.text_bytes, 4 * *request.options.max_body_chars);
      }
    }
  }
}

}  // namespace
}  // namespace tessel
