/*
 * Turns reader errors into a ReaderFailure: a cancellation becomes CancelledRequest, for which
 * answer_of gives no answer, and other failures become Rejected with a code and the error's own
 * message. Zip and OLE errors are mapped kind by kind, while ODT, EPUB and XMind errors supply
 * their own code through one shared template.
 */
#include "extract/reject.hpp"

#include "extract/epub/epub.hpp"
#include "extract/ole/ole.hpp"
#include "extract/odt/odt.hpp"
#include "extract/xmind/xmind.hpp"
#include "platform/file.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

ReaderFailure reject_of(const IoError& error) { return Rejected{RejectCode::IoError, error.message()}; }

ReaderFailure reject_of(const ZipGateError& error) {
  switch (error.kind) {
    case ZipGateError::Kind::Rejected:
      return Rejected{RejectCode::ZipRejected, error.message()};
    case ZipGateError::Kind::Corrupt:
      return Rejected{RejectCode::Corrupt, error.message()};
    case ZipGateError::Kind::Io:
      return Rejected{RejectCode::IoError, error.message()};
    case ZipGateError::Kind::Cancelled:
      break;
  }
  // Cancelled breaks out to here. A kind added without a case would also end as a cancellation;
  // leaving out a default label lets compilers warn about it.
  return CancelledRequest{};
}

ReaderFailure reject_of(const OleError& error) {
  switch (error.kind) {
    case OleError::Kind::PasswordProtected:
      return Rejected{RejectCode::PasswordProtected, error.message()};
    case OleError::Kind::Corrupt:
      return Rejected{RejectCode::Corrupt, error.message()};
    case OleError::Kind::Io:
      return Rejected{RejectCode::IoError, error.message()};
    case OleError::Kind::Cancelled:
      break;
  }
  return CancelledRequest{};
}

// A bare code cannot express cancellation, so Cancelled shares IoError with Io; a caller that must
// tell them apart has to check error.kind first.
RejectCode zip_read_reject_code(const ZipGateError& error) {
  switch (error.kind) {
    case ZipGateError::Kind::Rejected:
      return RejectCode::ZipRejected;
    case ZipGateError::Kind::Corrupt:
      return RejectCode::Corrupt;
    case ZipGateError::Kind::Io:
    case ZipGateError::Kind::Cancelled:
      break;
  }
  return RejectCode::IoError;
}

namespace {

// An error type that names its own reject code and has a cancelled kind.
template <class E>
ReaderFailure coded_reject(const E& error) {
  // Tested first, so a cancelled error is never asked for a reject code.
  if (error.is_cancelled()) return CancelledRequest{};
  return Rejected{error.reject_code(), error.message()};
}

}  // namespace

ReaderFailure reject_of(const OdtError& error) { return coded_reject(error); }

ReaderFailure reject_of(const EpubError& error) { return coded_reject(error); }

ReaderFailure reject_of(const XmindError& error) { return coded_reject(error); }

}  // namespace tessel
