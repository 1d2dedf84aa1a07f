#include "extract/mod.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "extract/docx.hpp"
#include "extract/reject.hpp"
#include "extract/text.hpp"
#include "tokenize.hpp"
#include "utf8.hpp"
#include "zip_gate.hpp"

namespace tessel {

namespace {

// With tokens asked for and no body limit, the text is still cut so the
// tokenizer never works on an unbounded text.
constexpr uint64_t kDefaultTokenizedBodyUnits = 1000000;
constexpr size_t kSniffBytes = 1024;
constexpr size_t kNeedleChunkBytes = 65536;

// "EncryptedPackage" in UTF-16LE: the stream an encrypted OOXML package keeps
// inside its OLE2 wrapper.
constexpr std::string_view kEncryptedPackageName{
    "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32};

constexpr std::string_view kUtf32Refusal =
    "Unsupported text encoding: BOM-declared UTF-32 cannot be decoded (UTF-8 and UTF-16 are supported)";

enum class Route { Csv, PlainText, GroupA, GroupB, Word97, PowerPoint97, Unsupported };

struct RouteRow {
  std::string_view ext;
  Route route;
};

constexpr RouteRow kRoutes[] = {
    {"csv", Route::Csv},       {"tsv", Route::Csv},
    {"py", Route::PlainText},  {"xml", Route::PlainText},  {"log", Route::PlainText},
    {"docx", Route::GroupA},   {"xlsx", Route::GroupA},    {"xlsm", Route::GroupA},
    {"pptx", Route::GroupA},   {"odt", Route::GroupA},
    {"epub", Route::GroupB},   {"xmind", Route::GroupB},
    {"doc", Route::Word97},    {"ppt", Route::PowerPoint97},
};

Route route_of(std::string_view normalized_ext) {
  for (const auto& row : kRoutes) {
    if (row.ext == normalized_ext) return row.route;
  }
  return Route::Unsupported;
}

ExtractResult unsupported_format() { return Fallback{FallbackReason::UnsupportedFormat}; }

ExtractResult content_mismatch(std::string_view ext, FileKind kind) {
  std::string message = "Content mismatch: .";
  message.append(ext).append(" file has ").append(file_kind_name(kind)).append(" magic bytes");
  return Rejected{RejectCode::ContentMismatch, std::move(message)};
}

ExtractResult password_protected(std::string_view ext) {
  std::string message = "Password-protected .";
  message.append(ext).append(
      ": open it in its editor with the password, or remove the password and attach it again");
  return Rejected{RejectCode::PasswordProtected, std::move(message)};
}

// The needle search looks at 16 bytes at a time through the compilers' vector
// extension (SSE2 on x86-64, NEON on arm64): a start is a candidate only when
// the needle's first byte and one later anchor byte both sit in place, and
// only candidates are compared whole. This keeps the search far below the cost
// of reading the file, also on UTF-16 text and zero runs where byte-by-byte
// and skip-table searches slow down several times.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));

Bytes16 load16(const char* bytes) {
  Bytes16 v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

bool any_lane(Bytes16 v) {
  uint64_t halves[2];
  std::memcpy(halves, &v, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// The anchor is the last byte that differs from the first and is not zero,
// so text and padding rarely put both in place.
size_t second_anchor(std::string_view needle) {
  for (size_t k = needle.size() - 1; k > 0; --k) {
    if (needle[k] != '\0' && needle[k] != needle[0]) return k;
  }
  return needle.size() - 1;
}

class AnchoredSearch {
 public:
  explicit AnchoredSearch(std::string_view needle)
      : needle_(needle),
        anchor_(second_anchor(needle)),
        first_(Bytes16{} + static_cast<uint8_t>(needle.front())),
        second_(Bytes16{} + static_cast<uint8_t>(needle[anchor_])) {}

  bool occurs_in(const char* window, size_t size) const {
    if (size < needle_.size()) return false;
    const size_t starts = size - needle_.size() + 1;
    size_t pos = 0;
    // Every load stays inside the window: block + anchor + 16 <= starts + anchor <= size.
    for (; pos + kStride <= starts; pos += kStride) {
      if (!any_lane(stride_hits(window + pos))) continue;
      for (size_t block = pos; block < pos + kStride; block += 16) {
        if (matches_in_block(window, block)) return true;
      }
    }
    for (; pos < starts; ++pos) {
      if (matches_at(window + pos)) return true;
    }
    return false;
  }

 private:
  // 128 bytes per step: one test of the combined lanes for eight blocks.
  static constexpr size_t kStride = 128;

  Bytes16 stride_hits(const char* at) const {
    return hits(at) | hits(at + 16) | hits(at + 32) | hits(at + 48) | hits(at + 64) | hits(at + 80) |
           hits(at + 96) | hits(at + 112);
  }
  Bytes16 hits(const char* at) const {
    return (Bytes16)((load16(at) == first_) & (load16(at + anchor_) == second_));
  }
  bool matches_in_block(const char* window, size_t block) const {
    const Bytes16 lanes = hits(window + block);
    if (!any_lane(lanes)) return false;
    for (size_t lane = 0; lane < 16; ++lane) {
      if (lanes[lane] != 0 && matches_at(window + block + lane)) return true;
    }
    return false;
  }
  bool matches_at(const char* at) const {
    return at[0] == needle_[0] && std::memcmp(at, needle_.data(), needle_.size()) == 0;
  }

  std::string_view needle_;
  size_t anchor_;
  Bytes16 first_;
  Bytes16 second_;
};

std::string_view trim_unicode_white_space(std::string_view text) {
  size_t begin = 0;
  size_t end = 0;
  bool seen_other = false;
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8_step(text, pos);
    const bool space = step.valid && u_isUWhiteSpace(static_cast<UChar32>(step.code_point));
    if (!space) {
      if (!seen_other) begin = pos;
      seen_other = true;
      end = pos + step.length;
    }
    pos += step.length;
  }
  return seen_other ? text.substr(begin, end - begin) : std::string_view{};
}

// The text may be as large as the file. A short cut is copied out so the
// large buffer is freed now, not when the answer has been written; a long one
// is cut in place so the text is never held twice.
void cut_text(std::string& text, uint64_t limit) {
  const size_t kept = truncate_utf16_units(text, limit).size();
  if (kept == text.size()) return;
  if (kept < text.size() / 2) {
    text = text.substr(0, kept);
    return;
  }
  text.resize(kept);
}

// The raw bytes go into the decoder and are gone when it returns, so the
// route holds at most the file and its decoded text at once.
std::optional<std::string> decode_file_bytes(std::string bytes, Route route) {
  if (route == Route::Csv) return decode_csv_bytes(std::move(bytes));
  return decode_text_bytes(std::move(bytes));
}

std::optional<ExtractResult> extract_text(const std::string& path, Route route, const ExtractOptions& options) {
  auto file = File::open_read(path);
  if (!file) return answer_of(reject_of(file.error()));
  auto bytes = file.value().read_to_end();
  if (!bytes) return answer_of(reject_of(bytes.error()));
  std::optional<std::string> text = decode_file_bytes(std::move(bytes).value(), route);
  if (!text) return ExtractResult{Rejected{RejectCode::UnsupportedEncoding, std::string(kUtf32Refusal)}};
  return finalize_ok(std::move(*text), options);
}

// The single first read of a binary route: one read call, not a loop, so a
// short read classifies what it got.
Result<FileKind, IoError> sniff_first_read(File& file) {
  std::array<char, kSniffBytes> prefix{};
  auto read = file.read_some(prefix.data(), prefix.size());
  if (!read) return fail(read.error());
  return sniff_binary(std::string_view(prefix.data(), read.value()));
}

// The extractor for a verified package, by extension.
std::optional<ExtractResult> extract_package(ZipArchive& archive, std::string_view ext,
                                             const ExtractOptions& options, const CancelFlag& cancel) {
  (void)cancel;
  if (ext == "docx" || ext == "doc") {
    auto text = extract_docx(archive, options.max_chars);
    if (!text) return answer_of(reject_of(text.error()));
    return finalize_ok(std::move(text).value(), options);
  }
  // Formats whose extractor is not built yet are declined.
  return unsupported_format();
}

// The ZIP route: the archive takes the file over and is released, with the
// file, before this returns.
std::optional<ExtractResult> extract_zip(File file, std::string_view ext, const ExtractOptions& options,
                                         const CancelFlag& cancel) {
  auto archive = open_and_verify(std::move(file), ZipLimits::standard(), cancel);
  if (!archive) return answer_of(reject_of(archive.error()));
  return extract_package(archive.value(), ext, options, cancel);
}

// Word 97 and PowerPoint 97 read on from where the first read ended. Until
// their readers are built these formats are declined.
std::optional<ExtractResult> extract_word97(File /*file*/, const ExtractOptions& /*options*/,
                                            const CancelFlag& /*cancel*/) {
  return unsupported_format();
}

std::optional<ExtractResult> extract_powerpoint97(File /*file*/, const ExtractOptions& /*options*/,
                                                  const CancelFlag& /*cancel*/) {
  return unsupported_format();
}

// An OOXML or ODT extension over an OLE2 file: an encrypted package keeps its
// payload in an "EncryptedPackage" stream, so the name's presence tells a
// password-protected document from a file that is simply something else.
std::optional<ExtractResult> refuse_ole2_package(File& file, std::string_view ext, const CancelFlag& cancel) {
  switch (file_contains_needle(file, kEncryptedPackageName, cancel)) {
    case NeedleSearch::Cancelled:
      return std::nullopt;
    case NeedleSearch::Found:
      return password_protected(ext);
    case NeedleSearch::NotFound:
      break;
  }
  return content_mismatch(ext, FileKind::Ole2);
}

std::optional<ExtractResult> extract_binary(const std::string& path, std::string_view ext, Route route,
                                            const ExtractOptions& options, const CancelFlag& cancel) {
  auto opened = File::open_read(path);
  if (!opened) return answer_of(reject_of(opened.error()));
  File file = std::move(opened).value();
  auto sniffed = sniff_first_read(file);
  if (!sniffed) return answer_of(reject_of(sniffed.error()));
  const FileKind kind = sniffed.value();

  switch (route) {
    case Route::Word97:
      // A ZIP-format Word document saved as .doc is read as DOCX.
      if (kind == FileKind::Zip) return extract_zip(std::move(file), ext, options, cancel);
      if (kind == FileKind::Ole2) return extract_word97(std::move(file), options, cancel);
      return content_mismatch(ext, kind);
    case Route::PowerPoint97:
      if (kind == FileKind::Ole2) return extract_powerpoint97(std::move(file), options, cancel);
      return content_mismatch(ext, kind);
    case Route::GroupA:
      if (kind == FileKind::Zip) return extract_zip(std::move(file), ext, options, cancel);
      if (kind == FileKind::Ole2) return refuse_ole2_package(file, ext, cancel);
      return content_mismatch(ext, kind);
    case Route::GroupB:
      if (kind == FileKind::Zip) return extract_zip(std::move(file), ext, options, cancel);
      return content_mismatch(ext, kind);
    case Route::Csv:
    case Route::PlainText:
    case Route::Unsupported:
      break;
  }
  return unsupported_format();
}

}  // namespace

std::optional<ExtractResult> extract_file(const std::string& path, std::string_view ext,
                                          const ExtractOptions& options, const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return std::nullopt;
  const std::string normalized = normalize_ext(ext);
  const Route route = route_of(normalized);
  switch (route) {
    case Route::Csv:
    case Route::PlainText:
      return extract_text(path, route, options);
    case Route::Unsupported:
      return unsupported_format();
    case Route::GroupA:
    case Route::GroupB:
    case Route::Word97:
    case Route::PowerPoint97:
      break;
  }
  return extract_binary(path, normalized, route, options, cancel);
}

std::string normalize_ext(std::string_view ext) {
  std::string_view trimmed = trim_unicode_white_space(ext);
  const size_t first_other = trimmed.find_first_not_of('.');
  trimmed.remove_prefix(first_other == std::string_view::npos ? trimmed.size() : first_other);
  std::string out(trimmed);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view file_kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::Zip:
      return "zip";
    case FileKind::Pdf:
      return "pdf";
    case FileKind::Ole2:
      return "ole2";
    case FileKind::Hwp3:
      return "hwp3";
    case FileKind::Unknown:
      break;
  }
  return "unknown";
}

FileKind sniff_binary(std::string_view prefix) {
  if (prefix.size() < 2) return FileKind::Unknown;
  if (prefix.starts_with("PK")) return FileKind::Zip;
  if (prefix.find("%PDF-") != std::string_view::npos) return FileKind::Pdf;
  if (prefix.size() < 4) return FileKind::Unknown;
  if (prefix.starts_with("\xD0\xCF\x11\xE0")) return FileKind::Ole2;
  if (prefix.starts_with("HWP Document File")) return FileKind::Hwp3;
  return FileKind::Unknown;
}

NeedleSearch file_contains_needle(File& file, std::string_view needle, const CancelFlag& cancel) {
  if (needle.empty()) return NeedleSearch::Found;  // occurs everywhere; callers never ask
  if (!file.seek(0)) return NeedleSearch::NotFound;
  // The window is the carried tail followed by one chunk; a needle that
  // straddles two chunks lies whole inside the later window.
  const size_t carry_max = needle.size() - 1;
  std::vector<char> window(carry_max + kNeedleChunkBytes);
  const AnchoredSearch search(needle);
  size_t carried = 0;
  for (;;) {
    if (is_cancelled(cancel)) return NeedleSearch::Cancelled;
    auto read = file.read_some(window.data() + carried, kNeedleChunkBytes);
    if (!read || read.value() == 0) return NeedleSearch::NotFound;
    const size_t filled = carried + read.value();
    if (search.occurs_in(window.data(), filled)) return NeedleSearch::Found;
    carried = std::min(carry_max, filled);
    std::memmove(window.data(), window.data() + (filled - carried), carried);
  }
}

ExtractResult finalize_ok(std::string text, const ExtractOptions& options) {
  std::optional<uint64_t> limit = options.max_body_chars;
  if (options.tokenize && !limit) limit = kDefaultTokenizedBodyUnits;
  if (limit) cut_text(text, *limit);
  ExtractOk ok{std::move(text), std::nullopt};
  if (options.tokenize) ok.tokens = tokenize_text(ok.text);
  return ok;
}

}  // namespace tessel
