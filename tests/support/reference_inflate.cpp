/*
 * Two ways to inflate a raw deflate stream, one through zlib and one through RawInflater, reported
 * in the same InflateOutcome so that they can be compared. Both keep the bytes delivered before an
 * error and apply the cap alike.
 */
#include "support/reference_inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "platform/inflate.hpp"
#include "support/zip_writer.hpp"

namespace tessel::test {

InflateOutcome zlib_inflate_raw(std::string_view stream, size_t cap) {
  InflateOutcome outcome;
  z_stream z{};
  // Negative window bits mean raw deflate, with no zlib header or checksum; 15 allows the full 32
  // KiB window.
  if (inflateInit2(&z, -15) != Z_OK) {
    outcome.error = "out of memory";
    return outcome;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::vector<char> out(16384);
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&z, Z_NO_FLUSH);
    outcome.bytes.append(out.data(), out.size() - z.avail_out);
    // Tested before the stream's end, so output of exactly `cap` bytes counts as capped even if
    // the stream is complete.
    if (outcome.bytes.size() >= cap) {
      outcome.bytes.resize(cap);
      outcome.capped = true;
      break;
    }
    if (ret == Z_STREAM_END) break;
    if (ret == Z_OK) continue;
    // No progress: with every byte used the stream wants more than it has.
    outcome.error = ret == Z_BUF_ERROR && z.avail_in == 0 ? "incomplete deflate stream" : "corrupt deflate stream";
    break;
  }
  inflateEnd(&z);
  return outcome;
}

InflateOutcome raw_inflater_run(std::string_view stream, size_t pull, size_t cap) {
  InflateOutcome outcome;
  const File file = file_with_bytes(stream);
  RawInflater inflater(file, 0, stream.size());
  // A pull size of 0 is raised to 1, since an empty buffer could never receive a byte.
  std::vector<char> out(std::max<size_t>(pull, 1));
  // Every pull either delivers bytes, ends or fails; the bound is a backstop.
  for (size_t turn = 0; turn <= cap + 1; ++turn) {
    auto piece = inflater.pull(out.data(), out.size());
    if (!piece) {
      outcome.error = piece.error().reason;
      return outcome;
    }
    outcome.bytes.append(out.data(), piece.value().size);
    if (outcome.bytes.size() >= cap) {
      outcome.bytes.resize(cap);
      outcome.capped = true;
      return outcome;
    }
    if (piece.value().end) return outcome;
  }
  outcome.error = "no progress";
  return outcome;
}

}  // namespace tessel::test
