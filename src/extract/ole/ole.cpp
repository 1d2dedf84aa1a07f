/*
 * Opens OLE2 compound files and reads their streams under size caps, turning each failure into an
 * OleError with a finished message. Opening measures the file, checks it for the known writer
 * fault, and then builds the container either on a repaired copy in memory or directly on the
 * file. Reading goes in two steps: a requested path is first resolved to the spelling the file
 * uses, then that stream is read in chunks with the cancellation flag checked between them. Bytes
 * successfully read are counted in the container's meter.
 */
#include "extract/ole/ole.hpp"

#include <algorithm>
#include <limits>

#include "ascii.hpp"
#include "utf8.hpp"

namespace tessel {

namespace {

constexpr size_t kReadChunk = 65536;

// ---- Messages ----------------------------------------------------------

OleError corrupt_container(const std::string& description) {
  return OleError::corrupt("corrupt OLE2 container: " + description);
}
// Used when the measured size is already too large, so the message can name it; container_over_cap
// covers the case where the limit is passed during reading and no total is known.
OleError container_size_over_cap(uint64_t size) {
  return OleError::corrupt("OLE2 container size (" + std::to_string(size) + " bytes) exceeds limit (" +
                           std::to_string(kOleContainerCap) + " bytes)");
}
OleError container_over_cap() {
  return OleError::corrupt("OLE2 container exceeds limit (" + std::to_string(kOleContainerCap) + " bytes)");
}
OleError container_overflow() { return OleError::corrupt("OLE2 container length overflow"); }
OleError corrupt_stream(std::string_view path, const std::string& description) {
  return OleError::corrupt("corrupt OLE2 stream " + std::string(path) + ": " + description);
}
// Reports the length the stream declares, before anything is allocated; stream_over_cap is for a
// read that passes the cap.
OleError stream_size_over_cap(std::string_view path, uint64_t length, uint64_t cap) {
  return OleError::corrupt("OLE2 stream " + std::string(path) + " size (" + std::to_string(length) +
                           " bytes) exceeds limit (" + std::to_string(cap) + " bytes)");
}
OleError stream_over_cap(std::string_view path, uint64_t cap) {
  return OleError::corrupt("OLE2 stream " + std::string(path) + " exceeds limit (" + std::to_string(cap) + " bytes)");
}
OleError stream_overflow() { return OleError::corrupt("OLE2 stream length overflow"); }

OleResult<OleContainer> open_over_file(BufferedReader reader) {
  // open_ole may have left the reader anywhere after its check or a full copy, so the position is
  // reset first.
  if (auto moved = reader.seek(0); !moved) return fail(OleError::io(moved.error()));
  auto source = ReaderSource::open(std::move(reader));
  if (!source) return fail(OleError::io(source.error()));
  auto file = CompoundFile::open(std::move(source).value());
  if (!file) return fail(corrupt_container(file.error()));
  return OleContainer(std::move(file).value(), false);
}

}  // namespace

OleResult<OleContainer> open_ole(BufferedReader reader, const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return fail(OleError::cancelled());
  if (auto start = reader.seek(0); !start) return fail(OleError::io(start.error()));
  // The length serves both the cap test and the fault check; the reader then goes back to the
  // start.
  auto length = reader.seek_end();
  if (!length) return fail(OleError::io(length.error()));
  if (auto start = reader.seek(0); !start) return fail(OleError::io(start.error()));
  // A file with the known writer fault is repaired on a copy, when one fits.
  if (length.value() <= kOleContainerCap && has_stray_end_of_chain_slot(reader, length.value())) {
    // A read error or cancellation here fails the whole open; it does not fall back to the file on
    // disk.
    auto bytes = read_all_capped(reader, cancel);
    if (!bytes) return bytes.take_error();
    std::string copy = std::move(bytes).value();
    // When nothing was repaired the copy is dropped at the end of this block, and the container is
    // opened over the file below.
    if (normalize_ole2_free_slots_in_place(copy)) {
      auto file = CompoundFile::open(std::make_unique<MemorySource>(std::move(copy)));
      if (!file) return fail(corrupt_container(file.error()));
      return OleContainer(std::move(file).value(), true);
    }
  }
  return open_over_file(std::move(reader));
}

OleResult<std::string> read_all_capped(BufferedReader& reader, const CancelFlag& cancel) {
  auto size = reader.seek_end();
  if (!size) return fail(OleError::io(size.error()));
  // Refuses before the reserve below, which would otherwise ask for as much memory as the file
  // claims. A file of exactly kOleContainerCap bytes is accepted.
  if (size.value() > kOleContainerCap) return fail(container_size_over_cap(size.value()));
  if (auto start = reader.seek(0); !start) return fail(OleError::io(start.error()));
  if (is_cancelled(cancel)) return fail(OleError::cancelled());
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size.value()));
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    auto n = reader.read(chunk.data(), chunk.size());
    if (!n) return fail(OleError::io(n.error()));
    if (n.value() == 0) break;
    // Tested before the sum is formed, so the cap comparison on the next line cannot wrap around.
    if (bytes.size() > std::numeric_limits<uint64_t>::max() - n.value()) return fail(container_overflow());
    // The size was measured earlier and the file may have grown since, so the cap is enforced
    // again on what is really read.
    if (bytes.size() + n.value() > kOleContainerCap) return fail(container_over_cap());
    bytes.append(chunk.data(), n.value());
    if (is_cancelled(cancel)) return fail(OleError::cancelled());
  }
  return bytes;
}

