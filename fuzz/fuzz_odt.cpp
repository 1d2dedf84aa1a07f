// The ODT extractor over arbitrary bytes: the walk over them as content.xml,
// the manifest reader over them, and the whole extractor over a package whose
// manifest and content are those bytes. Never crashes, whatever text comes
// back is valid UTF-8, and it keeps within the bound on text per byte read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "extract/odt/odt.hpp"
#include "support/hostile.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"

using namespace tessel;

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto text = odt_content_text(bytes);
  check(!text || is_valid_utf8(text.value()));
  check(!text || test::text_within_input_bound(text.value().size(), bytes.size()));
  const ManifestInfo info = manifest_info(std::string(bytes));
  check(!info.root_media_type || is_valid_utf8(*info.root_media_type));

  test::ZipWriter writer;
  writer.add_stored("mimetype", "application/vnd.oasis.opendocument.text");
  writer.add_stored("META-INF/manifest.xml", bytes);
  writer.add_stored("content.xml", bytes);
  auto archive = test::open_zip(writer.finish());
  if (!archive) return 0;
  auto extracted = extract_odt(archive.value(), {}, CancelFlag(false));
  check(!extracted || is_valid_utf8(extracted.value()));
  check(!extracted || test::text_within_input_bound(extracted.value().size(), test::inflated_bytes(archive.value())));
  // A manifest that marks encryption never lets content through.
  check(!info.encrypted || !extracted);
  return 0;
}
