#pragma once
// A reader of compound files (the OLE2 "structured storage" container of
// legacy Office documents): a FAT file system inside one file, with a
// directory tree of storages and streams and a mini stream for small streams.
//
// Every structure is checked before use: sector numbers against the file,
// chains against loops and against the file's sector count, stream sizes
// against what their chains can hold. Failures are description texts; the
// caller wraps them in its own messages.
//
//   auto file = CompoundFile::open(std::make_unique<MemorySource>(bytes));
//   if (!file) return fail(...file.error()...);
//   if (file.value().is_stream("/WordDocument")) {
//     auto stream = file.value().open_stream("/WordDocument");
//     ... stream.value().length(), stream.value().read(buffer, size) ...
//   }

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/buffered_reader.hpp"
#include "result.hpp"

namespace tessel {

// Bytes that can be read at any offset.
class SeekableSource {
 public:
  virtual ~SeekableSource() = default;
  virtual uint64_t size() const = 0;
  // Fills `size` bytes from `offset`; fewer only where the source ends.
  virtual Result<size_t, std::string> read_at(uint64_t offset, void* out, size_t size) = 0;
};

// A buffer in memory.
class MemorySource final : public SeekableSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<size_t, std::string> read_at(uint64_t offset, void* out, size_t size) override;

 private:
  std::string bytes_;
};

// An open file behind a buffered reader; its size is taken once, when opened.
class ReaderSource final : public SeekableSource {
 public:
  static Result<std::unique_ptr<ReaderSource>, IoError> open(BufferedReader reader);
  uint64_t size() const override { return size_; }
  Result<size_t, std::string> read_at(uint64_t offset, void* out, size_t size) override;

 private:
  ReaderSource(BufferedReader reader, uint64_t size) : reader_(std::move(reader)), size_(size) {}
  BufferedReader reader_;
  uint64_t size_;
};

// One storage or stream, with its full path ("/ObjectPool/_1/Ole").
struct CompoundEntry {
  std::string path;
  bool is_stream = false;
  uint64_t size = 0;  // streams only
};

struct CompoundFileState;

// A readable stream; it reads through the CompoundFile it came from, which
// must outlive it.
class CompoundStream {
 public:
  uint64_t length() const { return length_; }
  // Up to `size` bytes from the current position; 0 at the end of the stream.
  Result<size_t, std::string> read(void* out, size_t size);

 private:
  friend class CompoundFile;
  CompoundStream(CompoundFileState* file, std::vector<uint32_t> units, bool mini, uint64_t length)
      : file_(file), units_(std::move(units)), mini_(mini), length_(length) {}

  CompoundFileState* file_;
  std::vector<uint32_t> units_;  // sector numbers (mini sectors when mini_)
  bool mini_;
  uint64_t length_;
  uint64_t position_ = 0;
};

class CompoundFile {
 public:
  // Reads and checks the header, the allocation table and the directory tree.
  static Result<CompoundFile, std::string> open(std::unique_ptr<SeekableSource> source);

  CompoundFile(CompoundFile&&) noexcept;
  CompoundFile& operator=(CompoundFile&&) noexcept;
  ~CompoundFile();

  // Every storage and stream, depth first from the root (which is not listed);
  // siblings in the order of their directory tree.
  const std::vector<CompoundEntry>& entries() const;
  bool is_stream(std::string_view path) const;
  // Follows the stream's chain (in the FAT or the MiniFAT) and checks it can
  // hold the stream's length before anything is read.
  Result<CompoundStream, std::string> open_stream(std::string_view path);

 private:
  explicit CompoundFile(std::unique_ptr<CompoundFileState> state);
  std::unique_ptr<CompoundFileState> state_;
};

// Some writers leave the end-of-chain mark in allocation slots that belong
// to no chain (FAT slots past the end of the file, MiniFAT slots past the end
// of the mini stream). Only files made of whole sectors are looked at.

// The cheap look for that fault before a copy is made: whether the last FAT
// sector the header lists marks a slot past the end of the file (of `length`
// bytes) as end of chain. One header read, one sector read.
bool has_stray_end_of_chain_slot(BufferedReader& reader, uint64_t length);

// Rewrites those slots to the free mark; returns whether anything changed.
// Writes nothing but 0xFFFFFFFF over 0xFFFFFFFE.
bool normalize_ole2_free_slots_in_place(std::span<char> buffer);

}  // namespace tessel
