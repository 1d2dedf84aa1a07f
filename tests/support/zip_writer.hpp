#pragma once
// A tiny ZIP writer for tests. It writes honest archives by default and can
// lie on request: wrong declared sizes or CRC, any flags or method number,
// zip64 markers, duplicate or non-UTF-8 names, comments holding the end
// signature, cut streams and entries that share another entry's data.
//
//   ZipWriter w;
//   w.add("word/document.xml", xml);
//   auto archive = open_zip(w.finish());

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"
#include "platform/zip_gate.hpp"

namespace tessel::test {

inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflated = 8;
inline constexpr uint16_t kZipEncryptedFlag = 1;

struct ZipEntryOptions {
  // 0 stores the content, 8 deflates it; any other number stores the
  // content as is under that method number.
  uint16_t method = kZipDeflated;
  uint16_t flags = 0;
  // Bytes written as the entry's data instead of stored or deflated content.
  std::optional<std::string> raw_data;
  // Keep only this many data bytes (the compressed size says so too): a cut stream.
  std::optional<size_t> cut_data_to;
  // Lies in both headers; unset means the truth.
  std::optional<uint32_t> compressed_size;
  std::optional<uint32_t> uncompressed_size;
  std::optional<uint32_t> crc32;
  // Lie in the central directory only.
  std::optional<uint32_t> local_header_offset;
  std::string extra;    // in both headers
  std::string comment;  // the entry's central-directory comment
  // Index of an earlier entry whose local header and data this one points at
  // (with that entry's sizes unless told otherwise): overlapping entries.
  std::optional<size_t> share_data_of;
};

struct ZipEndOptions {
  std::optional<uint16_t> entry_count;
  std::optional<uint32_t> directory_size;
  std::optional<uint32_t> directory_offset;
  bool zip64_locator = false;  // a zip64 end locator right before the end record
  std::string comment;         // the archive comment (its length field is honest)
  std::string trailing;        // bytes after the end record and its comment
};

class ZipWriter {
 public:
  // Adds an entry; returns its index (for share_data_of).
  size_t add(std::string_view name, std::string_view content, ZipEntryOptions options = {});
  size_t add_stored(std::string_view name, std::string_view content);
  size_t add_dir(std::string_view name);  // name should end with "/"
  ZipEntryOptions& options(size_t index) { return entries_.at(index).options; }
  ZipEndOptions& end() { return end_; }

  std::string finish() const;

 private:
  struct Entry {
    std::string name;
    std::string content;
    ZipEntryOptions options;
  };
  std::vector<Entry> entries_;
  ZipEndOptions end_;
};

// Raw DEFLATE of `data` (no wrapper), as ZIP entries hold it.
std::string deflate_raw(std::string_view data, int level = 6);
uint32_t crc32_of(std::string_view data);

// An anonymous file holding `bytes` (in memory, or created in TMPDIR and
// unlinked at once).
File file_with_bytes(std::string_view bytes);
// A named temporary file holding `bytes`, removed when this goes away.
class TempFile {
 public:
  explicit TempFile(std::string_view bytes, std::string_view suffix = "");
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// open_and_verify over an archive held in memory.
ZipResult<ZipArchive> open_zip(std::string_view bytes, ZipLimits limits = {});
// open_and_verify over the file at `path`; a file that cannot be opened
// gives the Io error.
ZipResult<ZipArchive> open_zip_file(const std::string& path, ZipLimits limits = {});
// The archive in `file`, verified, after which the file is cut to its first
// `keep` bytes: every later read of an entry fails.
ZipResult<ZipArchive> open_zip_then_cut(const TempFile& file, uint64_t keep);

}  // namespace tessel::test
