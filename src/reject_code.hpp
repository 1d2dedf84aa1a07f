#pragma once
// Why a file is refused. Every error type that can end a request names its
// own code (`reject_code()`, see extract/reject.hpp); the wire writes it as
// "rejectCode" (reject_code_name in protocol). Kept apart from the wire
// records so the layers below the protocol can name a code.

namespace tessel {

enum class RejectCode { ZipRejected, ContentMismatch, PasswordProtected, Corrupt, UnsupportedEncoding, IoError };

}  // namespace tessel
