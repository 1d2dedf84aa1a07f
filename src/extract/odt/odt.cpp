// The ODT front door: package checks in their fixed order, then the content
// walk. Every user-facing message of the extractor is built here.

#include "extract/odt/odt.hpp"

#include "extract/odt/content_walk.hpp"
#include "utf8.hpp"

namespace tessel {

namespace {

constexpr std::string_view kTextMediaType = "application/vnd.oasis.opendocument.text";
constexpr std::string_view kManifestEntry = "META-INF/manifest.xml";
constexpr std::string_view kMimetypeEntry = "mimetype";
constexpr std::string_view kContentEntry = "content.xml";

// Keeps two outcomes apart: a failed read becomes a Zip error, while an empty optional passes
// through as success and is read by the callers as an absent entry. Each caller then decides
// whether absence matters; extract_odt insists only on content.xml.
Result<std::optional<std::string>, OdtError> read_part(const ZipArchive& archive, std::string_view name) {
  auto text = archive.read_entry_string(name);
  if (!text) return fail(OdtError::from_zip(std::move(text).error()));
  return std::move(text).value();
}

}  // namespace

std::string OdtError::message() const {
  switch (kind) {
    case Kind::Zip:
      return zip.message();
    case Kind::ContentMismatch:
      // With no type found the message ends in "(media type missing)".
      return "Content mismatch: .odt file is not an OpenDocument text document (media type " +
             media_type.value_or("missing") + ")";
    case Kind::PasswordProtected:
      return "Password-protected ODT: remove the password and attach it again";
    case Kind::Malformed:
      break;
  }
  return text;
}

RejectCode OdtError::reject_code() const {
  switch (kind) {
    case Kind::Zip:
      // Cancellation is stored as a Zip error, so its code also comes from here. Callers that
      // treat it apart must ask is_cancelled() first.
      return zip.reject_code();
    case Kind::ContentMismatch:
      return RejectCode::ContentMismatch;
    case Kind::PasswordProtected:
      return RejectCode::PasswordProtected;
    case Kind::Malformed:
      break;
  }
  return RejectCode::Corrupt;
}

Result<std::string, OdtError> extract_odt(const ZipArchive& archive, const TextBudget& budget, const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return fail(OdtError::cancelled());
  auto manifest = read_part(archive, kManifestEntry);
  if (!manifest) return manifest.take_error();
  const ManifestInfo info = manifest_info(manifest.value());

  auto mimetype = read_part(archive, kMimetypeEntry);
  if (!mimetype) return mimetype.take_error();
  // The mimetype entry, when present, overrides the manifest's root type, even if it trims to an
  // empty string. The manifest's type counts only when that entry is absent.
  std::optional<std::string> media_type = info.root_media_type;
  if (mimetype.value()) media_type = std::string(trim_unicode_whitespace(*mimetype.value()));
  // An empty optional never equals the constant, so a package that states no type at all is
  // refused too. This test precedes the encryption test, so an encrypted package of another type
  // is reported as a mismatch, not as password-protected.
  if (media_type != kTextMediaType) return fail(OdtError::content_mismatch(std::move(media_type)));

  // Refused before any content is read.
  if (info.encrypted) return fail(OdtError::password_protected());

  if (is_cancelled(cancel)) return fail(OdtError::cancelled());
  auto content = read_part(archive, kContentEntry);
  if (!content) return content.take_error();
  if (!content.value()) return fail(OdtError::malformed("odt: content.xml is missing"));
  ReadBudget read_budget(budget, archive.input(), cancel);
  return odt_content_text(*content.value(), read_budget);
}

std::optional<OdtError> encrypted_manifest_refusal(const ZipArchive& archive) {
  // The later read needs the name exactly as the archive spells it, for example
  // "meta-inf/Manifest.xml", so the spelling found is what goes to read_part.
  const std::optional<std::string> stored = archive.find_case_insensitive(kManifestEntry);
  if (!stored) return std::nullopt;
  auto manifest = read_part(archive, *stored);
  if (!manifest) return std::move(manifest).error();
  if (!manifest_is_encrypted(manifest.value())) return std::nullopt;
  return OdtError::password_protected();
}

Result<std::string, OdtError> odt_content_text(std::string_view content, ReadBudget& budget) {
  odt::OdtWalk walk = odt::walk_odt_content(content, budget);
  switch (walk.end) {
    case odt::OdtWalk::End::Text:
      // Also reached when the walk stopped early at the budget; shortened text is a success, not
      // an error.
      break;
    case odt::OdtWalk::End::NoBody:
      return fail(OdtError::malformed("odt: content.xml has no office:text"));
    case odt::OdtWalk::End::Cancelled:
      return fail(OdtError::cancelled());
  }
  return std::move(walk.text);
}

Result<std::string, OdtError> odt_content_text(std::string_view content) {
  InputMeter input;
  input.add(content.size());
  // The flag and the meter are declared before the budget, so they outlive it.
  const CancelFlag never(false);
  ReadBudget budget(TextBudget{}, input, never);
  return odt_content_text(content, budget);
}

}  // namespace tessel
