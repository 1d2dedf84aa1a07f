// EPUB books built to blow up: one chapter the spine lists over and over,
// and a chapter of tag soup whose paragraphs are never closed.

#include <string>

#include "support/hostile.hpp"
#include "support/repeated.hpp"
#include "support/zip_writer.hpp"

namespace tessel::test {

namespace {

constexpr std::string_view kContainer =
    "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles>"
    "</container>";

// A book of one chapter, which the spine lists `listings` times.
HostileShape book(std::string name, const std::string& chapter, size_t listings) {
  constexpr std::string_view kItemref = "<itemref idref=\"c\"/>";
  std::string package =
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\"><manifest>"
      "<item id=\"c\" href=\"chapter.xhtml\" media-type=\"application/xhtml+xml\"/></manifest><spine>";
  package = repeated_to(package, kItemref, package.size() + listings * kItemref.size(), "</spine></package>");
  ZipWriter writer;
  writer.add_stored("mimetype", "application/epub+zip");
  writer.add("META-INF/container.xml", kContainer);
  writer.add("content.opf", package);
  writer.add("chapter.xhtml", chapter);
  const size_t inflated = 20 + kContainer.size() + package.size() + chapter.size();
  return zip_shape(std::move(name), "epub", writer.finish(), inflated);
}

}  // namespace

std::vector<HostileShape> hostile_epub(int scale) {
  const size_t n = static_cast<size_t>(scale);
  std::vector<HostileShape> shapes;
  // 64 KB of paragraphs, listed 1200 times: 77 MB of text unbounded.
  const std::string chapter = repeated_to(
      "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>",
      "<p>The same chapter, listed again and again in the spine.</p>", n * 64 * 1024, "</body></html>");
  shapes.push_back(book("EPUB: one chapter listed in the spine over a thousand times", chapter, n * 1200));
  // Paragraphs left open inside a span, tens of thousands deep.
  shapes.push_back(book("EPUB: tag soup of unclosed paragraphs nested deep",
                        repeated_to("<html><body>", "<p><span>Para text.", n * 600 * 1024), 1));
  return shapes;
}

}  // namespace tessel::test
