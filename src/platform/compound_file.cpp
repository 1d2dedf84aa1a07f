#include "platform/compound_file.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "platform/encoding.hpp"
#include "platform/little_endian.hpp"

namespace tessel {

namespace {

constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;  // numbers from here on are marks
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr uint32_t kFreeSlot = 0xFFFFFFFF;
constexpr size_t kHeaderSize = 512;
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kDirEntrySize = 128;
constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
// Real files nest a few levels; the limit keeps hostile trees from making
// paths (and the memory they take) grow with the square of the entry count.
constexpr int kMaxDepth = 64;
constexpr char kSignature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};

// The header's fields, by offset.
constexpr size_t kHeaderSectorShift = 30;
constexpr size_t kHeaderMiniSectorShift = 32;
constexpr size_t kHeaderFirstDirectorySector = 48;
constexpr size_t kHeaderMiniStreamCutoff = 56;
constexpr size_t kHeaderFirstMiniFatSector = 60;
constexpr size_t kHeaderFirstDifatSector = 68;
constexpr size_t kHeaderDifat = 76;  // the first kHeaderDifatEntries FAT sector numbers

// A directory entry's fields, by offset.
constexpr size_t kEntryNameLength = 64;  // the name (UTF-16LE) fills the bytes before it
constexpr size_t kEntryType = 66;
constexpr size_t kEntryLeftSibling = 68;
constexpr size_t kEntryRightSibling = 72;
constexpr size_t kEntryChild = 76;
constexpr size_t kEntryStartSector = 116;
constexpr size_t kEntryStreamSize = 120;  // 64 bits; only the low half counts with 512-byte sectors

std::string num(uint64_t n) { return std::to_string(n); }

// The header as read once: the geometry and where the structures start.
struct Header {
  uint32_t sector_size = 0;
  uint32_t mini_sector_size = 0;
  uint32_t first_directory = 0;
  uint32_t mini_cutoff = 0;
  uint32_t first_minifat = 0;
  uint32_t first_difat = 0;
  uint32_t difat[kHeaderDifatEntries] = {};

  uint64_t sector_offset(uint64_t sector) const { return (sector + 1) * sector_size; }
  uint64_t slots_per_sector() const { return sector_size / 4; }
};

// The header's fields from its kHeaderSize bytes, once the signature and the
// sector shifts are checked.
Result<Header, std::string> parse_header(const unsigned char* raw) {
  if (std::memcmp(raw, kSignature, sizeof kSignature) != 0) return fail(std::string("no compound-file signature"));
  const uint16_t shift = le16(raw + kHeaderSectorShift);
  const uint16_t mini_shift = le16(raw + kHeaderMiniSectorShift);
  if (shift != 9 && shift != 12) return fail("unsupported sector size shift " + num(shift));
  if (mini_shift > shift) return fail("mini sector shift " + num(mini_shift) + " exceeds the sector shift");
  Header h;
  h.sector_size = 1u << shift;
  h.mini_sector_size = 1u << mini_shift;
  h.first_directory = le32(raw + kHeaderFirstDirectorySector);
  h.mini_cutoff = le32(raw + kHeaderMiniStreamCutoff);
  h.first_minifat = le32(raw + kHeaderFirstMiniFatSector);
  h.first_difat = le32(raw + kHeaderFirstDifatSector);
  for (size_t i = 0; i < kHeaderDifatEntries; ++i) h.difat[i] = le32(raw + kHeaderDifat + 4 * i);
  return h;
}

// A directory entry's stream size. With 512-byte sectors only the low half
// is meaningful; some writers leave garbage in the high half.
uint64_t entry_stream_size(const unsigned char* entry, uint32_t sector_size) {
  const uint64_t low = le32(entry + kEntryStreamSize);
  return sector_size == 512 ? low : low | (uint64_t{le32(entry + kEntryStreamSize + 4)} << 32);
}

struct DirEntry {
  std::string name;
  uint8_t type = 0;
  uint32_t left = kNoStream;
  uint32_t right = kNoStream;
  uint32_t child = kNoStream;
  uint32_t start = 0;
  uint64_t size = 0;
};

}  // namespace

