#include "commands/thumbnail.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "extract/dispatch.hpp"
#include "extract/odt/odt.hpp"
#include "extract/reject.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

namespace {

constexpr uint64_t kPreviewCap = 5242880;  // 5 MiB

constexpr std::string_view kPreviewNames[] = {
    "Preview/PrvImage.png",     "Preview/PrvImage.bmp",     "Preview/PrvImage.gif",
    "Preview/PrvImage.jpg",     "Preview/PrvImage.jpeg",    "Thumbnails/thumbnail.png",
    "Thumbnails/thumbnail.jpg", "Thumbnails/thumbnail.jpeg", "docProps/thumbnail.png",
    "docProps/thumbnail.jpeg",  "docProps/thumbnail.jpg",   "docProps/thumbnail.gif",
};

constexpr std::string_view kUnsafePath = "zip rejected: unsafe entry path";
constexpr std::string_view kManifestEntry = "META-INF/manifest.xml";

// What a served extension expects of the file.
enum class Container {
  OfficePackage,  // ZIP; an OLE2 file is probed for an encrypted package
  ZipOnly,        // ZIP and nothing else
  LegacyName,     // ZIP saved under a legacy name; the legacy binary is declined
};

struct ServedExtension {
  std::string_view ext;
  Container container;
};

constexpr ServedExtension kServed[] = {
    {"docx", Container::OfficePackage}, {"pptx", Container::OfficePackage}, {"xlsx", Container::OfficePackage},
    {"xlsm", Container::OfficePackage}, {"odt", Container::OfficePackage},  {"hwpx", Container::ZipOnly},
    {"xmind", Container::ZipOnly},      {"doc", Container::LegacyName},     {"hwp", Container::LegacyName},
};

std::optional<Container> container_of(std::string_view ext) {
  for (const ServedExtension& served : kServed) {
    if (served.ext == ext) return served.container;
  }
  return std::nullopt;
}

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two letters of every 12-bit value.
struct Base64Pairs {
  std::array<std::array<char, 2>, 4096> letters{};
  constexpr Base64Pairs() {
    for (size_t v = 0; v < letters.size(); ++v) letters[v] = {kBase64Alphabet[v >> 6], kBase64Alphabet[v & 0x3F]};
  }
};
constexpr Base64Pairs kBase64Pairs;

ThumbnailResult unsupported_format() { return Fallback{FallbackReason::UnsupportedFormat}; }

std::optional<ThumbnailResult> thumbnail_answer(ReaderFailure failure) {
  if (std::holds_alternative<CancelledRequest>(failure)) return std::nullopt;
  return ThumbnailResult{std::get<Rejected>(std::move(failure))};
}

// The verdict on a file that is not a ZIP archive; nothing when cancelled.
std::optional<ThumbnailResult> refuse_non_zip(File& file, std::string_view ext, Container container, FileKind kind,
                                              const CancelFlag& cancel) {
  switch (container) {
    case Container::OfficePackage:
      if (kind != FileKind::Ole2) break;
      if (std::optional<Rejected> refused = refuse_ole2_package(file, ext, cancel)) return ThumbnailResult{*refused};
      return std::nullopt;
    case Container::LegacyName:
      if (kind == FileKind::Ole2 || (ext == "hwp" && kind == FileKind::Hwp3)) return unsupported_format();
      break;
    case Container::ZipOnly:
      break;
  }
  return content_mismatch(ext, kind);
}

bool has_unsafe_entry_path(const ZipArchive& archive) {
  return std::any_of(archive.entries().begin(), archive.entries().end(),
                     [](const ZipEntryInfo& entry) { return is_unsafe_entry_path(entry.name); });
}

// An encrypted ODT keeps a readable manifest that lists its encryption.
// Nothing when the package may be read on.
std::optional<ReaderFailure> odt_manifest_refusal(const ZipArchive& archive) {
  const std::optional<std::string> stored = archive.find_case_insensitive(kManifestEntry);
  if (!stored) return std::nullopt;
  auto manifest = archive.read_entry_string(*stored);
  if (!manifest) return reject_of(manifest.error());
  if (!manifest_is_encrypted(manifest.value())) return std::nullopt;
  return reject_of(OdtError::password_protected());
}

// The first preview that is an image, tried in the fixed order of names.
std::optional<ThumbnailResult> find_preview(const ZipArchive& archive, uint64_t cap, const CancelFlag& cancel) {
  for (std::string_view name : kPreviewNames) {
    if (is_cancelled(cancel)) return std::nullopt;
    const std::optional<std::string> stored = archive.find_case_insensitive(name);
    if (!stored) continue;
    // A preview above the cap is refused from its declared size, unread.
    auto entry = archive.read_entry_bytes_capped(*stored, cap, cancel);
    if (!entry) return thumbnail_answer(reject_of(entry.error()));
    if (!entry.value().found()) continue;
    const std::string& bytes = entry.value().bytes;
    const std::optional<std::string_view> mime = sniff_image_mime(bytes);
    if (!mime) continue;
    return ThumbnailResult{ThumbnailOk{std::string(*mime), encode_base64(bytes), *stored}};
  }
  return ThumbnailResult{ThumbnailNotFound{}};
}

std::optional<ThumbnailResult> thumbnail_of_zip(File file, std::string_view ext, uint64_t cap,
                                                const CancelFlag& cancel) {
  auto opened = open_and_verify(std::move(file), ZipLimits::standard(), cancel);
  if (!opened) return thumbnail_answer(reject_of(opened.error()));
  const ZipArchive& archive = opened.value();
  if (has_unsafe_entry_path(archive)) return ThumbnailResult{Rejected{RejectCode::ZipRejected, std::string(kUnsafePath)}};
  if (ext == "odt") {
    if (std::optional<ReaderFailure> refusal = odt_manifest_refusal(archive)) return thumbnail_answer(std::move(*refusal));
  }
  if (cap == 0) return ThumbnailResult{ThumbnailNotFound{}};
  return find_preview(archive, cap, cancel);
}

}  // namespace

