// Thumbnail extraction over arbitrary bytes, once as the whole file (the
// sniffing, the password probe and the archive checks) and once as the
// preview candidates and the manifest of an honest package. Never crashes;
// an answer with an image carries a known media type, padded Base64 of at
// least four bytes, and the name of one of the package's candidates.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "commands/thumbnail.hpp"
#include "support/zip_writer.hpp"

using namespace tessel;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr std::string_view kExtensions[] = {"docx", "odt", "hwpx", "doc", "hwp", "xmind", "pptx", "epub"};

constexpr std::string_view kMimes[] = {"image/bmp", "image/gif", "image/png", "image/jpeg", "image/webp"};

// `built`: the file is the package made here, whose candidates are known.
void run(const std::string& file_bytes, std::string_view ext, std::optional<uint64_t> max_bytes, bool built) {
  const File file = test::file_with_bytes(file_bytes);
  if (!file.is_open()) return;
  const std::string path = "/proc/self/fd/" + std::to_string(file.fd());
  const auto result = extract_thumbnail(path, ext, max_bytes, CancelFlag(false));
  check(result.has_value());
  if (const auto* ok = std::get_if<ThumbnailOk>(&*result)) {
    check(std::find(std::begin(kMimes), std::end(kMimes), ok->mime) != std::end(kMimes));
    check(ok->data_base64.size() % 4 == 0 && ok->data_base64.size() >= 8);
    check(!built || ok->entry == "preview/prvimage.PNG" || ok->entry == "Thumbnails/thumbnail.png");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view ext = kExtensions[size > 0 ? data[0] % std::size(kExtensions) : 0];
  run(bytes, ext, std::nullopt, false);

  test::ZipWriter writer;
  writer.add_stored("META-INF/manifest.xml", bytes);
  writer.add("preview/prvimage.PNG", bytes);
  writer.add_stored("Thumbnails/thumbnail.png", bytes.substr(0, bytes.size() / 2));
  const std::optional<uint64_t> max_bytes = size > 1 ? std::optional<uint64_t>(data[1] * 4) : std::nullopt;
  run(writer.finish(), "odt", max_bytes, true);
  return 0;
}
