#pragma once
// The extraction dispatcher: picks a reader from the extension and the first
// bytes, maps reader errors to reject codes and finishes the text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cancel.hpp"
#include "extract/common/read_budget.hpp"
#include "platform/file.hpp"
#include "platform/needle.hpp"
#include "protocol.hpp"
#include "result.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

struct ExtractOptions {
  std::optional<uint64_t> max_chars;       // extractor budget, UTF-16 units
  std::optional<uint64_t> max_body_chars;  // final cut, UTF-16 units
  std::vector<std::string> redact_namespaces;
  bool tokenize = false;
};

// Nothing when the request was cancelled.
std::optional<ExtractResult> extract_file(const std::string& path, std::string_view ext,
                                          const ExtractOptions& options, const CancelFlag& cancel);

// Whether some reader serves files of this extension (as sent; it is
// normalised first). Every other extension answers "unsupported_format".
bool serves_extension(std::string_view ext);

// The entries of a ZIP package that the reader of this extension (as sent)
// asks for, by stored name; null where no ZIP package is read.
KeepEntry package_parts_read(std::string_view ext);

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

// The units the answer's text is cut to: "maxBodyChars", or 1000000 when
// tokens are asked for without it; absent: the text is kept whole.
std::optional<uint64_t> body_cut_units(const ExtractOptions& options);
// What the request lets a reader write: its own budget, and the cut past
// which nothing it reads reaches the answer.
TextBudget text_budget_of(const ExtractOptions& options);

// The "ok" result: the body cut (to 1000000 units by default when tokens are
// asked for) and the tokens of the cut text. Nothing when the flag is set
// while the tokens are made.
std::optional<ExtractResult> finalize_ok(std::string text, const ExtractOptions& options, const CancelFlag& cancel);

}  // namespace tessel