// For example, "\WordDocument\" becomes "/WordDocument", while an empty path or one made only of
// slashes becomes "/". Trailing slashes go before the empty test, so the root keeps its single
// slash.
std::string normalize_ole_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (out.empty()) return "/";
  if (out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

std::string decode_utf16le(std::string_view bytes) { return utf16le_to_utf8(bytes); }

// Both flags are gathered over the whole list because the two signs may appear in either order,
// and one without the other is not enough.
bool holds_drm_content(const OleContainer& container) {
  constexpr std::string_view kDataSpaces = "/\x06" "DataSpaces/";
  bool data_spaces = false;
  bool drm = false;
  for (const CompoundEntry& entry : container.entries()) {
    const std::string_view path(entry.path);
    if (path == "/\x09" "DRMContent" && entry.is_stream) drm = true;
    // Accepts entries below the storage and, by comparing without the final slash, the storage
    // itself. A longer sibling name that merely begins the same way is not matched.
    if (!path.starts_with(kDataSpaces) && path != kDataSpaces.substr(0, kDataSpaces.size() - 1)) continue;
    data_spaces = true;
    // Only the last path component is searched, with case respected, so each entry is judged by
    // its own name and not by its parents'.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (name.find("DRM") != std::string_view::npos) drm = true;
  }
  return data_spaces && drm;
}

std::optional<std::string> OleContainer::resolve_stream_path(std::string_view path) const {
  const std::string wanted = normalize_ole_path(path);
  // The exact lookup comes first, so when names differ only in case the exact one wins; otherwise
  // the first match in entry order does.
  if (file_.is_stream(wanted)) return wanted;
  for (const CompoundEntry& entry : file_.entries()) {
    if (!entry.is_stream) continue;
    // Both sides are normalised for the comparison, but the entry's own spelling is returned.
    if (ascii_iequal(normalize_ole_path(entry.path), wanted)) return entry.path;
  }
  return std::nullopt;
}

OleResult<std::string> OleContainer::read_stream_capped(std::string_view path, uint64_t cap, const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return fail(OleError::cancelled());
  auto stream = file_.open_stream(path);
  if (!stream) return fail(corrupt_stream(path, stream.error()));
  const uint64_t length = stream.value().length();
  if (length > cap) return fail(stream_size_over_cap(path, length, cap));
  // The declared length is allocated once (it is within the cap) and filled
  // in chunks, so the flag is seen between chunks.
  std::string bytes(static_cast<size_t>(length), '\0');
  uint64_t done = 0;
  for (;;) {
    if (is_cancelled(cancel)) return fail(OleError::cancelled());
    // A stream of 100000 bytes is read as 65536 and then 34464; the next `want` is 0 and ends the
    // loop. Capping it by what remains also keeps the read inside the buffer.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, length - done));
    if (want == 0) break;
    auto n = stream.value().read(bytes.data() + done, want);
    if (!n) return fail(corrupt_stream(path, n.error()));
    // The stream ended before its declared length. That is not an error: the resize below cuts off
    // the zero bytes that were never filled.
    if (n.value() == 0) break;
    if (done > std::numeric_limits<uint64_t>::max() - n.value()) return fail(stream_overflow());
    if (done + n.value() > cap) return fail(stream_over_cap(path, cap));
    done += n.value();
  }
  bytes.resize(static_cast<size_t>(done));
  // Reached only on success, so a refused, failed or cancelled read adds nothing to the meter.
  input_.add(bytes.size());
  return bytes;
}

OleResult<std::string> read_stream(OleContainer& container, std::string_view path, const OleError& missing,
                                   const CancelFlag& cancel) {
  // Resolving first lets an absent stream give the caller's own error, while a stream that exists
  // but cannot be read gives the error of the read.
  const std::optional<std::string> resolved = container.resolve_stream_path(path);
  if (!resolved) return fail(missing);
  return container.read_stream_capped(*resolved, kOleStreamCap, cancel);
}

}  // namespace tessel