struct CompoundFileState {
  std::unique_ptr<SeekableSource> source;
  Header header;
  uint64_t sector_count = 0;  // sectors that start inside the file
  std::vector<uint32_t> fat;
  std::vector<DirEntry> directory;
  std::vector<CompoundEntry> entries;
  std::vector<uint32_t> entry_directory_index;  // parallel to entries
  std::unordered_map<std::string_view, size_t> by_path;  // into entries
  // Loaded on the first read of a small stream.
  bool mini_loaded = false;
  std::optional<std::string> mini_error;
  std::vector<uint32_t> minifat;
  std::vector<uint32_t> mini_stream_sectors;

  uint64_t sector_offset(uint32_t sector) const { return header.sector_offset(sector); }
  Result<Unit, std::string> read_sector(uint32_t sector, unsigned char* out, std::string_view what);
  Result<std::vector<uint32_t>, std::string> follow_chain(uint32_t start, uint64_t count, std::string_view what) const;
  Result<Unit, std::string> load_fat();
  Result<Unit, std::string> load_directory();
  Result<Unit, std::string> walk_tree();
  Result<Unit, std::string> load_mini();
};

Result<size_t, std::string> MemorySource::read_at(uint64_t offset, void* out, size_t size) {
  if (offset >= bytes_.size()) return size_t{0};
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, bytes_.size() - offset));
  std::memcpy(out, bytes_.data() + offset, n);
  return n;
}

Result<std::unique_ptr<ReaderSource>, IoError> ReaderSource::open(BufferedReader reader) {
  auto size = reader.seek_end();
  if (!size) return size.take_error();
  return std::unique_ptr<ReaderSource>(new ReaderSource(std::move(reader), size.value()));
}

Result<size_t, std::string> ReaderSource::read_at(uint64_t offset, void* out, size_t size) {
  if (auto moved = reader_.seek(offset); !moved) return fail(moved.error().text);
  auto n = reader_.read_full(out, size);
  if (!n) return fail(n.error().text);
  return n.value();
}

Result<Unit, std::string> CompoundFileState::read_sector(uint32_t sector, unsigned char* out, std::string_view what) {
  if (sector >= sector_count) return fail(std::string(what) + " sector " + num(sector) + " lies outside the file");
  auto n = source->read_at(sector_offset(sector), out, header.sector_size);
  if (!n) return n.take_error();
  if (n.value() != header.sector_size) {
    return fail(std::string(what) + " sector " + num(sector) + " is cut short by the end of the file");
  }
  return Unit{};
}

// The first `count` sectors of the chain from `start` (fewer when it ends
// first). Every link is checked against the FAT and against the sectors
// already taken, so a loop is an error; the count is never above the number
// of sectors in the file.
Result<std::vector<uint32_t>, std::string> CompoundFileState::follow_chain(uint32_t start, uint64_t count,
                                                                           std::string_view what) const {
  // A chain never holds more distinct sectors than the file.
  count = std::min(count, sector_count);
  std::vector<uint32_t> chain;
  chain.reserve(static_cast<size_t>(count));
  std::vector<bool> seen(count > 0 ? fat.size() : 0, false);
  uint32_t sector = start;
  for (uint64_t i = 0; i < count; ++i) {
    // A chain that ends early, with its end mark or a link out of the file,
    // gives a shorter stream: the data up to there is still readable.
    if (sector >= fat.size()) break;
    if (seen[sector]) return fail(std::string(what) + " chain loops back to sector " + num(sector));
    seen[sector] = true;
    chain.push_back(sector);
    sector = fat[sector];
  }
  return chain;
}

