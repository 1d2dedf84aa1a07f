/*
 * Builds an OLE compound file in memory from a list of paths and byte strings. finish turns the
 * paths into a tree of directory nodes, sizes and places each region, and only then allocates the
 * file and writes the header, allocation tables, directory and data into it. The counts must be
 * settled first because the FAT has to cover its own sectors as well as the others. Regions take
 * consecutive sectors, so the writing code can reach any part of one by adding to its first
 * sector. The resulting layout can be handed back, letting a caller find and alter particular
 * slots afterwards.
 */
#include "support/ole_writer.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace tessel::test {

namespace {

constexpr uint32_t kSector = 512;
constexpr uint32_t kMini = 64;
constexpr uint32_t kCutoff = 4096;
constexpr uint32_t kFatMark = 0xFFFFFFFD;

// One directory entry. Its index in the nodes vector is also its entry number in the file, which
// is what left, right and child refer to.
struct Node {
  std::string name;
  uint8_t type = 1;  // 1 storage, 2 stream, 5 root
  std::vector<size_t> children;
  // Borrowed from the writer's streams_, which finish does not change; null for the root and
  // storages.
  const std::string* bytes = nullptr;
  // An empty stream keeps this value, since neither placement pass gives it a sector.
  uint32_t start = kOleEndOfChain;
  uint32_t left = kOleFree, right = kOleFree, child = kOleFree;
};

// Rounds up: 130 bytes in units of 64 is (130 + 63) / 64 = 3, and zero bytes need no sector.
uint32_t sectors_for(uint64_t bytes, uint32_t unit) { return static_cast<uint32_t>((bytes + unit - 1) / unit); }

// Overwrites bytes in place and never grows the string, so the file must already have its full
// size.
void put16(std::string& file, uint64_t offset, uint16_t value) {
  file[offset] = static_cast<char>(value & 0xFF);
  file[offset + 1] = static_cast<char>(value >> 8);
}

}  // namespace

