#include "extract/ole/ole.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ascii.hpp"
#include "platform/little_endian.hpp"
#include "utf8.hpp"

namespace tessel {

namespace {

constexpr size_t kReadChunk = 65536;
constexpr size_t kHeaderSize = 512;
constexpr size_t kHeaderDifatEntries = 109;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// ---- Messages ----------------------------------------------------------

OleError corrupt_container(const std::string& description) {
  return OleError::corrupt("corrupt OLE2 container: " + description);
}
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
OleError stream_size_over_cap(std::string_view path, uint64_t length, uint64_t cap) {
  return OleError::corrupt("OLE2 stream " + std::string(path) + " size (" + std::to_string(length) +
                           " bytes) exceeds limit (" + std::to_string(cap) + " bytes)");
}
OleError stream_over_cap(std::string_view path, uint64_t cap) {
  return OleError::corrupt("OLE2 stream " + std::string(path) + " exceeds limit (" + std::to_string(cap) + " bytes)");
}
OleError stream_overflow() { return OleError::corrupt("OLE2 stream length overflow"); }

// ---- Header geometry -----------------------------------------------------


struct Geometry {
  uint64_t sector_size = 0;
  uint64_t mini_sector_size = 0;
  uint64_t sectors = 0;  // N
  uint64_t entries_per_sector() const { return sector_size / 4; }
  uint64_t offset(uint64_t sector) const { return (sector + 1) * sector_size; }
};

// The checks both the cheap trigger and the repair start with: signature,
// shifts, and a file made of whole sectors.
std::optional<Geometry> geometry_of(const unsigned char* header, uint64_t length) {
  if (length < kHeaderSize || std::memcmp(header, kSignature, sizeof kSignature) != 0) return std::nullopt;
  const uint16_t shift = le16(header + 30);
  const uint16_t mini_shift = le16(header + 32);
  if (shift != 9 && shift != 12) return std::nullopt;
  if (mini_shift > shift) return std::nullopt;
  Geometry g;
  g.sector_size = uint64_t{1} << shift;
  g.mini_sector_size = uint64_t{1} << mini_shift;
  if (length < g.sector_size || (length - g.sector_size) % g.sector_size != 0) return std::nullopt;
  g.sectors = (length - g.sector_size) / g.sector_size;
  return g;
}

bool inside(uint64_t offset, uint64_t size, uint64_t length) { return offset <= length && size <= length - offset; }

// The cheap check: does the last FAT sector listed in the header mark a slot
// past the end of the file as end of chain? One header read, one sector read.
bool has_bad_fat_slot(BufferedReader& reader, uint64_t length) {
  unsigned char header[kHeaderSize];
  if (!reader.seek(0)) return false;
  auto read = reader.read_full(header, kHeaderSize);
  if (!read || read.value() != kHeaderSize) return false;
  const auto g = geometry_of(header, length);
  if (!g) return false;
  std::optional<size_t> last;
  for (size_t i = 0; i < kHeaderDifatEntries; ++i) {
    if (le32(header + 76 + 4 * i) < g->sectors) last = i;
  }
  if (!last) return false;
  const uint64_t fat_sector = le32(header + 76 + 4 * *last);
  if (!inside(g->offset(fat_sector), g->sector_size, length)) return false;
  std::vector<unsigned char> sector(g->sector_size);
  if (!reader.seek(g->offset(fat_sector))) return false;
  auto got = reader.read_full(sector.data(), sector.size());
  if (!got || got.value() != sector.size()) return false;
  const uint64_t E = g->entries_per_sector();
  for (uint64_t k = 0; k < E; ++k) {
    if (*last * E + k >= g->sectors && le32(sector.data() + 4 * k) == kEndOfChain) return true;
  }
  return false;
}

OleResult<OleContainer> open_over_file(BufferedReader reader) {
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
  auto length = reader.seek_end();
  if (!length) return fail(OleError::io(length.error()));
  if (auto start = reader.seek(0); !start) return fail(OleError::io(start.error()));
  const uint64_t L = length.value();
  if (L >= kHeaderSize && L <= kOleContainerCap && has_bad_fat_slot(reader, L)) {
    auto bytes = read_all_capped(reader, cancel);
    if (!bytes) return bytes.take_error();
    std::string copy = std::move(bytes).value();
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
    if (bytes.size() > std::numeric_limits<uint64_t>::max() - n.value()) return fail(container_overflow());
    if (bytes.size() + n.value() > kOleContainerCap) return fail(container_over_cap());
    bytes.append(chunk.data(), n.value());
    if (is_cancelled(cancel)) return fail(OleError::cancelled());
  }
  return bytes;
}

bool normalize_ole2_free_slots_in_place(std::span<char> buffer) {
  const uint64_t L = buffer.size();
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  if (L < kHeaderSize) return false;
  const auto g = geometry_of(bytes, L);
  if (!g) return false;
  const uint64_t N = g->sectors;
  const uint64_t E = g->entries_per_sector();

  std::vector<uint64_t> fat_sectors;
  for (size_t i = 0; i < kHeaderDifatEntries; ++i) {
    const uint32_t sector = le32(bytes + 76 + 4 * i);
    if (sector < N) fat_sectors.push_back(sector);
  }
  uint64_t difat = le32(bytes + 68);
  for (uint64_t steps = 0; difat < N && steps < N; ++steps) {
    if (!inside(g->offset(difat), g->sector_size, L)) return false;
    const unsigned char* sector = bytes + g->offset(difat);
    for (uint64_t k = 0; k + 1 < E; ++k) {
      const uint32_t entry = le32(sector + 4 * k);
      if (entry < N) fat_sectors.push_back(entry);
    }
    difat = le32(sector + 4 * (E - 1));
  }

  std::vector<uint64_t> minifat_sectors;
  for (uint64_t m = le32(bytes + 60); m < N && minifat_sectors.size() < N;) {
    minifat_sectors.push_back(m);
    if (m / E >= fat_sectors.size()) break;
    const uint64_t slot = g->offset(fat_sectors[m / E]) + 4 * (m % E);
    if (!inside(slot, 4, L)) break;
    m = le32(bytes + slot);
  }

  std::optional<uint64_t> mini_in_use;
  const uint64_t directory = le32(bytes + 48);
  const uint64_t size_field_bytes = g->sector_size == 512 ? 4 : 8;
  if (directory < N && inside(g->offset(directory) + 120, size_field_bytes, L)) {
    const unsigned char* field = bytes + g->offset(directory) + 120;
    uint64_t mini_size = le32(field);
    if (size_field_bytes == 8) mini_size |= uint64_t{le32(field + 4)} << 32;
    mini_in_use = mini_size / g->mini_sector_size + (mini_size % g->mini_sector_size != 0);
  }

  bool changed = false;
  const auto free_slots_from = [&](const std::vector<uint64_t>& sectors, uint64_t first_unused) {
    for (size_t p = 0; p < sectors.size(); ++p) {
      if (!inside(g->offset(sectors[p]), g->sector_size, L)) continue;
      unsigned char* sector = bytes + g->offset(sectors[p]);
      for (uint64_t k = 0; k < E; ++k) {
        if (p * E + k < first_unused || le32(sector + 4 * k) != kEndOfChain) continue;
        std::memset(sector + 4 * k, 0xFF, 4);
        changed = true;
      }
    }
  };
  if (mini_in_use && !minifat_sectors.empty()) free_slots_from(minifat_sectors, *mini_in_use);
  free_slots_from(fat_sectors, N);
  static_assert(kFree == 0xFFFFFFFF, "the free mark is four 0xFF bytes");
  return changed;
}

std::string normalize_ole_path(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (out.empty()) return "/";
  if (out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

std::string decode_utf16le(std::string_view bytes) { return utf16le_to_utf8(bytes); }

bool holds_drm_content(const OleContainer& container) {
  constexpr std::string_view kDataSpaces = "/\x06" "DataSpaces/";
  bool data_spaces = false;
  bool drm = false;
  for (const CompoundEntry& entry : container.entries()) {
    const std::string_view path(entry.path);
    if (path == "/\x09" "DRMContent" && entry.is_stream) drm = true;
    if (!path.starts_with(kDataSpaces) && path != kDataSpaces.substr(0, kDataSpaces.size() - 1)) continue;
    data_spaces = true;
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (name.find("DRM") != std::string_view::npos) drm = true;
  }
  return data_spaces && drm;
}

std::optional<std::string> OleContainer::resolve_stream_path(std::string_view path) const {
  const std::string wanted = normalize_ole_path(path);
  if (file_.is_stream(wanted)) return wanted;
  for (const CompoundEntry& entry : file_.entries()) {
    if (!entry.is_stream) continue;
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
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kReadChunk, length - done));
    if (want == 0) break;
    auto n = stream.value().read(bytes.data() + done, want);
    if (!n) return fail(corrupt_stream(path, n.error()));
    if (n.value() == 0) break;
    if (done > std::numeric_limits<uint64_t>::max() - n.value()) return fail(stream_overflow());
    if (done + n.value() > cap) return fail(stream_over_cap(path, cap));
    done += n.value();
  }
  bytes.resize(static_cast<size_t>(done));
  input_.add(bytes.size());
  return bytes;
}

OleResult<std::string> read_stream(OleContainer& container, std::string_view path, const OleError& missing,
                                   const CancelFlag& cancel) {
  const std::optional<std::string> resolved = container.resolve_stream_path(path);
  if (!resolved) return fail(missing);
  return container.read_stream_capped(*resolved, kOleStreamCap, cancel);
}

}  // namespace tessel
