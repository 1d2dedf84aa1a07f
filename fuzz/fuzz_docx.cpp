// The Word extractor over packages whose parts are the fuzzer's bytes: the
// same bytes serve as the main document, the styles, the footnotes and a
// header, so every scanner sees them after the ZIP checks have passed.

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/docx.hpp"
#include "utf8.hpp"
#include "zip_gate.hpp"

using namespace tessel;

namespace {

void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A stored (uncompressed) ZIP archive of the given parts.
std::string stored_zip(const std::vector<std::pair<std::string, std::string_view>>& parts) {
  std::string out;
  std::string directory;
  for (const auto& [name, content] : parts) {
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t size = static_cast<uint32_t>(content.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<uint32_t>(name.size()));
    put16(out, 0);
    out += name;
    out += content;

    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, static_cast<uint32_t>(name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += name;
  }
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(parts.size()));
  put16(out, static_cast<uint32_t>(parts.size()));
  put32(out, static_cast<uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

File file_in_memory(const std::string& bytes) {
  const int fd = memfd_create("fuzz_docx", 0);
  if (fd < 0) return File(-1);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return File(fd);
}

constexpr std::string_view kDocumentRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
    "Target=\"header1.xml\"/></Relationships>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view part(reinterpret_cast<const char*>(data), size);
  const std::string archive_bytes = stored_zip({{"word/document.xml", part},
                                                {"word/_rels/document.xml.rels", kDocumentRels},
                                                {"word/styles.xml", part},
                                                {"word/footnotes.xml", part},
                                                {"word/header1.xml", part}});
  // Without a budget, then with a small one taken from the first byte.
  const std::optional<uint64_t> budgets[] = {std::nullopt, size > 0 ? std::optional<uint64_t>(data[0] % 64 + 1) : 1};
  for (const auto& budget : budgets) {
    const CancelFlag cancel(false);
    auto archive = open_and_verify(file_in_memory(archive_bytes), ZipLimits{}, cancel);
    if (!archive) return 0;
    auto text = extract_docx(archive.value(), budget);
    // Parts are scanned as raw bytes; every kept piece must come out repaired.
    if (text && !is_valid_utf8(text.value())) __builtin_trap();
  }
  return 0;
}
