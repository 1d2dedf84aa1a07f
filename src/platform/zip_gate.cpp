#include "platform/zip_gate.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>


#include "platform/inflate.hpp"
#include "platform/little_endian.hpp"
#include "saturating.hpp"
#include "utf8.hpp"

namespace tessel {

namespace {

constexpr uint64_t kEndRecordBytes = 22;
constexpr uint64_t kLongestTail = 65557;  // end record plus the longest comment
constexpr uint64_t kZip64LocatorBytes = 20;
constexpr uint64_t kCentralRecordBytes = 46;
constexpr uint64_t kLocalHeaderBytes = 30;
constexpr uint64_t kFirstReservation = 65536;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

// ---- Messages: every text the reader gives lives here. ----

ZipGateError end_record_missing() { return ZipGateError::corrupt("zip: end of central directory not found"); }
ZipGateError zip64_refused() { return ZipGateError::rejected("zip rejected: zip64 archives are not supported"); }
ZipGateError central_directory_corrupt() { return ZipGateError::corrupt("zip: corrupt central directory"); }
ZipGateError encrypted_refused() {
  return ZipGateError::rejected("zip rejected: encrypted entries are not supported");
}
ZipGateError too_many_parts(uint64_t count, uint64_t limit) {
  return ZipGateError::rejected("zip rejected: " + std::to_string(count) + " parts exceeds the " +
                                std::to_string(limit) + " limit");
}
ZipGateError local_header_corrupt(const std::string& name) {
  return ZipGateError::corrupt("zip: corrupt local header for " + name);
}
ZipGateError data_outside(const ZipEntryInfo& e, uint64_t archive_size) {
  return ZipGateError::corrupt("zip: entry " + e.name + " declares " + std::to_string(e.compressed_size) +
                               " bytes at " + std::to_string(e.data_offset) + ", outside the " +
                               std::to_string(archive_size) + "-byte archive");
}
ZipGateError declares_too_much(const ZipEntryInfo& e, uint64_t limit) {
  return ZipGateError::rejected("zip rejected: part " + e.name + " declares " +
                                std::to_string(e.uncompressed_size) + " uncompressed bytes (limit " +
                                std::to_string(limit) + ")");
}
ZipGateError unsupported_method(const ZipEntryInfo& e) {
  return ZipGateError::rejected("zip rejected: unsupported compression method " + std::to_string(e.method) +
                                " for " + e.name);
}
ZipGateError total_too_large(uint64_t total, uint64_t limit) {
  return ZipGateError::rejected("zip rejected: total uncompressed size " + std::to_string(total) +
                                " exceeds the " + std::to_string(limit) + " limit");
}
ZipGateError cannot_inflate(const ZipEntryInfo& e, const std::string& reason) {
  return ZipGateError::rejected("zip rejected: part " + e.name + " cannot be inflated: " + reason);
}
ZipGateError inflates_past(const ZipEntryInfo& e) {
  return ZipGateError::rejected("zip rejected: part " + e.name + " declares " +
                                std::to_string(e.uncompressed_size) +
                                " uncompressed bytes but inflates past that");
}
ZipGateError short_read() { return ZipGateError{ZipGateError::Kind::Io, "unexpected end of file"}; }

// ---- Little helpers. ----

const unsigned char* bytes_of(const std::string& s, uint64_t pos) {
  return reinterpret_cast<const unsigned char*>(s.data()) + pos;
}

// Reads exactly `size` bytes at `offset`; a short read means the file changed under us.
ZipResult<std::string> read_exact(const File& file, uint64_t offset, uint64_t size) {
  std::string data(static_cast<size_t>(size), '\0');
  auto got = file.read_at(offset, data.data(), data.size());
  if (!got) return fail(ZipGateError::io(got.error()));
  if (got.value() != data.size()) return fail(short_read());
  return data;
}

// Valid UTF-8 as it is; otherwise every byte is its own ISO-8859-1 character.
std::string decode_name(std::string_view raw, bool& was_utf8) {
  was_utf8 = is_valid_utf8(raw);
  if (was_utf8) return std::string(raw);
  std::string name;
  name.reserve(raw.size() * 2);
  for (unsigned char c : raw) append_utf8(name, c);
  return name;
}

bool cancelled(const CancelFlag& cancel) { return is_cancelled(cancel); }

// ---- Opening, step by step. ----

struct EndRecord {
  uint64_t offset = 0;
  uint64_t entry_count = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
};

// The end record nearest the end of the file, within the last 65557 bytes.
ZipResult<EndRecord> find_end_record(const File& file, uint64_t archive_size) {
  if (archive_size < kEndRecordBytes) return fail(end_record_missing());
  uint64_t tail_size = std::min(archive_size, kLongestTail);
  uint64_t tail_start = archive_size - tail_size;
  auto tail = read_exact(file, tail_start, tail_size);
  if (!tail) return tail.take_error();
  const std::string& t = tail.value();
  for (uint64_t pos = tail_size - kEndRecordBytes + 1; pos-- > 0;) {
    const unsigned char* p = bytes_of(t, pos);
    if (le32(p) != kEndSignature) continue;
    EndRecord record{tail_start + pos, le16(p + 10), le32(p + 12), le32(p + 16)};
    if (record.offset >= kZip64LocatorBytes) {
      uint64_t locator = record.offset - kZip64LocatorBytes;
      std::string outside;
      const unsigned char* q = nullptr;
      if (locator >= tail_start) {
        q = bytes_of(t, locator - tail_start);
      } else {
        auto bytes = read_exact(file, locator, 4);
        if (!bytes) return bytes.take_error();
        outside = std::move(bytes).value();
        q = bytes_of(outside, 0);
      }
      if (le32(q) == kZip64LocatorSignature) return fail(zip64_refused());
    }
    if (record.directory_size == 0xFFFFFFFF || record.directory_offset == 0xFFFFFFFF ||
        record.entry_count == 0xFFFF)
      return fail(zip64_refused());
    return record;
  }
  return fail(end_record_missing());
}

// Walks exactly the declared number of central-directory records.
ZipResult<std::vector<ZipEntryInfo>> walk_central_directory(const std::string& dir, uint64_t count,
                                                            const ZipLimits& limits,
                                                            const CancelFlag& cancel) {
  const uint64_t size = dir.size();
  std::vector<ZipEntryInfo> entries;
  uint64_t files = 0;
  uint64_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (cancelled(cancel)) return fail(ZipGateError::cancelled());
    if (pos + kCentralRecordBytes > size) return fail(central_directory_corrupt());
    const unsigned char* p = bytes_of(dir, pos);
    if (le32(p) != kCentralSignature) return fail(central_directory_corrupt());
    if (le16(p + 8) & 1) return fail(encrypted_refused());
    ZipEntryInfo e;
    e.method = le16(p + 10);
    uint32_t compressed = le32(p + 20), uncompressed = le32(p + 24), local = le32(p + 42);
    if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF || local == 0xFFFFFFFF)
      return fail(zip64_refused());
    e.compressed_size = compressed;
    e.uncompressed_size = uncompressed;
    e.local_header_offset = local;
    uint64_t name_len = le16(p + 28), extra_len = le16(p + 30), comment_len = le16(p + 32);
    uint64_t name_end = pos + kCentralRecordBytes + name_len;
    uint64_t next = name_end + extra_len + comment_len;
    if (name_end > size || next > size) return fail(central_directory_corrupt());
    e.name = decode_name(std::string_view(dir).substr(pos + kCentralRecordBytes, name_len), e.name_is_utf8);
    e.is_dir = !e.name.empty() && e.name.back() == '/';
    if (!e.is_dir && ++files > limits.max_entries) return fail(too_many_parts(files, limits.max_entries));
    entries.push_back(std::move(e));
    pos = next;
  }
  return entries;
}

