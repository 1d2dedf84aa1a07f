// The Word extractor over packages whose parts are the fuzzer's bytes: the
// same bytes serve as the main document, the styles, the footnotes and a
// header, so every scanner sees them after the ZIP checks have passed.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/docx/docx.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"
#include "zip_gate.hpp"

using namespace tessel;

namespace {

constexpr std::string_view kDocumentRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" "
    "Target=\"header1.xml\"/></Relationships>";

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
  // Without a budget, then with a small one taken from the first byte.
  const std::optional<uint64_t> budgets[] = {std::nullopt, size > 0 ? std::optional<uint64_t>(data[0] % 64 + 1) : 1};
  for (const auto& budget : budgets) {
    auto archive = test::open_zip(archive_bytes);
    if (!archive) return 0;
    auto text = extract_docx(archive.value(), TextBudget{budget, std::nullopt}, CancelFlag(false));
    // Parts are scanned as raw bytes; every kept piece must come out repaired.
    if (text && !is_valid_utf8(text.value())) __builtin_trap();
  }
  return 0;
}
