#pragma once
// Access to the streams of OLE2 compound files for the legacy Office
// readers: open_ole opens the file (repairing one known writer fault on an
// in-memory copy first, see normalize_ole2_free_slots_in_place in
// platform/compound_file.hpp), the container finds streams by path and reads
// them under a byte cap while watching the request's cancellation flag.
//
//   auto container = open_ole(std::move(reader), cancel);
//   if (!container) return fail(std::move(container).error());
//   auto word = read_stream(container.value(), "/WordDocument", OleError::corrupt("..."), cancel);
//   if (!word) return word.take_error();

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel.hpp"
#include "input_meter.hpp"
#include "platform/buffered_reader.hpp"
#include "platform/compound_file.hpp"
#include "reject_code.hpp"
#include "result.hpp"

namespace tessel {

// The error of this module and of the .doc and .ppt extractors.
struct OleError {
  enum class Kind { Cancelled, PasswordProtected, Corrupt, Io };
  Kind kind = Kind::Corrupt;
  std::string text;  // the finished message; the system's text for Io

  static OleError cancelled() { return {Kind::Cancelled, {}}; }
  static OleError password_protected(std::string text) { return {Kind::PasswordProtected, std::move(text)}; }
  static OleError corrupt(std::string text) { return {Kind::Corrupt, std::move(text)}; }
  static OleError io(const IoError& error) { return {Kind::Io, error.text}; }

  bool is_cancelled() const { return kind == Kind::Cancelled; }
  std::string message() const { return is_cancelled() ? std::string("cancelled") : text; }
  // Io, and Cancelled, which has no code of its own (is_cancelled() comes
  // first), are I/O errors.
  RejectCode reject_code() const {
    if (kind == Kind::PasswordProtected) return RejectCode::PasswordProtected;
    return kind == Kind::Corrupt ? RejectCode::Corrupt : RejectCode::IoError;
  }
};

template <class T>
using OleResult = Result<T, OleError>;

// Largest file copied into memory for the repair; also the cap of read_all_capped.
inline constexpr uint64_t kOleContainerCap = 134217728;
// Largest stream read_stream reads.
inline constexpr uint64_t kOleStreamCap = 134217728;

// An opened compound file over the open file or over a repaired copy of it.
// It owns its source: dropping it closes the file or frees the copy.
class OleContainer {
 public:
  explicit OleContainer(CompoundFile file, bool in_memory) : file_(std::move(file)), in_memory_(in_memory) {}

  // The stream's path as the file spells it: `path` normalised when it names
  // a stream, else the first stream equal to it without regard to ASCII case.
  std::optional<std::string> resolve_stream_path(std::string_view path) const;
  // The whole stream at `path` (as resolve_stream_path gave it), refused
  // when longer than `cap`.
  OleResult<std::string> read_stream_capped(std::string_view path, uint64_t cap, const CancelFlag& cancel);
  // Every storage and stream, depth first from the root.
  const std::vector<CompoundEntry>& entries() const { return file_.entries(); }
  // Whether the container reads a repaired in-memory copy.
  bool in_memory() const { return in_memory_; }
  // Every stream byte read_stream_capped has handed out.
  const InputMeter& input() const { return input_; }

 private:
  CompoundFile file_;
  bool in_memory_;
  InputMeter input_;
};

// Opens the compound file behind `reader`; the reader (and its file) belong
// to the container, or are closed on error.
OleResult<OleContainer> open_ole(BufferedReader reader, const CancelFlag& cancel);

// The whole file, refused above kOleContainerCap bytes.
OleResult<std::string> read_all_capped(BufferedReader& reader, const CancelFlag& cancel);

// A stream that must be there, found as resolve_stream_path finds it and
// read whole under kOleStreamCap: absent gives `missing`, a read error passes up.
OleResult<std::string> read_stream(OleContainer& container, std::string_view path, const OleError& missing,
                                   const CancelFlag& cancel);

// Whether the file is protected by rights management (IRM, DRM): a
// "\x06DataSpaces" storage that names a DRM data space or transform, or
// stands beside the encrypted "\tDRMContent" stream. Its readable streams
// then hold only a placeholder text.
bool holds_drm_content(const OleContainer& container);

// Backslashes become "/", trailing "/" go, and the result starts with "/".
std::string normalize_ole_path(std::string_view path);

// UTF-16LE bytes as UTF-8; a last odd byte is ignored, unpaired surrogates
// become U+FFFD, nothing else changes (NUL units stay).
std::string decode_utf16le(std::string_view bytes);

}  // namespace tessel
