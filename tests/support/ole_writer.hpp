#pragma once
// A tiny compound-file (OLE2) writer for tests: 512-byte sectors, 64-byte
// mini sectors, streams below 4096 bytes in the mini stream, storages made
// from the stream paths. It writes honest files; the layout it reports lets
// a test damage any structure afterwards with put_u32.
//
//   OleWriter w;
//   w.add_stream("/WordDocument", word);
//   w.add_stream("/ObjectPool/_1/Ole", bytes);
//   OleLayout layout;
//   std::string file = w.finish(&layout);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::test {

inline constexpr uint32_t kOleEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kOleFree = 0xFFFFFFFF;

struct OleLayout {
  uint32_t sector_count = 0;          // sectors after the header
  std::vector<uint32_t> fat_sectors;  // as listed in the header
  uint32_t directory_start = 0;
  uint32_t minifat_start = kOleEndOfChain;
  uint32_t mini_sectors = 0;          // mini sectors in use
  uint32_t mini_stream_start = kOleEndOfChain;
};

class OleWriter {
 public:
  // `path` starts with "/"; its folders become storages. ASCII names only.
  void add_stream(std::string path, std::string bytes);
  // Extra free sectors at the end of the file (their FAT slots say free).
  void add_free_sectors(uint32_t count) { free_sectors_ = count; }
  std::string finish(OleLayout* layout = nullptr) const;

 private:
  struct Stream {
    std::string path;
    std::string bytes;
  };
  std::vector<Stream> streams_;
  uint32_t free_sectors_ = 0;
};

// Little-endian patch of a built file.
void put_u32(std::string& file, uint64_t offset, uint32_t value);
uint32_t get_u32(const std::string& file, uint64_t offset);
// File offset of sector `n` (512-byte sectors).
inline uint64_t ole_sector_offset(uint32_t n) { return (uint64_t{n} + 1) * 512; }
// File offset of FAT slot `slot` (for the sector of that number).
uint64_t ole_fat_slot_offset(const OleLayout& layout, uint32_t slot);

}  // namespace tessel::test
