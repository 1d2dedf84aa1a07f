#pragma once
// Excel workbooks (SpreadsheetML packages: .xlsx and .xlsm) to
// Markdown-flavoured text.

#include <cstdint>
#include <optional>
#include <string>

#include "extract/common/read_budget.hpp"
#include "cancel.hpp"
#include "result.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

// One section per worksheet in workbook order: "# {sheet name}", then one
// line per row with the cells joined by " | ". Sheets stop once the lines use
// `max_chars` UTF-16 units (the row that reaches it is kept whole), and a
// budgeted request reads only the start of a huge sheet. Reading also stops
// once the text holds more than `stop_units` (and no later sheet can change
// what the answer keeps), and at the byte bound on text per input byte, where
// a row is cut. A worksheet part that several sheet entries name is shown
// once, for the first of them. Errors of the ZIP reader pass through
// unchanged; a workbook without its workbook part, or none of whose sheets
// can be read, is Corrupt; a set cancel flag seen before a sheet gives
// Cancelled.
Result<std::string, ZipGateError> extract_xlsx(ZipArchive& archive, const TextBudget& budget,
                                               const CancelFlag& cancel);

}  // namespace tessel
