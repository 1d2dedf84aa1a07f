#pragma once
// OpenDocument text (.odt): the package checks (media type, encryption) and
// the text of content.xml, one line per paragraph or heading, tables as
// tab-separated rows, footnotes and endnotes after the body.

#include <optional>
#include <string>
#include <string_view>

#include "extract/common/read_budget.hpp"
#include "reject_code.hpp"
#include "result.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

struct OdtError {
  enum class Kind {
    Zip,                // reading manifest, mimetype or content failed
    ContentMismatch,    // the package is not an OpenDocument text document
    PasswordProtected,  // the manifest marks an entry as encrypted
    Malformed,          // content.xml is missing or holds no office:text
  };
  Kind kind = Kind::Malformed;
  ZipGateError zip;                       // Zip
  std::optional<std::string> media_type;  // ContentMismatch: the type found, if any
  std::string text;                       // Malformed: the finished message

  static OdtError from_zip(ZipGateError error) { return {Kind::Zip, std::move(error), std::nullopt, {}}; }
  static OdtError content_mismatch(std::optional<std::string> media_type) {
    return {Kind::ContentMismatch, {}, std::move(media_type), {}};
  }
  static OdtError password_protected() { return {Kind::PasswordProtected, {}, std::nullopt, {}}; }
  static OdtError malformed(std::string text) { return {Kind::Malformed, {}, std::nullopt, std::move(text)}; }
  static OdtError cancelled() { return from_zip(ZipGateError::cancelled()); }

  bool is_cancelled() const { return kind == Kind::Zip && zip.is_cancelled(); }
  std::string message() const;
  RejectCode reject_code() const;
};

// The text of the document; reads manifest, mimetype and content.xml only.
// Reading stops once the text holds more than the budget's `stop_units` or
// reaches the bound the bytes read allow (`max_chars` does not apply here);
// a cancelled request ends it at once.
Result<std::string, OdtError> extract_odt(const ZipArchive& archive, const TextBudget& budget, const CancelFlag& cancel);

struct ManifestInfo {
  std::optional<std::string> root_media_type;  // of the "/" file entry
  bool encrypted = false;                      // encryption data inside a file entry
};
// What META-INF/manifest.xml says; (none, false) without a manifest. A parse
// error keeps what was gathered before it.
ManifestInfo manifest_info(const std::optional<std::string>& manifest);
bool manifest_is_encrypted(const std::optional<std::string>& manifest);

// Whether an opened package may be read on past its encryption: a package
// whose "META-INF/manifest.xml" (looked up without regard to case) lists
// encryption data gives the password_protected error, a manifest that cannot
// be read its ZIP error; nothing without a manifest or when it lists none.
std::optional<OdtError> encrypted_manifest_refusal(const ZipArchive& archive);

// The text of a content.xml; fails only when it holds no office:text (or
// when the budget's request is cancelled). Text read before a parse error is
// kept.
Result<std::string, OdtError> odt_content_text(std::string_view content, ReadBudget& budget);
// The same, bound by the part's own size, with no budget.
Result<std::string, OdtError> odt_content_text(std::string_view content);

}  // namespace tessel