// Finds where each entry's data starts and proves it lies inside the file.
ZipResult<Unit> place_entry_data(const File& file, uint64_t archive_size, std::vector<ZipEntryInfo>& entries,
                                 const CancelFlag& cancel) {
  for (auto& e : entries) {
    if (cancelled(cancel)) return fail(ZipGateError::cancelled());
    if (saturating_add(e.local_header_offset, kLocalHeaderBytes) > archive_size)
      return fail(local_header_corrupt(e.name));
    std::array<unsigned char, kLocalHeaderBytes> header{};
    auto got = file.read_at(e.local_header_offset, header.data(), header.size());
    if (!got) return fail(ZipGateError::io(got.error()));
    if (got.value() != header.size()) return fail(short_read());
    if (le32(header.data()) != kLocalSignature) return fail(local_header_corrupt(e.name));
    e.data_offset = e.local_header_offset + kLocalHeaderBytes + le16(header.data() + 26) + le16(header.data() + 28);
    if (e.data_offset > archive_size || archive_size - e.data_offset < e.compressed_size)
      return fail(data_outside(e, archive_size));
  }
  return Unit{};
}

ZipResult<Unit> check_declared_sizes(const std::vector<ZipEntryInfo>& entries, const ZipLimits& limits) {
  uint64_t total = 0;
  for (const auto& e : entries) {
    if (e.is_dir) continue;
    if (e.uncompressed_size > limits.max_entry_bytes) return fail(declares_too_much(e, limits.max_entry_bytes));
    if (e.method != kStored && e.method != kDeflated) return fail(unsupported_method(e));
    total = saturating_add(total, e.uncompressed_size);
    if (total > limits.max_total_bytes) return fail(total_too_large(total, limits.max_total_bytes));
  }
  return Unit{};
}