Result<Unit, std::string> CompoundFileState::load_fat() {
  // FAT sector numbers: the header's list, then the DIFAT chain. Each block
  // lists its sectors up to the first mark.
  std::vector<uint32_t> fat_sectors;
  for (uint32_t sector : header.difat) {
    if (sector >= kMaxRegularSector) break;
    fat_sectors.push_back(sector);
  }
  const size_t per_sector = header.sector_size / 4;
  std::vector<unsigned char> buffer(header.sector_size);
  uint32_t difat = header.first_difat;
  for (uint64_t steps = 0; difat < kMaxRegularSector; ++steps) {
    if (steps >= sector_count) return fail("DIFAT chain loops or is longer than the file");
    if (auto read = read_sector(difat, buffer.data(), "DIFAT"); !read) return read.take_error();
    for (size_t i = 0; i + 1 < per_sector; ++i) {
      const uint32_t sector = le32(buffer.data() + 4 * i);
      if (sector >= kMaxRegularSector) break;
      fat_sectors.push_back(sector);
    }
    difat = le32(buffer.data() + 4 * (per_sector - 1));
  }
  if (fat_sectors.empty()) return fail("header lists no FAT sector");
  // Only the slots of sectors inside the file matter; the rest of the last
  // FAT sector (and any FAT sector past them) describes nothing.
  fat.reserve(static_cast<size_t>(std::min<uint64_t>(sector_count, fat_sectors.size() * per_sector)));
  for (uint32_t sector : fat_sectors) {
    if (fat.size() >= sector_count) break;
    if (auto read = read_sector(sector, buffer.data(), "FAT"); !read) return read.take_error();
    for (size_t i = 0; i < per_sector && fat.size() < sector_count; ++i) fat.push_back(le32(buffer.data() + 4 * i));
  }
  return Unit{};
}

Result<Unit, std::string> CompoundFileState::load_directory() {
  // The directory has no declared length: its chain runs to the end mark.
  std::vector<uint32_t> chain;
  uint32_t sector = header.first_directory;
  while (sector != kEndOfChain) {
    if (chain.size() >= sector_count) return fail("directory chain loops or is longer than the file");
    if (sector >= fat.size()) return fail("directory chain names sector " + num(sector) + ", outside the file");
    chain.push_back(sector);
    sector = fat[sector];
  }
  if (chain.empty()) return fail("the directory is empty");
  const size_t per_sector = header.sector_size / kDirEntrySize;
  std::vector<unsigned char> buffer(header.sector_size);
  directory.reserve(chain.size() * per_sector);
  for (uint32_t s : chain) {
    if (auto read = read_sector(s, buffer.data(), "directory"); !read) return read.take_error();
    for (size_t i = 0; i < per_sector; ++i) {
      const unsigned char* e = buffer.data() + i * kDirEntrySize;
      DirEntry entry;
      // The length counts the terminating NUL; a length out of range is
      // taken as the whole name field.
      const size_t length_field = le16(e + kEntryNameLength);
      const size_t name_bytes =
          length_field >= 2 && length_field <= kEntryNameLength ? length_field - 2 : kEntryNameLength - 2;
      std::string_view raw(reinterpret_cast<const char*>(e), name_bytes & ~size_t{1});
      entry.name = decode_legacy(LegacyEncoding::Utf16Le, raw).text;
      entry.type = e[kEntryType];
      entry.left = le32(e + kEntryLeftSibling);
      entry.right = le32(e + kEntryRightSibling);
      entry.child = le32(e + kEntryChild);
      entry.start = le32(e + kEntryStartSector);
      entry.size = entry_stream_size(e, header.sector_size);
      directory.push_back(std::move(entry));
    }
  }
  if (directory[0].type != kTypeRoot) return fail("the first directory entry is not the root");
  return Unit{};
}

