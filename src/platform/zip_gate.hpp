#pragma once
// The guarded ZIP reader. open_and_verify proves a whole archive honest (end
// record, central directory, every local header, declared sizes, and one full
// inflation of every entry) before any extractor sees it; later reads apply
// the declared-size cap again, so an entry never yields more than it declared.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cancel.hpp"
#include "input_meter.hpp"
#include "platform/file.hpp"
#include "reject_code.hpp"
#include "result.hpp"

namespace tessel {

struct ZipLimits {
  // The defaults are the limits every document route passes.
  uint64_t max_entries = 10000;                 // non-directory entries in one archive
  uint64_t max_entry_bytes = 536870912;         // uncompressed bytes of one entry (512 MiB)
  uint64_t max_total_bytes = 1610612736;        // uncompressed bytes of all entries (1.5 GiB)

  static constexpr ZipLimits standard() { return {}; }
};

struct ZipGateError {
  enum class Kind { Rejected, Corrupt, Io, Cancelled };
  Kind kind = Kind::Corrupt;
  std::string text;  // finished message for Rejected and Corrupt, the OS text for Io

  static ZipGateError rejected(std::string text) { return {Kind::Rejected, std::move(text)}; }
  static ZipGateError corrupt(std::string text) { return {Kind::Corrupt, std::move(text)}; }
  static ZipGateError io(const IoError& error) { return {Kind::Io, error.text}; }
  static ZipGateError cancelled() { return {Kind::Cancelled, {}}; }

  bool is_cancelled() const { return kind == Kind::Cancelled; }
  std::string message() const;
  // Also the code of the readers that wrap this error: a failure met while
  // reading inside an opened package is answered as the ZIP reader codes it.
  // A cancelled read has no code of its own (is_cancelled() comes first); asked
  // anyway, it is an I/O error.
  RejectCode reject_code() const;
};

struct ZipEntryInfo {
  std::string name;  // UTF-8; names that were not UTF-8 are read as ISO-8859-1
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;  // as declared
  uint64_t local_header_offset = 0;
  uint64_t data_offset = 0;
  // What the verification pass inflated; reads reserve this much at once
  // instead of growing their buffer piece by piece.
  uint64_t inflated_size = 0;
  uint16_t method = 0;  // 0 stored, 8 deflate
  bool name_is_utf8 = true;
  bool is_dir = false;
};

struct EntryPrefix {
  std::string text;
  bool truncated = false;
};

struct CappedEntry {
  enum class Status { Found, TooLarge, NotFound };
  Status status = Status::NotFound;
  std::string bytes;  // the entry's bytes when Found

  bool found() const { return status == Status::Found; }
};

template <class T>
using ZipResult = Result<T, ZipGateError>;

// Which entries the format's reader will ask for (by stored name): their
// bytes, inflated once to verify the archive, are kept for it instead of
// being inflated again. Null: none.
using KeepEntry = bool (*)(std::string_view name);

// Whole-entry reads leave this much room after the bytes, so a parser that
// reads in wide blocks (simdjson) can work on them where they are.
inline constexpr size_t kEntrySlackBytes = 64;

// The most bytes one archive keeps from verification for its reader. A
// kept entry costs its declared size and the slack above; entries past the
// allowance are inflated again when read, as are stored entries, except a
// body kept past it (open_and_verify).
inline constexpr uint64_t kKeptBytesAllowance = uint64_t{32} << 20;

class ZipArchive {
 public:
  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;

  // All entries in central-directory order, directories included.
  const std::vector<ZipEntryInfo>& entries() const { return entries_; }
  const ZipLimits& limits() const { return limits_; }
  // The non-directory entry stored under exactly this name (first one wins).
  const ZipEntryInfo* find_entry(std::string_view name) const;
  bool contains(std::string_view name) const { return find_entry(name) != nullptr; }

  // The reads below look names up byte for byte; absent when there is no
  // such non-directory entry.
  ZipResult<std::optional<std::string>> read_entry_bytes(std::string_view name) const;
  // The entry as UTF-8 text, each invalid sequence replaced by U+FFFD.
  ZipResult<std::optional<std::string>> read_entry_string(std::string_view name) const;
  // At most `max_bytes` bytes of the entry, decoded as read_entry_string does.
  ZipResult<std::optional<EntryPrefix>> read_entry_prefix(std::string_view name,
                                                          uint64_t max_bytes) const;
  // TooLarge without reading when the entry declares more than `cap` bytes.
  ZipResult<CappedEntry> read_entry_bytes_capped(std::string_view name, uint64_t cap,
                                                 const CancelFlag& cancel) const;

  // Reads of an entry kept from verification hand its bytes over instead
  // of inflating it: the first read takes them (the archive holds them no
  // longer), a later read of the same entry inflates it again.
  //
  // The bytes the reads above have handed out, each entry counted once
  // however often it is read: text made from one part again and again is
  // bounded by that part's size.
  const InputMeter& input() const { return input_; }

  // The stored name of the entry matching `name` exactly or, failing that,
  // after full Unicode lowercasing of both.
  std::optional<std::string> find_case_insensitive(std::string_view name) const;
  // Whether the archive could be rewritten entry by entry under the same
  // names: every name UTF-8, relative, without "\" or "..", and unique.
  bool carries_every_entry() const;

 private:
  friend ZipResult<ZipArchive> open_and_verify(File file, ZipLimits limits, const CancelFlag& cancel,
                                               KeepEntry keep, KeepEntry body);

  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using NameIndex = std::unordered_map<std::string, size_t, NameHash, std::equal_to<>>;

  // Entry bytes kept from verification, by the entry's position.
  using KeptBytes = std::unordered_map<size_t, std::string>;

  ZipArchive(File file, ZipLimits limits, std::vector<ZipEntryInfo> entries, KeptBytes kept);
  // The kept bytes of `entry`, handed over (absent when none are kept).
  std::optional<std::string> take_kept(const ZipEntryInfo& entry) const;
  ZipResult<std::string> read_deflated(const ZipEntryInfo& entry, const CancelFlag* cancel) const;
  ZipResult<std::string> read_stored(const ZipEntryInfo& entry, uint64_t size,
                                     const CancelFlag* cancel) const;
  uint64_t lie_limit(const ZipEntryInfo& entry) const;

  File file_;
  ZipLimits limits_;
  std::vector<ZipEntryInfo> entries_;
  NameIndex exact_;
  NameIndex lowercase_;
  void meter(const ZipEntryInfo& entry, uint64_t bytes) const;

  // Reads are const (they change nothing a caller sees); the meter only
  // counts them, and kept bytes only leave.
  mutable InputMeter input_;
  mutable std::vector<uint64_t> metered_;  // bytes counted per entry, by index
  mutable KeptBytes kept_;
};

// Opens and proves the archive; the archive owns the file from then on. On
// any error the file is closed before returning. The deflated entries
// `keep` accepts (the first entry of each name) keep the bytes their
// verification inflated, within kKeptBytesAllowance. `body` names the one
// among them that the reader reads whole, whatever else it reads: it is kept
// past the allowance when all the others fit in it.
ZipResult<ZipArchive> open_and_verify(File file, ZipLimits limits, const CancelFlag& cancel,
                                      KeepEntry keep = nullptr, KeepEntry body = nullptr);

// A name that could leave the folder an archive is unpacked into: absolute
// ("/" first), with a backslash, or with a ".." component.
bool is_unsafe_entry_path(std::string_view name);

}  // namespace tessel