uint64_t size_lie_limit(const ZipEntryInfo& e, const ZipLimits& limits) {
  return std::min(limits.max_entry_bytes, e.uncompressed_size);
}

// Inflates one entry, keeping at most `keep` bytes of output (none when `out`
// is null). Stops with `truncated` once `keep` bytes are collected.
struct InflateRun {
  const File& file;
  const ZipEntryInfo& entry;
  uint64_t lie_limit;
  const CancelFlag* cancel;  // null: not watched
};

ZipResult<uint64_t> run_inflation(const InflateRun& run, std::string* out, uint64_t keep, bool* truncated) {
  RawInflater inflater(run.file, run.entry.data_offset, run.entry.compressed_size);
  std::array<char, kInflatePullBytes> buffer;
  uint64_t produced = 0;
  for (;;) {
    if (run.cancel && cancelled(*run.cancel)) return fail(ZipGateError::cancelled());
    auto piece = inflater.pull(buffer.data(), buffer.size());
    if (!piece) return fail(cannot_inflate(run.entry, piece.error().reason));
    const size_t n = piece.value().size;
    produced = saturating_add(produced, n);
    if (produced > run.lie_limit) return fail(inflates_past(run.entry));
    if (out && n > 0) {
      uint64_t room = keep - out->size();
      out->append(buffer.data(), static_cast<size_t>(std::min<uint64_t>(room, n)));
      if (out->size() >= keep) {
        if (truncated) *truncated = true;
        return produced;
      }
    }
    if (piece.value().end) return produced;
  }
}

// Largest piece a whole-entry read inflates in one pull when no cancellation
// flag is watched: the inflater copies the tail of every pull into its window, so
// large pulls straight into the result spare most of that copy as well as a
// staging copy.
constexpr uint64_t kWholeReadPullBytes = 1 << 20;

