// The Word extractor over packages whose parts are the fuzzer's bytes: the
// same bytes serve as the main document, the styles, the footnotes and a
// header, so every scanner sees them after the ZIP checks have passed. The
// text must keep to its bound on text per byte read, and stopping at a cut
// must not change the answer up to the cut.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/docx/docx.hpp"
#include "support/hostile.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"
#include "platform/zip_gate.hpp"

using namespace tessel;

namespace {

constexpr std::string_view kDocumentRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
    "Target=\"header1.xml\"/></Relationships>";

// The text under `budget`, or nothing when the reader failed.
std::optional<std::string> text_of(const std::string& archive_bytes, const TextBudget& budget) {
  auto archive = test::open_zip(archive_bytes);
  if (!archive) return std::nullopt;
  auto text = extract_docx(archive.value(), budget, CancelFlag(false));
  if (!text) return std::nullopt;
  // Parts are scanned as raw bytes; every kept piece must come out repaired.
  if (!is_valid_utf8(text.value())) __builtin_trap();
  // However the parts refer to one another, the text keeps to its bound.
  if (!test::text_within_input_bound(text.value().size(), test::inflated_bytes(archive.value()))) __builtin_trap();
  return std::move(text).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view part(reinterpret_cast<const char*>(data), size);
  test::ZipWriter writer;
  writer.add_stored("word/document.xml", part);
  writer.add_stored("word/_rels/document.xml.rels", kDocumentRels);
  writer.add_stored("word/styles.xml", part);
  writer.add_stored("word/footnotes.xml", part);
  writer.add_stored("word/header1.xml", part);
  const std::string archive_bytes = writer.finish();
  // Without a budget, then with a small one taken from the first byte; each
  // also with a cut from the second byte, which must not change the answer
  // up to the cut.
  const std::optional<uint64_t> budgets[] = {std::nullopt, size > 0 ? std::optional<uint64_t>(data[0] % 64 + 1) : 1};
  const uint64_t cut = size > 1 ? data[1] : 0;
  for (const auto& budget : budgets) {
    const std::optional<std::string> whole = text_of(archive_bytes, TextBudget{budget, std::nullopt});
    const std::optional<std::string> stopped = text_of(archive_bytes, TextBudget{budget, cut});
    if (whole.has_value() != stopped.has_value()) __builtin_trap();
    if (whole && truncate_utf16_units(*whole, cut) != truncate_utf16_units(*stopped, cut)) __builtin_trap();
  }
  return 0;
}
