/*
 * Turns a document path and its extension into the preview image stored in the package, or into a
 * value that says why there is none. extract_thumbnail matches the extension against a table,
 * opens the file, and compares its sniffed kind with the container the format calls for. Only a
 * match goes on to thumbnail_of_zip, which verifies the archive, applies the refusals and then
 * searches by entry name; other files get their verdict from refuse_non_package. A cancelled
 * request travels up as an empty optional, so a refusal or a missing preview has to be a filled
 * one.
 */
#include "commands/thumbnail.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "extract/dispatch.hpp"
#include "extract/file_kind.hpp"
#include "extract/odt/odt.hpp"
#include "extract/reject.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

namespace {

constexpr uint64_t kPreviewCap = 5242880;  // 5 MiB

// The order is the priority: find_preview takes the first entry here whose bytes are an image. The
// extension only locates the entry; the media type comes from its content, so a JPEG stored under
// a .png name is reported as image/jpeg.
constexpr std::string_view kPreviewNames[] = {
    "Preview/PrvImage.png",     "Preview/PrvImage.bmp",     "Preview/PrvImage.gif",
    "Preview/PrvImage.jpg",     "Preview/PrvImage.jpeg",    "Thumbnails/thumbnail.png",
    "Thumbnails/thumbnail.jpg", "Thumbnails/thumbnail.jpeg", "docProps/thumbnail.png",
    "docProps/thumbnail.jpeg",  "docProps/thumbnail.jpg",   "docProps/thumbnail.gif",
};

constexpr std::string_view kUnsafePath = "zip rejected: unsafe entry path";

// A check a format's opened package passes before its previews are looked
// for; nothing when it may be read on.
using PackageCheck = std::optional<ReaderFailure> (*)(const ZipArchive& archive);

// An encrypted ODT keeps a readable manifest that lists its encryption.
std::optional<ReaderFailure> odt_manifest_refusal(const ZipArchive& archive) {
  std::optional<OdtError> refused = encrypted_manifest_refusal(archive);
  if (!refused) return std::nullopt;
  return reject_of(*refused);
}

// The formats of the dispatcher's table whose packages carry a preview under
// one of kPreviewNames; what their files may be is the dispatcher's
// container of the format.
struct PreviewFormat {
  // Compared exactly with the output of normalize_ext, so it must be written in that normalized
  // form.
  std::string_view ext;
  // Null when the format needs no check beyond those shared by all packages.
  PackageCheck check = nullptr;
};

// A row only lets the extension through to the sniffing step. The kind found in the file still
// decides whether it is read as a package.
constexpr PreviewFormat kPreviewFormats[] = {
    {"docx"}, {"pptx"}, {"xlsx"}, {"xlsm"}, {"odt", odt_manifest_refusal}, {"hwpx"}, {"xmind"}, {"doc"}, {"hwp"},
};

const PreviewFormat* preview_format_of(std::string_view normalized_ext) {
  for (const PreviewFormat& format : kPreviewFormats) {
    if (format.ext == normalized_ext) return &format;
  }
  return nullptr;
}

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two letters of every 12-bit value.
struct Base64Pairs {
  std::array<std::array<char, 2>, 4096> letters{};
  constexpr Base64Pairs() {
    // The high six bits pick the first letter and the low six the second: 0x4D6 is 1238, giving 19
    // and 22, so "TW".
    for (size_t v = 0; v < letters.size(); ++v) letters[v] = {kBase64Alphabet[v >> 6], kBase64Alphabet[v & 0x3F]};
  }
};
constexpr Base64Pairs kBase64Pairs;

ThumbnailResult unsupported_format() { return Fallback{FallbackReason::UnsupportedFormat}; }

// The verdict on a file that is not the format's package; nothing when
// cancelled. A legacy binary carries no preview read here.
std::optional<ThumbnailResult> refuse_non_package(File& file, std::string_view ext, Fit fit, FileKind kind,
                                                  const CancelFlag& cancel) {
  switch (fit) {
    case Fit::MaybeLocked:
      // An empty answer from the check is passed on as a cancellation, not as permission to read
      // on.
      if (std::optional<Rejected> refused = refuse_ole2_package(file, ext, cancel)) return ThumbnailResult{*refused};
      return std::nullopt;
    case Fit::Legacy:
      return unsupported_format();
    // extract_thumbnail handles Package itself before calling here, so the answer below serves
    // Mismatch.
    case Fit::Package:
    case Fit::Mismatch:
      break;
  }
  return content_mismatch(ext, kind);
}

// One unsafe name refuses the whole archive, even when the previews themselves have ordinary
// names.
bool has_unsafe_entry_path(const ZipArchive& archive) {
  return std::any_of(archive.entries().begin(), archive.entries().end(),
                     [](const ZipEntryInfo& entry) { return is_unsafe_entry_path(entry.name); });
}

// The first preview that is an image, tried in the fixed order of names.
std::optional<ThumbnailResult> find_preview(const ZipArchive& archive, uint64_t cap, const CancelFlag& cancel) {
  for (std::string_view name : kPreviewNames) {
    if (is_cancelled(cancel)) return std::nullopt;
    // The entry's own spelling is kept, both to read it and to report it in the result.
    const std::optional<std::string> stored = archive.find_case_insensitive(name);
    if (!stored) continue;
    // A preview above the cap is refused from its declared size, unread.
    auto entry = archive.read_entry_bytes_capped(*stored, cap, cancel);
    // A failed read, including a preview above the cap, ends the search; later names are not
    // tried.
    if (!entry) return answer_of<ThumbnailResult>(reject_of(entry.error()));
    if (!entry.value().found()) continue;
    const std::string& bytes = entry.value().bytes;
    const std::optional<std::string_view> mime = sniff_image_mime(bytes);
    // An entry that is not a known image is passed over, so a later name can still supply the
    // preview.
    if (!mime) continue;
    return ThumbnailResult{ThumbnailOk{std::string(*mime), encode_base64(bytes), *stored}};
  }
  return ThumbnailResult{ThumbnailNotFound{}};
}

std::optional<ThumbnailResult> thumbnail_of_zip(File file, const PreviewFormat& format, uint64_t cap,
                                                const CancelFlag& cancel) {
  // The file handle moves into the archive, which is why refuse_non_package has to be done with
  // the file before this point.
  auto opened = open_and_verify(std::move(file), ZipLimits::standard(), cancel);
  if (!opened) return answer_of<ThumbnailResult>(reject_of(opened.error()));
  const ZipArchive& archive = opened.value();
  if (has_unsafe_entry_path(archive)) return ThumbnailResult{Rejected{RejectCode::ZipRejected, std::string(kUnsafePath)}};
  if (format.check != nullptr) {
    std::optional<ReaderFailure> refusal = format.check(archive);
    if (refusal) return answer_of<ThumbnailResult>(std::move(*refusal));
  }
  // Tested after the refusals, so a package that must be rejected is still reported as such when
  // the caller asks for no image.
  if (cap == 0) return ThumbnailResult{ThumbnailNotFound{}};
  return find_preview(archive, cap, cancel);
}

}  // namespace