// Inflates a whole entry straight into the reserved room of `out`, growing
// it one pull at a time, so only the piece about to be written is
// zero-filled, while it is still in cache. Once the reservation is used up
// (normally only to see the end of the stream), pulls go through a small
// buffer and are appended. Pulls are 16384 bytes while a cancellation flag is
// watched (it is checked before each one). `out` never holds more than the
// size-lie limit.
ZipResult<Unit> inflate_whole(const InflateRun& run, std::string& out) {
  RawInflater inflater(run.file, run.entry.data_offset, run.entry.compressed_size);
  const uint64_t largest_pull = run.cancel ? kInflatePullBytes : kWholeReadPullBytes;
  std::array<char, kInflatePullBytes> spill;
  for (;;) {
    if (run.cancel && cancelled(*run.cancel)) return fail(ZipGateError::cancelled());
    const size_t produced = out.size();
    const size_t reserved = out.capacity() - produced;
    const bool in_place = reserved > 0;
    const size_t want = in_place ? static_cast<size_t>(std::min<uint64_t>(largest_pull, reserved)) : spill.size();
    if (in_place) out.resize(produced + want);
    auto piece = inflater.pull(in_place ? out.data() + produced : spill.data(), want);
    const size_t n = piece ? piece.value().size : 0;
    if (in_place) out.resize(produced + n);
    if (!piece) return fail(cannot_inflate(run.entry, piece.error().reason));
    if (saturating_add(produced, n) > run.lie_limit) return fail(inflates_past(run.entry));
    if (!in_place) out.append(spill.data(), n);
    if (piece.value().end) return Unit{};
  }
}

using KeptBytes = std::unordered_map<size_t, std::string>;

// Which verified entries keep their bytes for the reader: deflated ones the
// format asks for, the first of each name (a later one is never found by
// name), while their declared size fits the allowance left. The body, which
// the reader reads whole whatever else it reads, is kept past the allowance
// when all the others fit in it: the reader would hold it whole anyway, so
// keeping it from verification on adds at most the others to what it holds.
class Keeping {
 public:
  Keeping(KeepEntry keep, KeepEntry body, const std::vector<ZipEntryInfo>& entries)
      : keep_(keep), body_(body), body_past_allowance_(body != nullptr && others_fit(entries)) {}

  // The room to reserve for the entry's bytes; absent when they are not kept.
  std::optional<uint64_t> room_for(const ZipEntryInfo& e) {
    if (!asked_for(e, names_)) return std::nullopt;
    const uint64_t room = room_of(e);
    if (room <= bytes_left_) {
      bytes_left_ -= room;
      return room;
    }
    if (!body_past_allowance_ || !body_(e.name)) return std::nullopt;
    body_past_allowance_ = false;
    // Past the allowance the declared size alone reserves no more than the
    // entry's compressed bytes could inflate to (deflate's ratio is at most
    // 1032 to 1).
    return std::min(room, saturating_add(e.compressed_size * 1032, kEntrySlackBytes));
  }

 private:
  using Names = std::unordered_set<std::string_view>;

  bool asked_for(const ZipEntryInfo& e, Names& names) const {
    if (keep_ == nullptr) return false;
    const bool first_of_name = names.insert(e.name).second;
    return first_of_name && e.method == kDeflated && keep_(e.name);
  }
  static uint64_t room_of(const ZipEntryInfo& e) { return saturating_add(e.uncompressed_size, kEntrySlackBytes); }

  bool others_fit(const std::vector<ZipEntryInfo>& entries) const {
    Names names;
    uint64_t rooms = 0;
    for (const ZipEntryInfo& e : entries) {
      if (e.is_dir || !asked_for(e, names) || body_(e.name)) continue;
      rooms = saturating_add(rooms, room_of(e));
    }
    return rooms <= kKeptBytesAllowance;
  }

  KeepEntry keep_;
  KeepEntry body_;
  bool body_past_allowance_;
  uint64_t bytes_left_ = kKeptBytesAllowance;
  Names names_;
};

