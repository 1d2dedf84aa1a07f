#pragma once
// zlib's raw inflate of a byte range of a file, the way the ZIP reader read
// entries before it used ISA-L: pread through a 32 KiB buffer, output pulled
// 16 KiB at a time into one buffer and thrown away. The floor the benchmarks
// compare with; returns the bytes produced.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/file.hpp"
#include "platform/inflate.hpp"

namespace tessel::bench {

inline uint64_t zlib_inflate_range(const File& file, uint64_t offset, uint64_t size) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  std::array<unsigned char, kInflateInputBytes> in;
  std::array<unsigned char, kInflatePullBytes> out;
  uint64_t left = size, produced = 0;
  int ret = Z_OK;
  while (ret != Z_STREAM_END) {
    if (z.avail_in == 0 && left > 0) {
      auto got = file.read_at(offset, in.data(), static_cast<size_t>(std::min<uint64_t>(left, in.size())));
      if (!got) break;
      offset += got.value();
      left -= got.value();
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(got.value());
    }
    z.next_out = out.data();
    z.avail_out = out.size();
    ret = inflate(&z, Z_NO_FLUSH);
    if (ret != Z_OK && ret != Z_STREAM_END) break;
    produced += out.size() - z.avail_out;
  }
  inflateEnd(&z);
  return produced;
}

}  // namespace tessel::bench
