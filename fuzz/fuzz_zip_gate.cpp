// open_and_verify over arbitrary bytes held in an in-memory file, then every
// read operation over whatever opened. The same archive opened a second time
// keeping the verified bytes of some entries must open or fail alike and
// give the same answer to every read, however the reads are ordered.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/zip_gate.hpp"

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

// Entries whose name has an even length are kept, and one whose length is a
// multiple of four may be kept past the allowance as the body.
bool even_names(std::string_view name) { return name.size() % 2 == 0; }
bool body_names(std::string_view name) { return name.size() % 4 == 0; }

// One read's answer as text: the bytes, or what went wrong.
template <class T>
std::string answer(const ZipResult<T>& result, std::string (*show)(const T&)) {
  return result ? "ok:" + show(result.value()) : "error:" + result.error().message();
}

std::string show_bytes(const std::optional<std::string>& bytes) { return bytes ? *bytes : "absent"; }
std::string show_prefix(const std::optional<EntryPrefix>& prefix) {
  return prefix ? prefix->text + (prefix->truncated ? "|cut" : "|whole") : "absent";
}
std::string show_capped(const CappedEntry& entry) {
  return std::to_string(static_cast<int>(entry.status)) + ":" + entry.bytes;
}

// The answers of the three reads of one entry, the one at `first` made first.
std::string read_entry(const ZipArchive& zip, const std::string& name, size_t first, const CancelFlag& cancel) {
  std::string answers[3];
  for (size_t step = 0; step < 3; ++step) {
    const size_t read = (first + step) % 3;
    if (read == 0) answers[0] = answer(zip.read_entry_string(name), show_bytes);
    if (read == 1) answers[1] = answer(zip.read_entry_prefix(name, 7), show_prefix);
    if (read == 2) answers[2] = answer(zip.read_entry_bytes_capped(name, 4096, cancel), show_capped);
  }
  return answers[0] + "\n" + answers[1] + "\n" + answers[2];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CancelFlag cancel{false};
  // Small limits keep each run short; the checks are the same at any size.
  const ZipLimits limits{64, 1 << 20, 4 << 20};
  auto opened = open_and_verify(memory_file(data, size), limits, cancel);
  auto kept = open_and_verify(memory_file(data, size), limits, cancel, even_names, body_names);
  if (opened.ok() != kept.ok()) __builtin_trap();
  if (!opened) {
    if (opened.error().message() != kept.error().message()) __builtin_trap();
    return 0;
  }
  const ZipArchive& zip = opened.value();
  (void)zip.carries_every_entry();
  for (size_t i = 0; i < zip.entries().size(); ++i) {
    const std::string& name = zip.entries()[i].name;
    (void)zip.find_case_insensitive(name);
    if (read_entry(zip, name, i, cancel) != read_entry(kept.value(), name, i, cancel)) __builtin_trap();
  }
  if (zip.input().bytes() != kept.value().input().bytes()) __builtin_trap();
  return 0;
}
