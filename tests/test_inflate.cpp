#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/inflate.hpp"
#include "support/reference_inflate.hpp"
#include "support/zip_writer.hpp"

using namespace tessel;
using namespace tessel::test;

namespace {

constexpr size_t kNoCap = size_t{1} << 30;

// Text that compresses like a document part, with bytes that do not: long
// enough to cross the 32 KiB window, the input buffer and many pulls.
std::string mixed_bytes(size_t size) {
  std::mt19937 rng(7);
  std::string out;
  while (out.size() < size) {
    out += "<w:p><w:r><w:t>quarterly figures, region ";
    out += std::to_string(rng() % 1000);
    out += "</w:t></w:r></w:p>";
    for (int i = 0, n = static_cast<int>(rng() % 40); i < n; ++i) out.push_back(static_cast<char>(rng()));
  }
  out.resize(size);
  return out;
}

}  // namespace

// Every pull size gives the stream's bytes, whatever kind of blocks hold
// them: stored (level 0), fixed and dynamic codes.
TEST(RawInflater, RoundTripsAtEveryPullSize) {
  const std::string inputs[] = {"", "a", mixed_bytes(300'000), std::string(200'000, 'z')};
  const size_t pulls[] = {1, 3, 4096, kInflatePullBytes, 1 << 20};
  for (const std::string& input : inputs) {
    for (int level : {0, 1, 6, 9}) {
      const std::string stream = deflate_raw(input, level);
      for (size_t pull : pulls) {
        const InflateOutcome out = raw_inflater_run(stream, pull, kNoCap);
        EXPECT_EQ(out.error, "") << input.size() << " bytes, level " << level << ", pull " << pull;
        EXPECT_TRUE(out.bytes == input) << input.size() << " bytes, level " << level << ", pull " << pull;
      }
    }
  }
}

TEST(RawInflater, FailuresAndWhatComesBeforeThem) {
  const std::string whole = deflate_raw(mixed_bytes(100'000));
  // A distance of 1 before any output: fixed codes, literal-free match.
  const std::string too_far_back("\x03\x02\x00", 3);
  struct Case {
    const char* what;
    std::string stream;
    const char* reason;
  };
  const Case cases[] = {
      {"no bytes", "", "incomplete deflate stream"},
      {"cut in the middle", whole.substr(0, whole.size() / 2), "incomplete deflate stream"},
      {"cut before the last byte", whole.substr(0, whole.size() - 1), "incomplete deflate stream"},
      {"reserved block type", "\xff\xff\xff\xff", "corrupt deflate stream"},
      {"stored block whose length check fails", std::string("\x01\x05\x00\x00\x00hello", 10), "corrupt deflate stream"},
      {"distance before the start", too_far_back, "corrupt deflate stream"},
      {"bytes after the final block", deflate_raw("hello world") + "trailing", ""},
  };
  for (const Case& c : cases) {
    const InflateOutcome reference = zlib_inflate_raw(c.stream, kNoCap);
    for (size_t pull : {size_t{1}, kInflatePullBytes}) {
      const InflateOutcome out = raw_inflater_run(c.stream, pull, kNoCap);
      EXPECT_EQ(out.error, c.reason) << c.what << ", pull " << pull;
      EXPECT_EQ(reference.error, c.reason) << c.what << " (zlib)";
    }
  }
  // The output made before a failure comes first; the failure with the next pull.
  const std::string cut = whole.substr(0, whole.size() / 2);
  const File file = file_with_bytes(cut);
  RawInflater inflater(file, 0, cut.size());
  std::string out(kInflatePullBytes, '\0');
  size_t delivered = 0;
  for (;;) {
    auto piece = inflater.pull(out.data(), out.size());
    if (!piece) {
      EXPECT_EQ(piece.error().reason, "incomplete deflate stream");
      break;
    }
    ASSERT_FALSE(piece.value().end);
    ASSERT_GT(piece.value().size, 0u);
    delivered += piece.value().size;
  }
  EXPECT_GT(delivered, 10'000u);
}

// A read of the file beneath that fails gives the system's own text.
TEST(RawInflater, FileErrorsCarryTheSystemText) {
  const File closed(-1);
  RawInflater inflater(closed, 0, 100);
  char out[64];
  auto piece = inflater.pull(out, sizeof out);
  ASSERT_FALSE(piece);
  EXPECT_EQ(piece.error().reason, "Bad file descriptor");
}
