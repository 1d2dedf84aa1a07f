// open_and_verify over arbitrary bytes held in an in-memory file, then every
// read operation over whatever opened.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "zip_gate.hpp"

using namespace tessel;

namespace {

File memory_file(const uint8_t* data, size_t size) {
  int fd = memfd_create("fuzz_zip_gate", MFD_CLOEXEC);
  if (fd < 0) return File(-1);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return File(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CancelFlag cancel{false};
  // Small limits keep each run short; the checks are the same at any size.
  const ZipLimits limits{64, 1 << 20, 4 << 20};
  auto opened = open_and_verify(memory_file(data, size), limits, cancel);
  if (!opened) {
    (void)opened.error().message();
    return 0;
  }
  const ZipArchive& zip = opened.value();
  (void)zip.carries_every_entry();
  for (const auto& e : zip.entries()) {
    (void)zip.find_case_insensitive(e.name);
    auto bytes = zip.read_entry_string(e.name);
    auto prefix = zip.read_entry_prefix(e.name, 7);
    auto capped = zip.read_entry_bytes_capped(e.name, 4096, cancel);
    (void)bytes;
    (void)prefix;
    (void)capped;
  }
  return 0;
}
