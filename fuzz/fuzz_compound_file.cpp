// The compound-file reader and the OLE2 layer over the fuzzer's bytes: the
// file is opened, every stream is read under a cap, and the repair of stray
// end-of-chain slots must change nothing but those slots.

#include <cstdint>
#include <cstring>
#include <string>

#include "extract/ole/ole.hpp"
#include "platform/compound_file.hpp"
#include "support/zip_writer.hpp"

using namespace tessel;

namespace {

constexpr uint64_t kReadBudget = 1 << 22;

void read_every_stream(CompoundFile& file) {
  uint64_t budget = kReadBudget;
  char buffer[4096];
  for (const CompoundEntry& entry : file.entries()) {
    if (!entry.is_stream) continue;
    auto stream = file.open_stream(entry.path);
    if (!stream) continue;
    uint64_t total = 0;
    while (budget > 0) {
      auto n = stream.value().read(buffer, sizeof buffer);
      if (!n || n.value() == 0) break;
      total += n.value();
      budget -= std::min<uint64_t>(budget, n.value());
    }
    if (total > stream.value().length()) __builtin_trap();
  }
}

void check_repair(std::string bytes) {
  const std::string before = bytes;
  const bool changed = normalize_ole2_free_slots_in_place(bytes);
  if (bytes.size() != before.size()) __builtin_trap();
  bool differs = false;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    if (std::memcmp(bytes.data() + i, before.data() + i, 4) == 0) continue;
    differs = true;
    // Only the end-of-chain mark may become the free mark, slot by slot.
    if (std::memcmp(before.data() + i, "\xFE\xFF\xFF\xFF", 4) != 0) __builtin_trap();
    if (std::memcmp(bytes.data() + i, "\xFF\xFF\xFF\xFF", 4) != 0) __builtin_trap();
  }
  if (differs != changed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto file = CompoundFile::open(std::make_unique<MemorySource>(bytes));
  if (file) read_every_stream(file.value());
  check_repair(bytes);
  const CancelFlag cancel(false);
  auto container = open_ole(BufferedReader(test::file_with_bytes(bytes)), cancel);
  if (container) {
    if (auto path = container.value().resolve_stream_path("/worddocument")) {
      (void)container.value().read_stream_capped(*path, 1 << 20, cancel);
    }
  }
  return 0;
}