std::optional<ThumbnailResult> extract_thumbnail(const std::string& path, std::string_view ext,
                                                 std::optional<uint64_t> max_bytes, const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return std::nullopt;
  const std::string normalized = normalize_ext(ext);
  const PreviewFormat* format = preview_format_of(normalized);
  // An unlisted extension leaves this empty too, so the single test below covers both lookups and
  // guarantees that `format` is not null when it is dereferenced later.
  const std::optional<Container> container = format != nullptr ? container_of(normalized) : std::nullopt;
  if (!container) return unsupported_format();

  auto opened = File::open_read(path);
  if (!opened) return answer_of<ThumbnailResult>(reject_of(opened.error()));
  File file = std::move(opened).value();
  auto kind = sniff_file(file);
  if (!kind) return answer_of<ThumbnailResult>(reject_of(kind.error()));
  const Fit fit = fit_of(*container, kind.value());
  if (fit != Fit::Package) return refuse_non_package(file, normalized, fit, kind.value(), cancel);

  // A request can lower the cap but not raise it: 1000 stays 1000, 10485760 becomes 5242880, and
  // an absent value gives the full cap.
  const uint64_t cap = std::min(max_bytes.value_or(kPreviewCap), kPreviewCap);
  return thumbnail_of_zip(std::move(file), *format, cap, cancel);
}

std::optional<std::string_view> sniff_image_mime(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  if (bytes.starts_with("BM")) return "image/bmp";
  if (bytes.starts_with("GIF8")) return "image/gif";
  if (bytes.starts_with("\x89PNG")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  // RIFF is a container shared with other formats such as WAV. The form type sits after the
  // four-byte tag and the four-byte size, at offset 8, so 12 bytes are needed to tell.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::string encode_base64(std::string_view bytes) {
  // Filling with '=' up front puts the padding in place, so the tail code writes letters only.
  // Sizes round up to whole groups: 0 bytes give 0 characters, 1 gives 4, 4 give 8.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  // Read as unsigned, because a plain char may be signed and a byte above 0x7F would then spread
  // its sign into the other bits of the group.
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* to = out.data();
  size_t pos = 0;
  // Three bytes are two 12-bit halves, each one table lookup of two letters.
  for (; pos + 3 <= bytes.size(); pos += 3, to += 4) {
    // "Man" is 0x4D616E: the halves 0x4D6 and 0x16E look up "TW" and "Fu".
    const uint32_t group = (uint32_t{in[pos]} << 16) | (uint32_t{in[pos + 1]} << 8) | in[pos + 2];
    std::memcpy(to, kBase64Pairs.letters[group >> 12].data(), 2);
    std::memcpy(to + 2, kBase64Pairs.letters[group & 0xFFF].data(), 2);
  }
  const size_t left = bytes.size() - pos;
  if (left == 0) return out;
  // One or two bytes remain, and the missing ones count as zero bits. "M" gives "TQ==" and "Ma"
  // gives "TWE=", the third letter being written only when a second byte exists.
  const uint32_t group = (uint32_t{in[pos]} << 16) | (left == 2 ? uint32_t{in[pos + 1]} << 8 : 0);
  to[0] = kBase64Alphabet[(group >> 18) & 0x3F];
  to[1] = kBase64Alphabet[(group >> 12) & 0x3F];
  if (left == 2) to[2] = kBase64Alphabet[(group >> 6) & 0x3F];
  return out;
}

}  // namespace tessel
