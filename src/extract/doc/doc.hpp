#pragma once
// Word 97-2003 binary documents (.doc): the main text and the text boxes,
// one line per paragraph, with text deleted by revision tracking dropped,
// table cells separated by tabs and rows ended by line breaks, and fields
// reduced to their results; then the footnotes, endnotes, headers, footers
// and comments in "## ..." sections. Rights-managed files are refused as
// protected, Word 6.0 and 95 files as older than Word 97.

#include <cstdint>
#include <optional>
#include <string>

#include "extract/common/read_budget.hpp"
#include "cancel.hpp"
#include "extract/ole/ole.hpp"
#include "platform/buffered_reader.hpp"

namespace tessel {

// `budget.max_chars` cuts the text to that many UTF-16 code units. The text
// is decoded as it is written and stops once the budget is used: past
// "maxChars" or the request's cut, or at the bound on text per stream byte
// read (a piece table that names one stretch of text again and again). The
// reader (and its file) is released before returning.
OleResult<std::string> extract_doc(BufferedReader reader, const TextBudget& budget, const CancelFlag& cancel);

}  // namespace tessel
