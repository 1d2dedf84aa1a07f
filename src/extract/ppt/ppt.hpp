#pragma once
// PowerPoint 97-2003 binary presentations (.ppt): the text of each slide in
// order, with its speaker notes, as "## Slide {n}" sections.

#include <cstdint>
#include <optional>
#include <string>

#include "extract/common/read_budget.hpp"
#include "cancel.hpp"
#include "extract/ole/ole.hpp"
#include "platform/buffered_reader.hpp"

namespace tessel {

// `budget.max_chars` stops the slides once their sections use that many
// UTF-16 code units and cuts the text to it; the slides stop as well past the
// request's cut and at the bound on text per stream byte read. A slide or
// notes page that the lists name again is shown once. The reader (and its
// file) is released before returning.
OleResult<std::string> extract_ppt(BufferedReader reader, const TextBudget& budget, const CancelFlag& cancel);

}  // namespace tessel
