// RawInflater against zlib's inflate, the reference. Whatever zlib inflates,
// RawInflater inflates to the same bytes, at any pull size; so a stream it
// refuses, zlib refuses too. (The other way round is not required: zlib also
// refuses a block whose Huffman code leaves codes unused before decoding
// it, which RawInflater decodes as long as no unused code occurs.) The input
// is tried as a raw stream, and deflated by zlib with the level and strategy
// its first byte picks.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/reference_inflate.hpp"

using namespace tessel::test;

namespace {

constexpr size_t kCap = 1 << 20;
constexpr size_t kPulls[] = {1, 7, 300, 16384};

std::string deflate_with(std::string_view data, int level, int strategy) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) std::abort();
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

bool same(const InflateOutcome& a, const InflateOutcome& b) {
  return a.bytes == b.bytes && a.error == b.error && a.capped == b.capped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t pull = kPulls[choice & 3];

  const InflateOutcome reference = zlib_inflate_raw(input, kCap);
  const InflateOutcome raw = raw_inflater_run(input, pull, kCap);
  if (reference.error.empty() && !same(reference, raw)) std::abort();

  constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const int level = (choice >> 2) % 10;
  const std::string deflated = deflate_with(input, level, kStrategies[(choice >> 2) / 10 % 5]);
  const InflateOutcome round_trip = raw_inflater_run(deflated, pull, kCap);
  if (!round_trip.error.empty() || round_trip.bytes != input.substr(0, kCap)) std::abort();
  return 0;
}