// Depth first from the root; each storage's children are the in-order walk
// of its sibling tree. Entries reached twice are listed once, so a looping
// tree ends.
Result<Unit, std::string> CompoundFileState::walk_tree() {
  struct Task {
    uint32_t index;
    size_t parent;  // into entries; SIZE_MAX for the root
    int depth;
    bool emit;
  };
  constexpr size_t kRoot = SIZE_MAX;
  std::vector<bool> seen(directory.size(), false);
  seen[0] = true;
  std::vector<Task> tasks{{directory[0].child, kRoot, 1, false}};
  // Paths cost memory; a directory whose paths outgrow its own bytes by far is hostile.
  const uint64_t path_budget = 4 * directory.size() * uint64_t{kDirEntrySize} + 65536;
  uint64_t path_bytes = 0;
  while (!tasks.empty()) {
    const Task task = tasks.back();
    tasks.pop_back();
    // Links past the end of the directory lead nowhere and are dropped.
    if (task.index >= directory.size()) continue;
    const DirEntry& entry = directory[task.index];
    if (task.emit) {
      if (entry.type != kTypeStorage && entry.type != kTypeStream) continue;
      std::string path = task.parent == kRoot ? std::string() : entries[task.parent].path;
      path += '/';
      path += entry.name;
      path_bytes += path.size();
      if (path_bytes > path_budget) return fail("directory paths are too long");
      entries.push_back({std::move(path), entry.type == kTypeStream, entry.type == kTypeStream ? entry.size : 0});
      entry_directory_index.push_back(task.index);
      if (entry.type == kTypeStorage) {
        if (task.depth >= kMaxDepth) return fail("directory tree is nested deeper than " + num(kMaxDepth) + " levels");
        tasks.push_back({entry.child, entries.size() - 1, task.depth + 1, false});
      }
      continue;
    }
    if (seen[task.index]) continue;
    seen[task.index] = true;
    // Stack order: left subtree first, then the node, then the right subtree.
    tasks.push_back({entry.right, task.parent, task.depth, false});
    tasks.push_back({task.index, task.parent, task.depth, true});
    tasks.push_back({entry.left, task.parent, task.depth, false});
  }
  by_path.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) by_path.emplace(entries[i].path, i);
  return Unit{};
}

Result<Unit, std::string> CompoundFileState::load_mini() {
  const DirEntry& root = directory[0];
  const uint64_t sector_size = header.sector_size;
  auto stream_sectors = follow_chain(root.start, (root.size + sector_size - 1) / sector_size, "mini stream");
  if (!stream_sectors) return stream_sectors.take_error();
  mini_stream_sectors = std::move(stream_sectors).value();
  // The MiniFAT runs to its end mark; its sectors are ordinary ones.
  std::vector<unsigned char> buffer(header.sector_size);
  uint32_t sector = header.first_minifat;
  const uint64_t needed = (root.size + header.mini_sector_size - 1) / header.mini_sector_size;
  for (uint64_t steps = 0; sector != kEndOfChain && minifat.size() < needed; ++steps) {
    if (steps >= sector_count) return fail("MiniFAT chain loops or is longer than the file");
    if (sector >= fat.size()) return fail("MiniFAT chain names sector " + num(sector) + ", outside the file");
    if (auto read = read_sector(sector, buffer.data(), "MiniFAT"); !read) return read.take_error();
    for (size_t i = 0; i < sector_size / 4 && minifat.size() < needed; ++i) minifat.push_back(le32(buffer.data() + 4 * i));
    sector = fat[sector];
  }
  return Unit{};
}

Result<CompoundFile, std::string> CompoundFile::open(std::unique_ptr<SeekableSource> source) {
  auto state = std::make_unique<CompoundFileState>();
  state->source = std::move(source);
  const uint64_t size = state->source->size();
  if (size < kHeaderSize) return fail("file of " + num(size) + " bytes is shorter than the 512-byte header");
  unsigned char raw[kHeaderSize];
  auto read = state->source->read_at(0, raw, kHeaderSize);
  if (!read) return read.take_error();
  if (read.value() != kHeaderSize) return fail("header is cut short");
  auto header = parse_header(raw);
  if (!header) return header.take_error();
  state->header = header.value();
  const Header& h = state->header;
  // A last sector cut short by the end of the file still counts; reads of
  // its missing bytes fail.
  state->sector_count = size <= h.sector_size ? 0 : (size - h.sector_size + h.sector_size - 1) / h.sector_size;
  if (auto fat = state->load_fat(); !fat) return fat.take_error();
  if (auto dir = state->load_directory(); !dir) return dir.take_error();
  if (auto tree = state->walk_tree(); !tree) return tree.take_error();
  return CompoundFile(std::move(state));
}

