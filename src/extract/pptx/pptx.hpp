#pragma once
// PowerPoint presentations (PresentationML packages, .pptx) to
// Markdown-flavoured text: one "## Slide {n}" section per slide in
// presentation order, with the text of its charts and SmartArt, its speaker
// notes and its comments.

#include <optional>
#include <string>
#include <vector>

#include "extract/common/read_budget.hpp"
#include "cancel.hpp"
#include "result.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

// The deck's text, or nothing at all when a slide, notes, comments, chart or
// SmartArt data part carries redacted content (the host then reads the file
// itself).
using PptxText = std::optional<std::string>;

// Slides are read in the order the presentation lists them (by the numbers
// in their entry names when there is no presentation part). A part holds
// redacted content when its XML contains the redaction marker, ":redact" or
// any non-empty entry of `redact_namespaces`. The flag is looked at before
// each slide. The text is not built further once it holds more than the
// budget's `stop_units` UTF-16 units or reaches its byte bound (`max_chars`
// does not apply here); the parts of the slides after that are still read
// and tested for redacted content. Errors of the ZIP reader pass through
// unchanged, except that comments, chart and SmartArt parts that cannot be
// read are left out; malformed slides are read as far as they go and
// malformed comments are left out.
Result<PptxText, ZipGateError> extract_pptx(const ZipArchive& archive,
                                            const std::vector<std::string>& redact_namespaces,
                                            const TextBudget& budget, const CancelFlag& cancel);

}  // namespace tessel
