#include "extract/xmind/xmind.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "extract/xmind/content.hpp"
#include "extract/xmind/outline.hpp"

namespace tessel {

namespace {

constexpr std::string_view kContentEntry = "content.json";
constexpr std::string_view kLegacyContentEntry = "content.xml";
constexpr std::string_view kManifestEntry = "manifest.json";
// Relationship lines may quote end titles up to the size of content.json,
// and at least this much, so the outline stays a small multiple of its input.
constexpr uint64_t kMinQuoteAllowance = 1 << 20;

// --- Messages ------------------------------------------------------------

XmindError legacy_format() {
  return XmindError::unreadable("Cannot read mind map (legacy-format): the file has " +
                                std::string(kLegacyContentEntry) + " but no " + std::string(kContentEntry));
}

XmindError no_content() {
  return XmindError::unreadable("Cannot read mind map (unreadable): the archive has no " + std::string(kContentEntry));
}

XmindError marked_encrypted() {
  return XmindError::encrypted("Cannot read mind map (encrypted): " + std::string(kManifestEntry) +
                               " marks the content as encrypted");
}

XmindError unparsable(const std::string& detail) {
  return XmindError::unreadable("Cannot read mind map (unreadable): " + std::string(kContentEntry) +
                                " cannot be parsed: " + detail);
}

XmindError malformed(const std::string& problem) {
  return XmindError::unreadable("Cannot read mind map (unreadable): " + std::string(kContentEntry) + ": " + problem);
}

XmindError names_not_carried() {
  return XmindError::unreadable(
      "Cannot read mind map (unreadable): the archive has entries a save could not carry over by name");
}

// --- Steps ---------------------------------------------------------------

// A manifest that is missing, unreadable or not JSON says nothing; only an
// entry that carries encryption data stops the extraction.
bool manifest_marks_encryption(const ZipArchive& archive) {
  auto bytes = archive.read_entry_bytes(kManifestEntry);
  if (!bytes || !bytes.value()) return false;
  const nlohmann::json manifest = nlohmann::json::parse(*bytes.value(), nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object()) return false;
  const auto entries = manifest.find("file-entries");
  if (entries == manifest.end() || !entries->is_object()) return false;
  for (const auto& [name, entry] : entries->get_ref<const nlohmann::json::object_t&>()) {
    if (entry.is_object() && entry.contains("encryption-data")) return true;
  }
  return false;
}

Result<Unit, XmindError> check_archive(const ZipArchive& archive) {
  if (archive.contains(kContentEntry)) return Unit{};
  if (archive.contains(kLegacyContentEntry)) return fail(legacy_format());
  return fail(no_content());
}

Result<std::string, XmindError> read_content(const ZipArchive& archive) {
  auto bytes = archive.read_entry_bytes(kContentEntry);
  if (!bytes) return fail(XmindError::from_zip(std::move(bytes).error()));
  if (!bytes.value()) return fail(no_content());
  return std::move(*bytes.value());
}

XmindError cancelled() { return XmindError::from_zip(ZipGateError::cancelled()); }

// Sheets separated by one empty line, all written into one text that
// counts into the budget; writing stops where the budget does. The text is
// given room for `expected_bytes` at once, so a large outline is not copied
// each time it outgrows its storage; room it does not use is never touched.
std::string write_sheets(const std::vector<const xmind::Value*>& sheets, xmind::QuoteAllowance allowance,
                         ReadBudget& budget, uint64_t expected_bytes) {
  xmind::OutputLines lines(&budget);
  lines.reserve(static_cast<size_t>(std::min(expected_bytes, budget.bytes_left())));
  for (size_t i = 0; i < sheets.size() && !lines.done(); ++i) {
    if (i > 0) lines.new_line();
    xmind::write_sheet(*sheets[i], allowance, lines);
  }
  return std::move(lines).finish();
}

}  // namespace

std::string XmindError::message() const { return kind == Kind::Zip ? zip.message() : text; }

RejectCode XmindError::reject_code() const {
  switch (kind) {
    case Kind::Encrypted:
      return RejectCode::PasswordProtected;
    case Kind::Unreadable:
      return RejectCode::Corrupt;
    case Kind::Zip:
      break;
  }
  return zip.reject_code();
}

Result<std::string, XmindError> extract_xmind(const ZipArchive& archive, const TextBudget& text_budget,
                                              const CancelFlag& cancel) {
  auto present = check_archive(archive);
  if (!present) return present.take_error();
  if (manifest_marks_encryption(archive)) return fail(marked_encrypted());
  if (is_cancelled(cancel)) return fail(cancelled());
  auto bytes = read_content(archive);
  if (!bytes) return bytes.take_error();
  const uint64_t content_bytes = bytes.value().size();
  // The raw bytes are released once the parser is done with them.
  auto document = xmind::parse_content(std::move(bytes.value()), &cancel);
  if (is_cancelled(cancel)) return fail(cancelled());
  if (!document) return fail(unparsable(document.error()));
  const xmind::QuoteAllowance allowance{std::max<uint64_t>(content_bytes, kMinQuoteAllowance)};
  // An outline is seldom half the size of its content.json: ids, styles and
  // markup fall away.
  const uint64_t expected_bytes = content_bytes / 2;
  auto sheets = xmind::check_content_structure(document.value().root(), &cancel);
  if (is_cancelled(cancel)) return fail(cancelled());
  if (!sheets) return fail(malformed(sheets.error()));
  if (!archive.carries_every_entry()) return fail(names_not_carried());
  ReadBudget budget(text_budget, archive.input(), cancel);
  std::string text = write_sheets(sheets.value(), allowance, budget, expected_bytes);
  if (budget.cancelled()) return fail(cancelled());
  return text;
}

}  // namespace tessel