CompoundFile::CompoundFile(std::unique_ptr<CompoundFileState> state) : state_(std::move(state)) {}
CompoundFile::CompoundFile(CompoundFile&&) noexcept = default;
CompoundFile& CompoundFile::operator=(CompoundFile&&) noexcept = default;
CompoundFile::~CompoundFile() = default;

const std::vector<CompoundEntry>& CompoundFile::entries() const { return state_->entries; }

bool CompoundFile::is_stream(std::string_view path) const {
  auto found = state_->by_path.find(path);
  return found != state_->by_path.end() && state_->entries[found->second].is_stream;
}

Result<CompoundStream, std::string> CompoundFile::open_stream(std::string_view path) {
  CompoundFileState& s = *state_;
  auto found = s.by_path.find(path);
  if (found == s.by_path.end() || !s.entries[found->second].is_stream) return fail(std::string("no such stream"));
  const DirEntry& entry = s.directory[s.entry_directory_index[found->second]];
  if (entry.size == 0) return CompoundStream(&s, {}, false, 0);
  if (entry.size >= s.header.mini_cutoff) {
    const uint64_t count = (entry.size + s.header.sector_size - 1) / s.header.sector_size;
    auto chain = s.follow_chain(entry.start, count, "stream");
    if (!chain) return chain.take_error();
    const uint64_t held = chain.value().size() * uint64_t{s.header.sector_size};
    return CompoundStream(&s, std::move(chain).value(), false, std::min(entry.size, held));
  }
  if (!s.mini_loaded) {
    s.mini_loaded = true;
    if (auto mini = s.load_mini(); !mini) s.mini_error = mini.error();
  }
  if (s.mini_error) return fail(*s.mini_error);
  const uint64_t count = (entry.size + s.header.mini_sector_size - 1) / s.header.mini_sector_size;
  // Mini sectors past the mini stream's own sectors hold nothing. (The
  // header's cutoff may put large streams here; their chains are bounded the same way.)
  const uint64_t usable = std::min<uint64_t>(
      s.minifat.size(), s.mini_stream_sectors.size() * uint64_t{s.header.sector_size} / s.header.mini_sector_size);
  std::vector<uint32_t> chain;
  chain.reserve(static_cast<size_t>(std::min(count, usable)));
  std::vector<bool> seen(static_cast<size_t>(usable), false);
  uint32_t mini = entry.start;
  for (uint64_t i = 0; i < count; ++i) {
    if (mini >= usable) break;
    if (seen[mini]) return fail("small stream chain loops back to mini sector " + num(mini));
    seen[mini] = true;
    chain.push_back(mini);
    mini = s.minifat[mini];
  }
  const uint64_t held = chain.size() * uint64_t{s.header.mini_sector_size};
  return CompoundStream(&s, std::move(chain), true, std::min(entry.size, held));
}