std::optional<ThumbnailResult> extract_thumbnail(const std::string& path, std::string_view ext,
                                                 std::optional<uint64_t> max_bytes, const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return std::nullopt;
  const std::string normalized = normalize_ext(ext);
  const std::optional<Container> container = container_of(normalized);
  if (!container) return unsupported_format();

  auto opened = File::open_read(path);
  if (!opened) return thumbnail_answer(reject_of(opened.error()));
  File file = std::move(opened).value();
  auto kind = sniff_file(file);
  if (!kind) return thumbnail_answer(reject_of(kind.error()));
  if (kind.value() != FileKind::Zip) return refuse_non_zip(file, normalized, *container, kind.value(), cancel);

  const uint64_t cap = std::min(max_bytes.value_or(kPreviewCap), kPreviewCap);
  return thumbnail_of_zip(std::move(file), normalized, cap, cancel);
}

std::optional<std::string_view> sniff_image_mime(std::string_view bytes) {
  if (bytes.size() < 4) return std::nullopt;
  if (bytes.starts_with("BM")) return "image/bmp";
  if (bytes.starts_with("GIF8")) return "image/gif";
  if (bytes.starts_with("\x89PNG")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::string encode_base64(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  char* to = out.data();
  size_t pos = 0;
  // Three bytes are two 12-bit halves, each one table lookup of two letters.
  for (; pos + 3 <= bytes.size(); pos += 3, to += 4) {
    const uint32_t group = (uint32_t{in[pos]} << 16) | (uint32_t{in[pos + 1]} << 8) | in[pos + 2];
    std::memcpy(to, kBase64Pairs.letters[group >> 12].data(), 2);
    std::memcpy(to + 2, kBase64Pairs.letters[group & 0xFFF].data(), 2);
  }
  const size_t left = bytes.size() - pos;
  if (left == 0) return out;
  const uint32_t group = (uint32_t{in[pos]} << 16) | (left == 2 ? uint32_t{in[pos + 1]} << 8 : 0);
  to[0] = kBase64Alphabet[(group >> 18) & 0x3F];
  to[1] = kBase64Alphabet[(group >> 12) & 0x3F];
  if (left == 2) to[2] = kBase64Alphabet[(group >> 6) & 0x3F];
  return out;
}

}  // namespace tessel
