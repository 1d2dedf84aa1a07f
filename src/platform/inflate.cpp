#include "platform/inflate.hpp"

#include <algorithm>
#include <optional>

#include <isa-l/igzip_lib.h>

namespace tessel {

namespace {
constexpr const char* kCorrupt = "corrupt deflate stream";
constexpr const char* kIncomplete = "incomplete deflate stream";
}  // namespace

// ISA-L's igzip inflater: the same raw DEFLATE as zlib's, decoded with wide
// table look-ups and vector copies, about twice as fast on document parts.
// Its state (about 85 KiB) holds the window itself, so nothing else is
// allocated; isal_inflate_init sets every field it reads, and the large
// tables are written before they are read, so the state is not zero-filled
// (an archive of 1,500 tiny parts would otherwise clear 130 MB).
struct RawInflater::State {
  const File* file;
  uint64_t next_offset;
  uint64_t remaining;  // stored bytes not yet read into `input`
  inflate_state stream;
  bool finished = false;
  std::optional<InflateError> pending;  // failure held back behind delivered output
  // No larger than the stored bytes, and not cleared (plain `new[]`, where
  // std::make_unique would zero it): a small part costs little to set up.
  size_t input_capacity;
  std::unique_ptr<unsigned char[]> input;

  State(const File& f, uint64_t offset, uint64_t size)
      : file(&f),
        next_offset(offset),
        remaining(size),
        input_capacity(static_cast<size_t>(std::min<uint64_t>(size, kInflateInputBytes))),
        input(new unsigned char[input_capacity]) {
    isal_inflate_init(&stream);
    stream.crc_flag = ISAL_DEFLATE;  // raw DEFLATE: no header, trailer or checksum
    stream.hist_bits = 0;            // the largest window, 32 KiB
  }

  // Refills the input buffer from the file; a short read ends the input.
  std::optional<InflateError> refill() {
    size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, input_capacity));
    auto got = file->read_at(next_offset, input.get(), want);
    if (!got) return InflateError{got.error().text};
    size_t n = got.value();
    next_offset += n;
    remaining = n < want ? 0 : remaining - n;
    stream.next_in = input.get();
    stream.avail_in = static_cast<uint32_t>(n);
    return std::nullopt;
  }

  // One call of isal_inflate(); nullopt while progress is possible.
  std::optional<InflateError> step(char* out, size_t capacity, size_t& produced) {
    if (stream.avail_in == 0 && remaining > 0) {
      if (auto error = refill()) return error;
    }
    stream.next_out = reinterpret_cast<uint8_t*>(out + produced);
    stream.avail_out = static_cast<uint32_t>(capacity - produced);
    const uint32_t in_before = stream.avail_in;
    const int ret = isal_inflate(&stream);
    const size_t made = capacity - stream.avail_out - produced;
    produced = capacity - stream.avail_out;
    // Negative: a bad block type or length, a code that does not decode, a
    // distance before the start of the output. With raw DEFLATE nothing else
    // (no dictionary, wrapper or checksum) can be asked for.
    if (ret != ISAL_DECOMP_OK) return InflateError{kCorrupt};
    if (stream.block_state == ISAL_BLOCK_FINISH) {
      finished = true;
      return std::nullopt;
    }
    if (made > 0 || stream.avail_in != in_before) return std::nullopt;
    // No progress possible. With all stored bytes used, the stream wants
    // bytes the entry does not have; with input left it would spin.
    if (stream.avail_in == 0 && remaining == 0) return InflateError{kIncomplete};
    return InflateError{kCorrupt};
  }
};

RawInflater::RawInflater(const File& file, uint64_t offset, uint64_t size)
    : state_(std::make_unique<State>(file, offset, size)) {}
RawInflater::RawInflater(RawInflater&&) noexcept = default;
RawInflater& RawInflater::operator=(RawInflater&&) noexcept = default;
RawInflater::~RawInflater() = default;

Result<RawInflater::Piece, InflateError> RawInflater::pull(char* out, size_t capacity) {
  State& s = *state_;
  if (s.pending) return fail(*s.pending);
  capacity = std::min<size_t>(capacity, kInflatePullBytes * 64);  // fits the 32-bit counts
  size_t produced = 0;
  while (!s.finished && produced < capacity) {
    auto error = s.step(out, capacity, produced);
    if (!error) continue;
    if (produced == 0) return fail(std::move(*error));
    s.pending = std::move(error);
    break;
  }
  return Piece{produced, s.finished};
}

}  // namespace tessel