Result<size_t, std::string> CompoundStream::read(void* out, size_t size) {
  if (position_ >= length_ || size == 0) return size_t{0};
  const uint64_t unit = mini_ ? file_->header.mini_sector_size : file_->header.sector_size;
  const uint64_t sector_size = file_->header.sector_size;
  const uint64_t wanted = std::min<uint64_t>(size, length_ - position_);
  const size_t index = static_cast<size_t>(position_ / unit);
  const uint64_t within = position_ % unit;
  uint64_t offset = 0;
  uint64_t run = unit - within;
  if (mini_) {
    // A mini sector lies inside one sector of the mini stream.
    const uint64_t mini_offset = uint64_t{units_[index]} * unit + within;
    const uint64_t host = mini_offset / sector_size;
    if (host >= file_->mini_stream_sectors.size()) return fail(std::string("small stream data lies past the mini stream"));
    offset = file_->sector_offset(file_->mini_stream_sectors[host]) + mini_offset % sector_size;
  } else {
    offset = file_->sector_offset(units_[index]) + within;
    // Neighbouring sectors are read in one go.
    for (size_t next = index + 1; run < wanted && next < units_.size() && units_[next] == units_[next - 1] + 1; ++next) {
      run += unit;
    }
  }
  const size_t take = static_cast<size_t>(std::min(run, wanted));
  auto n = file_->source->read_at(offset, out, take);
  if (!n) return n.take_error();
  if (n.value() != take) return fail(std::string("stream data lies past the end of the file"));
  position_ += take;
  return take;
}

// ---- The repair of stray end-of-chain slots ------------------------------

namespace {

// The header of a file made of whole sectors (the only files the repair
// touches) and the number of sectors after it.
struct Geometry {
  Header header;
  uint64_t sectors = 0;
};

std::optional<Geometry> whole_sector_geometry(const unsigned char* raw, uint64_t length) {
  if (length < kHeaderSize) return std::nullopt;
  auto header = parse_header(raw);
  if (!header) return std::nullopt;
  const uint64_t sector_size = header.value().sector_size;
  if (length < sector_size || (length - sector_size) % sector_size != 0) return std::nullopt;
  return Geometry{header.value(), (length - sector_size) / sector_size};
}

bool inside(uint64_t offset, uint64_t size, uint64_t length) { return offset <= length && size <= length - offset; }

// The file in memory, with its geometry.
struct SectorImage {
  unsigned char* bytes;
  uint64_t length;
  Geometry geometry;

