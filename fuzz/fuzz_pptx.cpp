// The PowerPoint extractor over decks whose parts are the fuzzer's bytes: the
// same bytes serve as a slide, its notes page, its comments, its chart, its
// SmartArt data and the author list, and, in a second deck, as the
// presentation part itself, so every walk sees them after the ZIP checks
// have passed. The text must keep to its bound on text per byte read, and
// stopping at a cut must not change the answer up to the cut.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/pptx/pptx.hpp"
#include "support/hostile.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"
#include "platform/zip_gate.hpp"

using namespace tessel;

namespace {

constexpr std::string_view kPackageRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"ppt/presentation.xml\"/></Relationships>";
constexpr std::string_view kPresentation =
    "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst><p:sldId id=\"256\" r:id=\"rId1\"/>"
    "<p:sldId id=\"257\" r:id=\"rId2\"/></p:sldIdLst></p:presentation>";
constexpr std::string_view kPresentationRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" "
    "Target=\"slides/slide1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" "
    "Target=\"slides/slide2.xml\"/></Relationships>";
constexpr std::string_view kSlideRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "notesSlide\" Target=\"../notesSlides/notesSlide1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "comments\" Target=\"../comments/comment1.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "chart\" Target=\"../charts/chart1.xml\"/>"
    "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "diagramData\" Target=\"../diagrams/data1.xml\"/></Relationships>";

std::string deck(std::string_view part, bool part_is_presentation) {
  const std::pair<std::string_view, std::string_view> entries[] = {
      {"_rels/.rels", kPackageRels},
      {"ppt/presentation.xml", part_is_presentation ? part : kPresentation},
      {"ppt/_rels/presentation.xml.rels", kPresentationRels},
      {"ppt/slides/slide1.xml", part},
      {"ppt/slides/_rels/slide1.xml.rels", kSlideRels},
      {"ppt/slides/slide2.xml", part},
      {"ppt/notesSlides/notesSlide1.xml", part},
      {"ppt/comments/comment1.xml", part},
      {"ppt/charts/chart1.xml", part},
      {"ppt/diagrams/data1.xml", part},
      {"ppt/commentAuthors.xml", part},
      {"ppt/authors.xml", part},
  };
  test::ZipWriter writer;
  for (const auto& [name, content] : entries) writer.add_stored(name, content);
  return writer.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view part(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> redact = {"", "urn:fuzz"};
  // A cut from the first byte must not change the answer up to the cut.
  const uint64_t cut = size > 0 ? data[0] : 0;
  for (bool part_is_presentation : {false, true}) {
    const CancelFlag cancel(false);
    auto archive = test::open_zip(deck(part, part_is_presentation));
    if (!archive) return 0;
    auto text = extract_pptx(archive.value(), redact, {}, cancel);
    auto stopped = extract_pptx(archive.value(), redact, TextBudget{std::nullopt, cut}, cancel);
    // No part is missing or unreadable, so the reader never fails.
    if (!text || !stopped) __builtin_trap();
    if (text.value().has_value() != stopped.value().has_value()) __builtin_trap();
    if (!text.value()) continue;
    // Parts are read as raw bytes; the text must come out repaired.
    if (!is_valid_utf8(*text.value())) __builtin_trap();
    // However often the parts name one another, the text keeps to its bound.
    if (!test::text_within_input_bound(text.value()->size(), test::inflated_bytes(archive.value()))) __builtin_trap();
    if (truncate_utf16_units(*text.value(), cut) != truncate_utf16_units(*stopped.value(), cut)) __builtin_trap();
  }
  return 0;
}
