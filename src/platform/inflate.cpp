#include "platform/inflate.hpp"

#include <algorithm>
#include <optional>
#include <vector>
#include <zlib.h>

namespace tessel {

namespace {
constexpr const char* kCorrupt = "corrupt deflate stream";
constexpr const char* kIncomplete = "incomplete deflate stream";
constexpr const char* kNoMemory = "out of memory";
}  // namespace

struct RawInflater::State {
  const File* file;
  uint64_t next_offset;
  uint64_t remaining;  // stored bytes not yet read into `input`
  z_stream stream{};
  bool initialised = false;
  bool finished = false;
  std::optional<InflateError> pending;  // failure held back behind delivered output
  std::vector<unsigned char> input;

  State(const File& f, uint64_t offset, uint64_t size)
      : file(&f), next_offset(offset), remaining(size), input(kInflateInputBytes) {
    // -15: raw DEFLATE with the largest window, no header or trailer.
    initialised = inflateInit2(&stream, -15) == Z_OK;
  }
  ~State() {
    if (initialised) inflateEnd(&stream);
  }

  // Refills the input buffer from the file; a short read ends the input.
  std::optional<InflateError> refill() {
    size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, input.size()));
    auto got = file->read_at(next_offset, input.data(), want);
    if (!got) return InflateError{got.error().text};
    size_t n = got.value();
    next_offset += n;
    remaining = n < want ? 0 : remaining - n;
    stream.next_in = input.data();
    stream.avail_in = static_cast<uInt>(n);
    return std::nullopt;
  }

  // One step of inflate(); nullopt while progress is possible.
  std::optional<InflateError> step(char* out, size_t capacity, size_t& produced) {
    if (stream.avail_in == 0 && remaining > 0) {
      if (auto error = refill()) return error;
    }
    stream.next_out = reinterpret_cast<Bytef*>(out + produced);
    stream.avail_out = static_cast<uInt>(capacity - produced);
    int ret = inflate(&stream, Z_NO_FLUSH);
    produced = capacity - stream.avail_out;
    switch (ret) {
      case Z_STREAM_END:
        finished = true;
        return std::nullopt;
      case Z_OK:
        return std::nullopt;
      case Z_BUF_ERROR:
        // No progress possible. With all stored bytes used, the stream wants
        // bytes the entry does not have; with input left it would spin.
        if (stream.avail_in == 0 && remaining == 0) return InflateError{kIncomplete};
        return InflateError{kCorrupt};
      case Z_MEM_ERROR:
        return InflateError{kNoMemory};
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        return InflateError{kCorrupt};
    }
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
  if (!s.initialised) return fail(InflateError{kNoMemory});
  capacity = std::min<size_t>(capacity, kInflatePullBytes * 64);  // fits uInt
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
