// Whole EPUB books around the fuzzer's bytes: the same bytes serve as the
// container document, the encryption document or the package document of an
// otherwise well-made book (the first byte picks which), so the container,
// DRM and spine rules all see them after the ZIP checks have passed. A
// package that lists the two-kilobyte chapter again and again must not
// write more text than the bound on the archive's bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/epub/epub.hpp"
#include "support/hostile.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"
#include "platform/zip_gate.hpp"

using namespace tessel;

namespace {

constexpr std::string_view kContainer =
    "<container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
    "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
    "</rootfiles></container>";
constexpr std::string_view kPackage =
    "<package xmlns=\"http://www.idpf.org/2007/opf\"><manifest>"
    "<item id=\"a\" href=\"text/a.xhtml\"/><item id=\"b\" href=\"Text/B.xhtml\"/></manifest>"
    "<spine><itemref idref=\"a\"/><itemref idref=\"b\"/><itemref idref=\"a\"/></spine></package>";
constexpr std::string_view kChapterHead = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><h1>A</h1>";
constexpr std::string_view kParagraph = "<p>A paragraph of the chapter that the spine may list many times.</p>";
constexpr std::string_view kChapterTail = "</body></html>";

std::string chapter() {
  std::string text(kChapterHead);
  for (int i = 0; i < 30; ++i) text.append(kParagraph);
  return text.append(kChapterTail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int role = data[0] % 3;
  test::ZipWriter writer;
  writer.add_stored("META-INF/container.xml", role == 0 ? bytes : kContainer);
  if (role == 1) writer.add_stored("META-INF/encryption.xml", bytes);
  writer.add_stored("OEBPS/content.opf", role == 2 ? bytes : kPackage);
  writer.add_stored("OEBPS/text/a.xhtml", chapter());
  writer.add_stored("OEBPS/text/b.xhtml", bytes);
  const CancelFlag cancel(false);
  auto archive = test::open_zip(writer.finish());
  if (!archive) return 0;
  auto text = extract_epub(archive.value(), {}, cancel);
  if (text && !is_valid_utf8(text.value())) __builtin_trap();
  if (text && !test::text_within_input_bound(text.value().size(), test::inflated_bytes(archive.value()))) {
    __builtin_trap();
  }
  if (!text && !is_valid_utf8(text.error().message())) __builtin_trap();
  return 0;
}
