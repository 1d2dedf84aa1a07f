/*
 * Classifies a file by its first bytes and builds the refusals for one that does not fit its
 * extension. Sniffing moves the file on, while the search for the encrypted stream's name covers
 * the whole file, so it runs only to settle what an OLE2 file under a package extension is. Its
 * outcome picks between the two rejections worded at the end.
 */
#include "extract/file_kind.hpp"

#include <array>

#include "ascii.hpp"
#include "utf8.hpp"

namespace tessel {

namespace {

constexpr size_t kSniffBytes = 1024;

// "EncryptedPackage" in UTF-16LE: the stream an encrypted OOXML package keeps
// inside its OLE2 wrapper.
constexpr std::string_view kEncryptedPackageName{
    "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32};

}  // namespace

std::string normalize_ext(std::string_view ext) {
  std::string_view trimmed = trim_unicode_whitespace(ext);
  // Only leading dots go: "..Tar.GZ" becomes "tar.gz". With nothing but dots the search gives
  // npos, so the whole length is removed and the result is empty.
  const size_t first_other = trimmed.find_first_not_of('.');
  trimmed.remove_prefix(first_other == std::string_view::npos ? trimmed.size() : first_other);
  return ascii_lower(trimmed);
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
  // The PDF marker may sit anywhere in the prefix, since other bytes can precede it. Testing "PK"
  // first keeps a ZIP that holds a stored PDF a ZIP.
  if (prefix.find("%PDF-") != std::string_view::npos) return FileKind::Pdf;
  if (prefix.size() < 4) return FileKind::Unknown;
  if (prefix.starts_with("\xD0\xCF\x11\xE0")) return FileKind::Ole2;
  if (prefix.starts_with("HWP Document File")) return FileKind::Hwp3;
  return FileKind::Unknown;
}

Result<FileKind, IoError> sniff_file(File& file) {
  // One read call, not a loop, so a short read classifies what it got.
  std::array<char, kSniffBytes> prefix{};
  auto read = file.read_some(prefix.data(), prefix.size());
  if (!read) return read.take_error();
  // Only the bytes read are classified, so an empty file gives Unknown, not an error.
  return sniff_binary(std::string_view(prefix.data(), read.value()));
}

NeedleSearch find_encrypted_package(File& file, const CancelFlag& cancel) {
  return file_contains_needle(file, kEncryptedPackageName, cancel);
}

std::optional<Rejected> refuse_ole2_package(File& file, std::string_view ext, const CancelFlag& cancel) {
  switch (find_encrypted_package(file, cancel)) {
    case NeedleSearch::Cancelled:
      // An empty result means no verdict, not an accepted file.
      return std::nullopt;
    case NeedleSearch::Found:
      return password_protected(ext);
    case NeedleSearch::NotFound:
      break;
  }
  return content_mismatch(ext, FileKind::Ole2);
}

// `ext` comes without its dot, which the message supplies: "docx" gives "Password-protected
// .docx".
Rejected password_protected(std::string_view ext) {
  std::string message = "Password-protected .";
  message.append(ext).append(
      ": open it in its editor with the password, or remove the password and attach it again");
  return Rejected{RejectCode::PasswordProtected, std::move(message)};
}

Rejected content_mismatch(std::string_view ext, FileKind kind) {
  std::string message = "Content mismatch: .";
  message.append(ext).append(" file has ").append(file_kind_name(kind)).append(" magic bytes");
  return Rejected{RejectCode::ContentMismatch, std::move(message)};
}

}  // namespace tessel
