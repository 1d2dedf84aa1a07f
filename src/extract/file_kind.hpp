#pragma once
// What a file is, from its extension and its first bytes: the extension as
// the front end knows it, the kind the first bytes show, the container a
// format's files come in and what each kind means for it, and the refusals
// of a file that does not fit its extension. The dispatcher and the
// thumbnail command both decide by these.

#include <optional>
#include <string>
#include <string_view>

#include "cancel.hpp"
#include "platform/file.hpp"
#include "platform/needle.hpp"
#include "protocol.hpp"
#include "result.hpp"

namespace tessel {

// The extension as the routes know it: Unicode white space trimmed at both
// ends, every leading "." removed, ASCII letters lowercased.
std::string normalize_ext(std::string_view ext);

// What the first bytes of a file say it is.
enum class FileKind { Zip, Pdf, Ole2, Hwp3, Unknown };
std::string_view file_kind_name(FileKind kind);
// `prefix` is at most the first 1024 bytes of the file.
FileKind sniff_binary(std::string_view prefix);

// The first read of a document: at most 1024 bytes in one read call, the
// file left where that read ended.
Result<FileKind, IoError> sniff_file(File& file);

// The container the files of a format come in.
enum class Container {
  OfficePackage,  // a ZIP package, or an OLE2 wrapper around one when it is password-protected
  ZipPackage,     // a ZIP package and nothing else
  Word97,         // an OLE2 Word document, or a ZIP-format Word document under the old name
  PowerPoint97,   // an OLE2 PowerPoint presentation and nothing else
  Hangul,         // an HWP 5 (OLE2) or HWP 3 document, or a ZIP package under the old name
};

// What a file of a container is, by the kind its first bytes show.
enum class Fit {
  Package,      // the ZIP package of the format
  Legacy,       // the format's legacy binary
  MaybeLocked,  // an OLE2 file that may wrap a password-protected package: see `refuse_ole2_package`
  Mismatch,     // something else: see `content_mismatch`
};
constexpr Fit fit_of(Container container, FileKind kind) {
  switch (container) {
    case Container::OfficePackage:
      if (kind == FileKind::Zip) return Fit::Package;
      if (kind == FileKind::Ole2) return Fit::MaybeLocked;
      break;
    case Container::ZipPackage:
      if (kind == FileKind::Zip) return Fit::Package;
      break;
    case Container::Word97:
      if (kind == FileKind::Zip) return Fit::Package;
      if (kind == FileKind::Ole2) return Fit::Legacy;
      break;
    case Container::PowerPoint97:
      if (kind == FileKind::Ole2) return Fit::Legacy;
      break;
    case Container::Hangul:
      if (kind == FileKind::Zip) return Fit::Package;
      if (kind == FileKind::Ole2 || kind == FileKind::Hwp3) return Fit::Legacy;
      break;
  }
  return Fit::Mismatch;
}

// Whether an OLE2 file holds the stream an encrypted OOXML or ODF package
// keeps its payload in (looked for by its UTF-16 name over the whole file).
NeedleSearch find_encrypted_package(File& file, const CancelFlag& cancel);

// An OOXML or ODF extension over an OLE2 file: an encrypted package keeps its
// payload in an "EncryptedPackage" stream, so the name's presence tells a
// password-protected document ("password_protected") from a file that is
// simply something else ("content_mismatch"). Nothing when cancelled.
std::optional<Rejected> refuse_ole2_package(File& file, std::string_view ext, const CancelFlag& cancel);

// The "password_protected" rejection for a file with extension `ext`.
Rejected password_protected(std::string_view ext);
// The "content_mismatch" rejection: a file with extension `ext` whose first
// bytes say `kind`.
Rejected content_mismatch(std::string_view ext, FileKind kind);

}  // namespace tessel