  const Header& header() const { return geometry.header; }
  uint64_t sectors() const { return geometry.sectors; }
  bool holds_sector(uint64_t sector) const {
    return inside(header().sector_offset(sector), header().sector_size, length);
  }
  unsigned char* sector(uint64_t sector) const { return bytes + header().sector_offset(sector); }
};

// The FAT sectors inside the file, in FAT order: the header's list, then the
// DIFAT chain's. None when a DIFAT sector lies outside the file.
std::optional<std::vector<uint64_t>> fat_sectors_of(const SectorImage& image) {
  const uint64_t sectors = image.sectors();
  const uint64_t per_sector = image.header().slots_per_sector();
  std::vector<uint64_t> fat_sectors;
  for (uint32_t sector : image.header().difat) {
    if (sector < sectors) fat_sectors.push_back(sector);
  }
  uint64_t difat = image.header().first_difat;
  for (uint64_t steps = 0; difat < sectors && steps < sectors; ++steps) {
    if (!image.holds_sector(difat)) return std::nullopt;
    const unsigned char* sector = image.sector(difat);
    for (uint64_t k = 0; k + 1 < per_sector; ++k) {
      const uint32_t entry = le32(sector + 4 * k);
      if (entry < sectors) fat_sectors.push_back(entry);
    }
    difat = le32(sector + 4 * (per_sector - 1));
  }
  return fat_sectors;
}

// The MiniFAT's sectors, following its chain through the FAT until it leaves
// the file or the FAT.
std::vector<uint64_t> minifat_sectors_of(const SectorImage& image, const std::vector<uint64_t>& fat_sectors) {
  const uint64_t sectors = image.sectors();
  const uint64_t per_sector = image.header().slots_per_sector();
  std::vector<uint64_t> minifat_sectors;
  for (uint64_t sector = image.header().first_minifat; sector < sectors && minifat_sectors.size() < sectors;) {
    minifat_sectors.push_back(sector);
    if (sector / per_sector >= fat_sectors.size()) break;
    const uint64_t slot = image.header().sector_offset(fat_sectors[sector / per_sector]) + 4 * (sector % per_sector);
    if (!inside(slot, 4, image.length)) break;
    sector = le32(image.bytes + slot);
  }
  return minifat_sectors;
}

// The mini sectors the mini stream fills, from the root entry's stream size;
// none when the root entry lies outside the file.
std::optional<uint64_t> mini_sectors_in_use(const SectorImage& image) {
  const Header& header = image.header();
  const uint64_t directory = header.first_directory;
  const uint64_t size_field_bytes = header.sector_size == 512 ? 4 : 8;
  if (directory >= image.sectors()) return std::nullopt;
  if (!inside(header.sector_offset(directory) + kEntryStreamSize, size_field_bytes, image.length)) return std::nullopt;
  const uint64_t mini_size = entry_stream_size(image.sector(directory), header.sector_size);
  return mini_size / header.mini_sector_size + (mini_size % header.mini_sector_size != 0);
}

// Rewrites the end-of-chain marks of the table held in `table_sectors` from
// slot `first_unused` on to the free mark; gives whether any was.
bool free_end_marks_from(const SectorImage& image, const std::vector<uint64_t>& table_sectors, uint64_t first_unused) {
  static_assert(kFreeSlot == 0xFFFFFFFF, "the free mark is four 0xFF bytes");
  const uint64_t per_sector = image.header().slots_per_sector();
  bool changed = false;
  for (size_t p = 0; p < table_sectors.size(); ++p) {
    if (!image.holds_sector(table_sectors[p])) continue;
    unsigned char* sector = image.sector(table_sectors[p]);
    for (uint64_t k = 0; k < per_sector; ++k) {
      if (p * per_sector + k < first_unused || le32(sector + 4 * k) != kEndOfChain) continue;
      std::memset(sector + 4 * k, 0xFF, 4);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

bool has_stray_end_of_chain_slot(BufferedReader& reader, uint64_t length) {
  unsigned char raw[kHeaderSize];
  if (!reader.seek(0)) return false;
  auto read = reader.read_full(raw, kHeaderSize);
  if (!read || read.value() != kHeaderSize) return false;
  const auto geometry = whole_sector_geometry(raw, length);
  if (!geometry) return false;
  const Header& header = geometry->header;
  std::optional<size_t> last;
  for (size_t i = 0; i < kHeaderDifatEntries; ++i) {
    if (header.difat[i] < geometry->sectors) last = i;
  }
  if (!last) return false;
  const uint64_t fat_sector = header.difat[*last];
  if (!inside(header.sector_offset(fat_sector), header.sector_size, length)) return false;
  std::vector<unsigned char> sector(header.sector_size);
  if (!reader.seek(header.sector_offset(fat_sector))) return false;
  auto got = reader.read_full(sector.data(), sector.size());
  if (!got || got.value() != sector.size()) return false;
  const uint64_t per_sector = header.slots_per_sector();
  for (uint64_t k = 0; k < per_sector; ++k) {
    if (*last * per_sector + k >= geometry->sectors && le32(sector.data() + 4 * k) == kEndOfChain) return true;
  }
  return false;
}

bool normalize_ole2_free_slots_in_place(std::span<char> buffer) {
  auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
  const auto geometry = whole_sector_geometry(bytes, buffer.size());
  if (!geometry) return false;
  const SectorImage image{bytes, buffer.size(), *geometry};
  const auto fat_sectors = fat_sectors_of(image);
  if (!fat_sectors) return false;
  const std::vector<uint64_t> minifat_sectors = minifat_sectors_of(image, *fat_sectors);
  const std::optional<uint64_t> mini_in_use = mini_sectors_in_use(image);
  bool changed = false;
  if (mini_in_use && !minifat_sectors.empty()) changed = free_end_marks_from(image, minifat_sectors, *mini_in_use);
  if (free_end_marks_from(image, *fat_sectors, image.sectors())) changed = true;
  return changed;
}

}  // namespace tessel
