// The streamed needle search against libc's memmem over the same bytes: the
// first input byte picks the needle length, the needle follows, then the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/needle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t needle_size = 1 + data[0] % 40;
  if (size < 1 + needle_size) return 0;
  const std::string_view needle(reinterpret_cast<const char*>(data + 1), needle_size);
  const std::string_view content(reinterpret_cast<const char*>(data + 1 + needle_size), size - 1 - needle_size);

  std::FILE* scratch = std::tmpfile();
  if (scratch == nullptr) return 0;
  const bool written = std::fwrite(content.data(), 1, content.size(), scratch) == content.size() &&
                       std::fflush(scratch) == 0;
  tessel::File file(::dup(::fileno(scratch)));
  std::fclose(scratch);
  if (!written || !file.is_open()) return 0;

  const tessel::CancelFlag cancel{false};
  const bool expected = ::memmem(content.data(), content.size(), needle.data(), needle.size()) != nullptr;
  const auto found = tessel::file_contains_needle(file, needle, cancel);
  if (found != (expected ? tessel::NeedleSearch::Found : tessel::NeedleSearch::NotFound)) std::abort();
  return 0;
}
