#pragma once
// How a reader's error reaches the host, declared once for every error type:
// either the request ends as cancelled, or the file is rejected with a reject
// code and the error's own user-facing message. Each reader module adds one
// `reject_of` overload for its error type here, and nothing else.

#include <optional>
#include <utility>
#include <variant>

#include "protocol.hpp"

namespace tessel {

struct IoError;
struct OdtError;
struct XmindError;
struct ZipGateError;
struct OleError;
struct EpubError;

// The request was cancelled: the worker answers with the "cancelled" error.
struct CancelledRequest {};
using ReaderFailure = std::variant<CancelledRequest, Rejected>;

// Opening or reading the document failed: "io_error" with the system's text.
ReaderFailure reject_of(const IoError& error);

// The guarded ZIP reader, and the extractors that read through it.
ReaderFailure reject_of(const ZipGateError& error);

// The OLE2 layer, and the Word 97 and PowerPoint 97 extractors that read through it.
ReaderFailure reject_of(const OleError& error);

// The ODT extractor: its own reject code; a cancelled ZIP read cancels.
ReaderFailure reject_of(const OdtError& error);

// EPUB books: the error's own code and message.
ReaderFailure reject_of(const EpubError& error);

// The XMind extractor: its own reject code, or cancelled when reading
// through the ZIP reader was.
ReaderFailure reject_of(const XmindError& error);

// The code of a ZIP failure met while reading inside an opened package, for
// readers whose errors word their own codes: an I/O failure or a cancelled
// read there is an I/O error.
RejectCode zip_read_reject_code(const ZipGateError& error);

// A command's answer for a failure (the dispatcher's `ExtractResult`, the
// thumbnail's `ThumbnailResult`): nothing when cancelled.
template <class Answer = ExtractResult>
std::optional<Answer> answer_of(ReaderFailure failure) {
  if (std::holds_alternative<CancelledRequest>(failure)) return std::nullopt;
  return Answer{std::get<Rejected>(std::move(failure))};
}

}  // namespace tessel
