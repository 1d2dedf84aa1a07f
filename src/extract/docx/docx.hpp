#pragma once
// Word documents (WordprocessingML packages: .docx, and .doc files that are
// really ZIP packages) to Markdown-flavoured text.

#include <cstdint>
#include <optional>
#include <string>

#include "extract/common/read_budget.hpp"
#include "result.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

// The body as one line per paragraph ("#" headings, "- " list items, table
// rows joined by " | "), then "## Footnotes", "## Endnotes", "## Header",
// "## Footer" and "## Comments" sections. Scanning stops early once the
// lines use `max_chars` UTF-16 units (the line that reaches it is kept
// whole), once the text holds more than `stop_units` units, and at the bound
// on text per byte read. The flag is looked at between parts and while
// scanning one. Errors of the ZIP reader pass through unchanged; a package
// without a main document part is Corrupt.
Result<std::string, ZipGateError> extract_docx(ZipArchive& archive, const TextBudget& budget, const CancelFlag& cancel);

}  // namespace tessel