void put_u32(std::string& file, uint64_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t get_u32(const std::string& file, uint64_t offset) {
  uint32_t value = 0;
  // The cast to unsigned char stops bytes from 0x80 up being sign-extended into the higher bits.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(file[offset + i]);
  return value;
}

uint64_t ole_fat_slot_offset(const OleLayout& layout, uint32_t slot) {
  // A FAT sector holds 128 four-byte slots, so slot 200 is 4 * 72 = 288 bytes into the second one.
  // A slot beyond the FAT makes at() throw.
  return ole_sector_offset(layout.fat_sectors.at(slot / (kSector / 4))) + 4 * (slot % (kSector / 4));
}

void OleWriter::add_stream(std::string path, std::string bytes) { streams_.push_back({std::move(path), std::move(bytes)}); }

std::string OleWriter::finish(OleLayout* layout_out) const {
  // The tree: node 0 is the root; folders of the paths become storages.
  std::vector<Node> nodes(1);
  nodes[0].name = "Root Entry";
  nodes[0].type = 5;
  for (const Stream& stream : streams_) {
    size_t parent = 0;
    // Starting at 1 skips the leading slash that paths are expected to have.
    size_t from = 1;
    for (;;) {
      const size_t slash = stream.path.find('/', from);
      const std::string name = stream.path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
      const bool last = slash == std::string::npos;
      size_t found = SIZE_MAX;
      for (size_t c : nodes[parent].children) {
        if (nodes[c].name == name) found = c;
      }
      // Folders are shared between paths, but a final component gets a new node of its own each
      // time.
      if (found == SIZE_MAX || last) {
        Node node;
        node.name = name;
        node.type = last ? 2 : 1;
        if (last) node.bytes = &stream.bytes;
        nodes.push_back(node);
        // Nodes are linked by index because push_back may move the vector's contents.
        found = nodes.size() - 1;
        nodes[parent].children.push_back(found);
      }
      if (last) break;
      parent = found;
      from = slash + 1;
    }
  }
  // Data placement: small streams in the mini stream, the rest in sectors.
  std::string mini_stream;
  std::vector<uint32_t> minifat;
  for (Node& node : nodes) {
    if (node.type != 2 || node.bytes->empty() || node.bytes->size() >= kCutoff) continue;
    const uint32_t first = static_cast<uint32_t>(minifat.size());
    const uint32_t count = sectors_for(node.bytes->size(), kMini);
    // Each entry names the next mini sector: a 130-byte stream starting at 5 writes 6, 7 and the
    // end mark.
    for (uint32_t i = 0; i < count; ++i) minifat.push_back(i + 1 < count ? first + i + 1 : kOleEndOfChain);
    node.start = first;
    mini_stream += *node.bytes;
    // Padding to a whole mini sector keeps the next stream's data aligned with its first minifat
    // index.
    mini_stream.resize(minifat.size() * kMini, '\0');
  }
  const uint32_t dir_sectors = sectors_for(nodes.size() * 128, kSector);
  const uint32_t minifat_sectors = sectors_for(minifat.size() * 4, kSector);
  const uint32_t mini_stream_sectors = sectors_for(mini_stream.size(), kSector);
  uint32_t data_sectors = 0;
  for (const Node& node : nodes) {
    if (node.type == 2 && node.bytes->size() >= kCutoff) data_sectors += sectors_for(node.bytes->size(), kSector);
  }
  const uint32_t others = dir_sectors + minifat_sectors + mini_stream_sectors + data_sectors + free_sectors_;
  uint32_t fat_sectors = 1;
  while (fat_sectors * (kSector / 4) < fat_sectors + others) ++fat_sectors;
  // The header has room for just 109 FAT sector numbers; more would need extra sectors to list
  // them.
  if (fat_sectors > 109) throw std::length_error("OleWriter writes no DIFAT");
  const uint32_t total = fat_sectors + others;

  std::vector<uint32_t> fat(fat_sectors * (kSector / 4), kOleFree);
  uint32_t next = 0;
  OleLayout layout;
  layout.sector_count = total;
  for (uint32_t i = 0; i < fat_sectors; ++i) {
    layout.fat_sectors.push_back(next);
    fat[next++] = kFatMark;
  }
  // Claims the next count sectors as one linked run and returns the first; a count of zero claims
  // nothing and returns the end mark. The order of the calls therefore fixes the order of regions
  // in the file. The free sectors are never claimed, so they come last and stay marked free.
  const auto chain = [&](uint32_t count) {
    const uint32_t first = next;
    for (uint32_t i = 0; i < count; ++i, ++next) fat[next] = i + 1 < count ? next + 1 : kOleEndOfChain;
    return count == 0 ? kOleEndOfChain : first;
  };
  layout.directory_start = chain(dir_sectors);
  layout.minifat_start = chain(minifat_sectors);
  layout.mini_stream_start = chain(mini_stream_sectors);
  layout.mini_sectors = static_cast<uint32_t>(minifat.size());
  // The root entry's start and size describe the mini stream that holds the small streams.
  nodes[0].start = layout.mini_stream_start;
  for (Node& node : nodes) {
    if (node.type == 2 && node.bytes->size() >= kCutoff) node.start = chain(sectors_for(node.bytes->size(), kSector));
  }

  // The extra sector is the header, which comes before sector 0.
  std::string file((total + 1) * size_t{kSector}, '\0');
  static const char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  std::memcpy(file.data(), kSignature, 8);
  put16(file, 24, 0x3E);
  put16(file, 26, 3);
  put16(file, 28, 0xFFFE);
  put16(file, 30, 9);
  put16(file, 32, 6);
  put_u32(file, 44, fat_sectors);
  put_u32(file, 48, layout.directory_start);
  put_u32(file, 56, kCutoff);
  put_u32(file, 60, layout.minifat_start);
  put_u32(file, 64, minifat_sectors);
  put_u32(file, 68, kOleEndOfChain);
  for (uint32_t i = 0; i < 109; ++i) put_u32(file, 76 + 4 * i, i < fat_sectors ? layout.fat_sectors[i] : kOleFree);
  for (size_t i = 0; i < fat.size(); ++i) put_u32(file, ole_sector_offset(layout.fat_sectors[i / 128]) + 4 * (i % 128), fat[i]);

  // Sibling trees as right-leaning chains.
  for (Node& node : nodes) {
    if (node.children.empty()) continue;
    node.child = static_cast<uint32_t>(node.children[0]);
    // Children 3, 5 and 6 give child = 3 on the parent, then 3 points right to 5 and 5 to 6; left
    // stays unused.
    for (size_t i = 0; i + 1 < node.children.size(); ++i) {
      nodes[node.children[i]].right = static_cast<uint32_t>(node.children[i + 1]);
    }
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node& node = nodes[i];
    // Four 128-byte entries fit in a sector, so node 5 lands 128 bytes into the second directory
    // sector.
    const uint64_t at = ole_sector_offset(layout.directory_start + static_cast<uint32_t>(i / 4)) + 128 * (i % 4);
    // The name field is 64 bytes, so 31 two-byte characters leave room for the terminating zero.
    const size_t length = std::min<size_t>(node.name.size(), 31);
    for (size_t c = 0; c < length; ++c) put16(file, at + 2 * c, static_cast<unsigned char>(node.name[c]));
    // The length is in bytes and counts the terminator: "Root Entry" gives 2 * 11 = 22.
    put16(file, at + 64, static_cast<uint16_t>(2 * (length + 1)));
    file[at + 66] = static_cast<char>(node.type);
    file[at + 67] = 1;
    put_u32(file, at + 68, node.left);
    put_u32(file, at + 72, node.right);
    put_u32(file, at + 76, node.child);
    put_u32(file, at + 116, node.type == 1 ? 0 : node.start);
    const uint64_t size = node.type == 5 ? mini_stream.size() : node.type == 2 ? node.bytes->size() : 0;
    put_u32(file, at + 120, static_cast<uint32_t>(size));
  }
  // Unused directory slots stay zero: empty entries.
  for (size_t i = 0; i < minifat.size(); ++i) {
    put_u32(file, ole_sector_offset(layout.minifat_start + static_cast<uint32_t>(i / 128)) + 4 * (i % 128), minifat[i]);
  }
  for (size_t i = 0; i < mini_stream.size(); ++i) {
    file[ole_sector_offset(layout.mini_stream_start) + i] = mini_stream[i];
  }
  for (const Node& node : nodes) {
    if (node.type == 2 && node.bytes->size() >= kCutoff) {
      // One copy is enough because the stream's sectors are adjacent; the rest of its last sector
      // stays zero.
      std::memcpy(file.data() + ole_sector_offset(node.start), node.bytes->data(), node.bytes->size());
    }
  }
  if (layout_out) *layout_out = layout;
  return file;
}

}  // namespace tessel::test