// The verification's inflation with its output kept: the same 16384-byte
// pulls and checks in the same order, each piece appended once it has
// passed the size-lie check, into storage reserved for the declared size.
ZipResult<std::string> inflate_kept(const InflateRun& run, uint64_t room) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(room));
  // Room for one byte past the limit: the lie check stops the inflation
  // first, so nothing is ever cut off.
  auto produced = run_inflation(run, &bytes, saturating_add(run.lie_limit, 1), nullptr);
  if (!produced) return produced.take_error();
  return bytes;
}

ZipResult<KeptBytes> inflate_every_entry(const File& file, std::vector<ZipEntryInfo>& entries,
                                         const ZipLimits& limits, const CancelFlag& cancel, KeepEntry keep,
                                         KeepEntry body) {
  uint64_t total = 0;
  Keeping keeping(keep, body, entries);
  KeptBytes kept;
  for (size_t index = 0; index < entries.size(); ++index) {
    ZipEntryInfo& e = entries[index];
    if (e.is_dir) continue;
    if (cancelled(cancel)) return fail(ZipGateError::cancelled());
    uint64_t actual = e.compressed_size;
    const std::optional<uint64_t> room = keeping.room_for(e);
    if (room) {
      auto bytes = inflate_kept({file, e, size_lie_limit(e, limits), &cancel}, *room);
      if (!bytes) return bytes.take_error();
      actual = bytes.value().size();
      kept.emplace(index, std::move(bytes).value());
    } else if (e.method == kDeflated) {
      auto produced = run_inflation({file, e, size_lie_limit(e, limits), &cancel}, nullptr, 0, nullptr);
      if (!produced) return produced.take_error();
      actual = produced.value();
    } else if (actual > e.uncompressed_size) {
      return fail(inflates_past(e));
    }
    e.inflated_size = actual;
    total = saturating_add(total, actual);
    if (total > limits.max_total_bytes) return fail(total_too_large(total, limits.max_total_bytes));
  }
  return kept;
}

// The first `max_bytes` of an entry's whole bytes, as an inflation that
// stops there gives them: truncated once that many bytes were collected.
// A short prefix is copied out so the whole is freed now.
EntryPrefix prefix_of(std::string whole, uint64_t max_bytes) {
  EntryPrefix prefix;
  prefix.truncated = !whole.empty() && whole.size() >= max_bytes;
  if (whole.size() <= max_bytes) {
    prefix.text = std::move(whole);
  } else if (max_bytes < whole.size() / 2) {
    prefix.text.assign(whole, 0, static_cast<size_t>(max_bytes));
  } else {
    whole.resize(static_cast<size_t>(max_bytes));
    prefix.text = std::move(whole);
  }
  return prefix;
}

bool has_dot_dot_component(std::string_view name) {
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

bool is_unsafe_entry_path(std::string_view name) {
  return name.starts_with('/') || name.find('\\') != std::string_view::npos || has_dot_dot_component(name);
}

std::string ZipGateError::message() const {
  if (kind == Kind::Cancelled) return std::string(kCancelledMessage);
  return text;
}

RejectCode ZipGateError::reject_code() const {
  switch (kind) {
    case Kind::Rejected:
      return RejectCode::ZipRejected;
    case Kind::Corrupt:
      return RejectCode::Corrupt;
    case Kind::Io:
    case Kind::Cancelled:
      break;
  }
  return RejectCode::IoError;
}

ZipResult<ZipArchive> open_and_verify(File given, ZipLimits limits, const CancelFlag& cancel, KeepEntry keep,
                                      KeepEntry body) {
  // A local, not the parameter: every early return below closes the file
  // before the caller sees the error.
  File file = std::move(given);
  if (cancelled(cancel)) return fail(ZipGateError::cancelled());
  auto size = file.size();
  if (!size) return fail(ZipGateError::io(size.error()));
  const uint64_t archive_size = size.value();

  auto end = find_end_record(file, archive_size);
  if (!end) return end.take_error();
  const EndRecord& record = end.value();
  if (record.directory_offset > archive_size || archive_size - record.directory_offset < record.directory_size)
    return fail(central_directory_corrupt());
  auto directory = read_exact(file, record.directory_offset, record.directory_size);
  if (!directory) return directory.take_error();

  auto entries = walk_central_directory(directory.value(), record.entry_count, limits, cancel);
  if (!entries) return entries.take_error();
  directory = std::string();  // done with the raw directory
  auto placed = place_entry_data(file, archive_size, entries.value(), cancel);
  if (!placed) return placed.take_error();
  auto declared = check_declared_sizes(entries.value(), limits);
  if (!declared) return declared.take_error();
  auto kept = inflate_every_entry(file, entries.value(), limits, cancel, keep, body);
  if (!kept) return kept.take_error();
  return ZipArchive(std::move(file), limits, std::move(entries).value(), std::move(kept).value());
}

ZipArchive::ZipArchive(File file, ZipLimits limits, std::vector<ZipEntryInfo> entries, KeptBytes kept)
    : file_(std::move(file)),
      limits_(limits),
      entries_(std::move(entries)),
      metered_(entries_.size(), 0),
      kept_(std::move(kept)) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    if (e.is_dir) continue;
    exact_.try_emplace(e.name, i);
    lowercase_.try_emplace(unicode_lowercase(e.name), i);
  }
}

void ZipArchive::meter(const ZipEntryInfo& entry, uint64_t bytes) const {
  uint64_t& counted = metered_[static_cast<size_t>(&entry - entries_.data())];
  if (bytes <= counted) return;
  input_.add(bytes - counted);
  counted = bytes;
}

const ZipEntryInfo* ZipArchive::find_entry(std::string_view name) const {
  auto it = exact_.find(name);
  return it == exact_.end() ? nullptr : &entries_[it->second];
}

uint64_t ZipArchive::lie_limit(const ZipEntryInfo& entry) const { return size_lie_limit(entry, limits_); }

std::optional<std::string> ZipArchive::take_kept(const ZipEntryInfo& entry) const {
  if (kept_.empty()) return std::nullopt;
  auto node = kept_.extract(static_cast<size_t>(&entry - entries_.data()));
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

ZipResult<std::string> ZipArchive::read_deflated(const ZipEntryInfo& entry, const CancelFlag* cancel) const {
  if (std::optional<std::string> kept = take_kept(entry)) return std::move(*kept);
  std::string out;
  // The verification pass proved what the entry inflates to; a declared size
  // alone never reserves more than the first piece.
  const uint64_t proven = std::max(entry.inflated_size, kFirstReservation);
  out.reserve(static_cast<size_t>(std::min(lie_limit(entry), proven)) + kEntrySlackBytes);
  auto done = inflate_whole({file_, entry, lie_limit(entry), cancel}, out);
  if (!done) return done.take_error();
  return out;
}

// Reads `size` stored bytes, in pull-sized pieces when a cancellation flag is watched.
ZipResult<std::string> ZipArchive::read_stored(const ZipEntryInfo& entry, uint64_t size,
                                               const CancelFlag* cancel) const {
  if (!cancel) return read_exact(file_, entry.data_offset, size);
  std::string out;
  out.reserve(static_cast<size_t>(std::min(size, kFirstReservation)));
  std::array<char, kInflatePullBytes> buffer;
  while (out.size() < size) {
    if (cancelled(*cancel)) return fail(ZipGateError::cancelled());
    size_t want = static_cast<size_t>(std::min<uint64_t>(size - out.size(), buffer.size()));
    auto got = file_.read_at(entry.data_offset + out.size(), buffer.data(), want);
    if (!got) return fail(ZipGateError::io(got.error()));
    if (got.value() != want) return fail(short_read());
    out.append(buffer.data(), want);
  }
  return out;
}

ZipResult<std::optional<std::string>> ZipArchive::read_entry_bytes(std::string_view name) const {
  const ZipEntryInfo* entry = find_entry(name);
  if (!entry) return std::optional<std::string>();
  if (entry->method != kStored) {
    auto bytes = read_deflated(*entry, nullptr);
    if (!bytes) return bytes.take_error();
    meter(*entry, bytes.value().size());
    return std::optional<std::string>(std::move(bytes).value());
  }
  if (entry->compressed_size > lie_limit(*entry)) return fail(inflates_past(*entry));
  auto bytes = read_stored(*entry, entry->compressed_size, nullptr);
  if (!bytes) return bytes.take_error();
  meter(*entry, bytes.value().size());
  return std::optional<std::string>(std::move(bytes).value());
}

ZipResult<std::optional<std::string>> ZipArchive::read_entry_string(std::string_view name) const {
  auto bytes = read_entry_bytes(name);
  if (!bytes) return bytes.take_error();
  std::optional<std::string>& found = bytes.value();
  if (found && !is_valid_utf8(*found)) *found = utf8_lossy(*found);
  return std::move(found);
}

ZipResult<std::optional<EntryPrefix>> ZipArchive::read_entry_prefix(std::string_view name,
                                                                    uint64_t max_bytes) const {
  const ZipEntryInfo* entry = find_entry(name);
  if (!entry) return std::optional<EntryPrefix>();
  EntryPrefix prefix;
  if (std::optional<std::string> kept = take_kept(*entry)) {
    prefix = prefix_of(std::move(*kept), max_bytes);
  } else if (entry->method != kStored) {
    prefix.text.reserve(static_cast<size_t>(std::min(max_bytes, kFirstReservation)));
    auto produced = run_inflation({file_, *entry, lie_limit(*entry), nullptr}, &prefix.text, max_bytes,
                                  &prefix.truncated);
    if (!produced) return produced.take_error();
  } else {
    auto bytes = read_stored(*entry, std::min(max_bytes, entry->compressed_size), nullptr);
    if (!bytes) return bytes.take_error();
    prefix.text = std::move(bytes).value();
    prefix.truncated = entry->compressed_size > max_bytes;
  }
  meter(*entry, prefix.text.size());
  if (!is_valid_utf8(prefix.text)) prefix.text = utf8_lossy(prefix.text);
  return std::optional<EntryPrefix>(std::move(prefix));
}

ZipResult<CappedEntry> ZipArchive::read_entry_bytes_capped(std::string_view name, uint64_t cap,
                                                           const CancelFlag& cancel) const {
  if (cancelled(cancel)) return fail(ZipGateError::cancelled());
  const ZipEntryInfo* entry = find_entry(name);
  if (!entry) return CappedEntry{CappedEntry::Status::NotFound, {}};
  if (entry->uncompressed_size > cap) return CappedEntry{CappedEntry::Status::TooLarge, {}};
  ZipResult<std::string> bytes = std::string();
  if (entry->method != kStored) {
    bytes = read_deflated(*entry, &cancel);
  } else if (entry->compressed_size > lie_limit(*entry)) {
    return fail(inflates_past(*entry));
  } else {
    bytes = read_stored(*entry, entry->compressed_size, &cancel);
  }
  if (!bytes) return bytes.take_error();
  meter(*entry, bytes.value().size());
  return CappedEntry{CappedEntry::Status::Found, std::move(bytes).value()};
}

std::optional<std::string> ZipArchive::find_case_insensitive(std::string_view name) const {
  if (const ZipEntryInfo* entry = find_entry(name)) return entry->name;
  auto it = lowercase_.find(unicode_lowercase(name));
  if (it == lowercase_.end()) return std::nullopt;
  return entries_[it->second].name;
}

bool ZipArchive::carries_every_entry() const {
  std::unordered_set<std::string_view> seen;
  for (const auto& e : entries_) {
    if (!e.name_is_utf8 || is_unsafe_entry_path(e.name)) return false;
    if (!seen.insert(e.name).second) return false;
  }
  return true;
}

}  // namespace tessel
