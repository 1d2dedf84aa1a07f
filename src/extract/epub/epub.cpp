#include "extract/epub/epub.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/epub/chapter.hpp"
#include "extract/common/rels.hpp"
#include "extract/common/text_writer.hpp"
#include "extract/common/xml_util.hpp"
#include "utf8.hpp"

namespace tessel {

namespace {

using epub::DecodedEntry;

constexpr std::string_view kContainer = "META-INF/container.xml";
constexpr std::string_view kRights = "META-INF/rights.xml";
constexpr std::string_view kEncryption = "META-INF/encryption.xml";
constexpr std::string_view kPackageMediaType = "application/oebps-package+xml";

// The two font-obfuscation schemes: the IDPF one of the Open Container
// Format, and Adobe's font mangling. Neither hides any text.
constexpr std::string_view kAllowedAlgorithms[] = {
    "http://www.idpf.org/2008/embedding",
    "http://ns.adobe.com/pdf/enc#RC",
};

// ---- Messages: every text the extractor gives lives here. ----

EpubError not_an_epub(std::string_view detail) {
  return EpubError::malformed("Cannot read EPUB: not an EPUB file, or a damaged one (" + std::string(detail) + ")");
}
EpubError missing_entry(std::string_view entry) { return not_an_epub("the archive has no " + std::string(entry)); }
EpubError not_well_formed(std::string_view entry, const XmlError& error) {
  return not_an_epub(std::string(entry) + " is not well-formed XML: " + error.message());
}
EpubError no_root(std::string_view entry) { return not_an_epub(std::string(entry) + " has no root element"); }
EpubError names_no_package(std::string_view entry) {
  return not_an_epub(std::string(entry) + " names no package document");
}
EpubError package_missing_from(std::string_view entry) {
  return not_an_epub("the package document named in " + std::string(entry) + " is missing");
}
EpubError package_missing(std::string_view package) { return not_an_epub(std::string(package) + " is missing"); }
EpubError not_a_package(std::string_view package) {
  return not_an_epub(std::string(package) + " is not a package document");
}
EpubError package_lacks(std::string_view package, std::string_view part) {
  return not_an_epub(std::string(package) + " has no " + std::string(part));
}
EpubError no_chapter(std::string_view package) {
  return not_an_epub(std::string(package) + " has no chapter in the archive");
}
EpubError nothing_decodes() {
  return EpubError::malformed("Cannot read EPUB: no chapter decodes as text (the book may be copy-protected)");
}
EpubError rights_file() { return EpubError::drm("the archive has " + std::string(kRights)); }
EpubError encryption_method(std::string_view algorithm) {
  return EpubError::drm(std::string(kEncryption) + ": encryption algorithm " + std::string(algorithm));
}
EpubError encrypted_data(std::string_view algorithm) {
  return EpubError::drm(std::string(kEncryption) + ": encrypted data with algorithm " + std::string(algorithm));
}
// A spine that lists the same chapters over and over would read far more than
// the archive holds; the reads share the archive's own total budget.
EpubError spine_reads_too_much(uint64_t limit) {
  return EpubError::from_zip(ZipGateError::rejected("zip rejected: the chapters of the spine read more than the " +
                                                    std::to_string(limit) + "-byte total limit"));
}
std::string placeholder(size_t number, std::string_view name, std::string_view label) {
  return "[Chapter " + std::to_string(number) + " (" + std::string(name) + ") left out: its bytes are not valid " +
         std::string(label) + " text]";
}

// ---- Reading entries ----

struct NamedEntry {
  std::string name;  // as stored
  DecodedEntry entry;
};

// The entry under `name`, matched without regard to case. Absent when the
// archive has no such entry.
Result<std::optional<NamedEntry>, EpubError> read_entry_ci(const ZipArchive& archive, std::string_view name) {
  std::optional<std::string> stored = archive.find_case_insensitive(normalize_zip_path(name));
  if (!stored) return std::optional<NamedEntry>();
  auto bytes = archive.read_entry_bytes(*stored);
  if (!bytes) return fail(EpubError::from_zip(std::move(bytes).error()));
  if (!bytes.value()) return std::optional<NamedEntry>();
  return std::optional<NamedEntry>(NamedEntry{std::move(*stored), epub::decode_entry_text(std::move(*bytes.value()))});
}

// An XML entry of the book parsed strictly, after its byte order marks.
Result<XmlDocument, EpubError> parse_entry(const NamedEntry& entry, std::string_view shown_name) {
  auto document = parse_xml_tree(epub::drop_leading_bom(entry.entry.text), /*strict=*/true);
  if (!document) return fail(not_well_formed(shown_name, document.error()));
  return std::move(document).value();
}

// ---- Container and package path ----

Result<std::string, EpubError> package_path_from_container(const XmlElement& root) {
  const XmlElement* chosen = nullptr;
  XmlWalk walk(root);
  while (const XmlElement* element = walk.next_element()) {
    walk.enter(*element);
    if (element->local_name() != "rootfile" || !element->attr("full-path")) continue;
    if (trimmed_attr(*element, "media-type") == kPackageMediaType) {
      chosen = element;
      break;
    }
    if (chosen == nullptr) chosen = element;
  }
  if (chosen == nullptr) return fail(names_no_package(kContainer));
  std::optional<std::string> path = resolve_epub_href("", *chosen->attr("full-path"));
  if (!path || path->empty()) return fail(names_no_package(kContainer));
  return std::move(*path);
}

// The stored name of the package document.
Result<std::string, EpubError> find_package(const ZipArchive& archive) {
  auto container = read_entry_ci(archive, kContainer);
  if (!container) return container.take_error();
  if (!container.value()) return fail(missing_entry(kContainer));
  auto document = parse_entry(*container.value(), kContainer);
  if (!document) return document.take_error();
  if (document.value().elements().empty()) return fail(no_root(kContainer));
  auto path = package_path_from_container(document.value().elements().front());
  if (!path) return path;
  std::optional<std::string> stored = archive.find_case_insensitive(path.value());
  if (!stored) return fail(package_missing_from(kContainer));
  return std::move(*stored);
}

// ---- DRM ----

bool allowed_algorithm(std::string_view algorithm) {
  for (std::string_view allowed : kAllowedAlgorithms) {
    if (algorithm == allowed) return true;
  }
  return false;
}

// A method without an algorithm shows as "(none)".
std::optional<EpubError> check_method(const XmlElement& method) {
  const std::string_view algorithm = trimmed_attr(method, "Algorithm");
  if (allowed_algorithm(algorithm)) return std::nullopt;
  return encryption_method(algorithm.empty() ? "(none)" : algorithm);
}

// Encrypted data without a method, or whose method has no algorithm
// attribute, shows as "(none)"; an algorithm of white space shows empty.
std::optional<EpubError> check_encrypted_data(const XmlElement& data) {
  const XmlElement* method = data.first_child_local("EncryptionMethod");
  const std::optional<std::string_view> algorithm = method ? method->attr("Algorithm") : std::nullopt;
  if (!algorithm) return encrypted_data("(none)");
  const std::string_view trimmed = trim_unicode_whitespace(*algorithm);
  if (allowed_algorithm(trimmed)) return std::nullopt;
  return encrypted_data(trimmed);
}

std::optional<EpubError> scan_encryption(const XmlElement& root) {
  XmlWalk walk(root);
  while (const XmlElement* element = walk.next_element()) {
    walk.enter(*element);
    std::optional<EpubError> violation;
    if (element->local_name() == "EncryptionMethod") violation = check_method(*element);
    if (element->local_name() == "EncryptedData") violation = check_encrypted_data(*element);
    if (violation) return violation;
  }
  return std::nullopt;
}

std::optional<EpubError> check_drm(const ZipArchive& archive) {
  if (archive.find_case_insensitive(kRights)) return rights_file();
  auto encryption = read_entry_ci(archive, kEncryption);
  if (!encryption) return std::move(encryption).error();
  if (!encryption.value()) return std::nullopt;
  auto document = parse_entry(*encryption.value(), kEncryption);
  if (!document) return std::move(document).error();
  if (document.value().elements().empty()) return std::nullopt;
  return scan_encryption(document.value().elements().front());
}

// ---- Manifest and spine ----

struct Package {
  const XmlElement* manifest = nullptr;
  const XmlElement* spine = nullptr;
};

Result<Package, EpubError> package_parts(const XmlDocument& document, std::string_view package_path) {
  if (document.elements().empty() || document.elements().front().local_name() != "package") {
    return fail(not_a_package(package_path));
  }
  const XmlElement& root = document.elements().front();
  Package parts{root.first_child_local("manifest"), root.first_child_local("spine")};
  if (parts.manifest == nullptr) return fail(package_lacks(package_path, "manifest"));
  if (parts.spine == nullptr) return fail(package_lacks(package_path, "spine"));
  return parts;
}

// Manifest ids to archive paths; the stored name where the archive has the
// entry under some letter case. A later item replaces an earlier one.
std::unordered_map<std::string, std::string> manifest_map(const ZipArchive& archive, const XmlElement& manifest,
                                                          std::string_view package_path) {
  std::unordered_map<std::string, std::string> items;
  for_each_child_named(manifest, "item", [&](const XmlElement& item) {
    const std::optional<std::string_view> href = item.attr("href");
    if (!href) return;
    std::optional<std::string> path = resolve_epub_href(package_path, *href);
    if (!path) return;
    std::optional<std::string> stored = archive.find_case_insensitive(*path);
    items.insert_or_assign(std::string(item.attr("id").value_or("")), stored ? std::move(*stored) : std::move(*path));
  });
  return items;
}

// The stored names of the spine's chapters that the archive holds, in
// reading order.
std::vector<std::string> chapter_list(const ZipArchive& archive, const XmlElement& spine,
                                      const std::unordered_map<std::string, std::string>& items) {
  std::vector<std::string> chapters;
  for_each_child_named(spine, "itemref", [&](const XmlElement& itemref) {
    const auto item = items.find(std::string(trimmed_attr(itemref, "idref")));
    if (item == items.end()) return;
    if (std::optional<std::string> stored = archive.find_case_insensitive(item->second)) {
      chapters.push_back(std::move(*stored));
    }
  });
  return chapters;
}

Result<std::vector<std::string>, EpubError> read_package(const ZipArchive& archive, std::string_view package_path) {
  auto package = read_entry_ci(archive, package_path);
  if (!package) return package.take_error();
  if (!package.value()) return fail(package_missing(package_path));
  auto document = parse_entry(*package.value(), package_path);
  if (!document) return document.take_error();
  auto parts = package_parts(document.value(), package_path);
  if (!parts) return parts.take_error();
  const auto items = manifest_map(archive, *parts.value().manifest, package_path);
  std::vector<std::string> chapters = chapter_list(archive, *parts.value().spine, items);
  if (chapters.empty()) return fail(no_chapter(package_path));
  return chapters;
}

// ---- Chapters ----

// What reading one chapter gave, kept for a chapter the spine lists again:
// the same entry always reads the same, so a later listing costs a copy of
// its text instead of another inflate and parse.
struct ChapterRead {
  enum class Kind { Absent, Undecodable, Text };
  Kind kind = Kind::Absent;
  std::string name;          // as read, for the placeholder
  std::string_view label;    // the encoding the bytes failed
  std::string text;
};

// The names the spine lists more than once.
std::unordered_set<std::string_view> repeated_chapters(const std::vector<std::string>& chapters) {
  std::unordered_set<std::string_view> seen;
  std::unordered_set<std::string_view> repeated;
  for (const std::string& chapter : chapters) {
    if (!seen.insert(chapter).second) repeated.insert(chapter);
  }
  return repeated;
}

// `text_wanted` false: only whether the chapter decodes matters (the book
// is full), so its markup is not read.
Result<ChapterRead, EpubError> read_chapter(const ZipArchive& archive, const std::string& chapter, bool text_wanted,
                                            const ReadBudget& budget) {
  auto read = read_entry_ci(archive, chapter);
  if (!read) return read.take_error();
  if (!read.value()) return ChapterRead{};
  NamedEntry& entry = *read.value();
  const bool decodes = entry.entry.valid;
  ChapterRead result{decodes ? ChapterRead::Kind::Text : ChapterRead::Kind::Undecodable, std::move(entry.name),
                     entry.entry.label, {}};
  if (!decodes || !text_wanted) return result;
  std::optional<uint64_t> units_left;
  if (budget.stop_units()) units_left = *budget.stop_units();
  result.text = epub::extract_chapter_text(entry.entry.text,
                                           epub::ChapterStop{budget.bytes_left(), units_left, &budget.cancel_flag()});
  return result;
}

// A placeholder for a chapter that does not decode, else its text when it
// has any.
void write_chapter(TextWriter& book, size_t number, const ChapterRead& chapter) {
  if (chapter.kind == ChapterRead::Kind::Undecodable) {
    book.push(placeholder(number, chapter.name, chapter.label));
  } else if (!chapter.text.empty()) {
    book.push(chapter.text);
  }
}

// Each chapter is read, converted and dropped before the next; only the text
// gathered so far stays, and the chapters the spine lists again. Every
// listing writes its text again, so it counts against the budget each time;
// once the book is full nothing more is read (unless no chapter has decoded
// yet, which decides between the text and a failure).
Result<std::string, EpubError> read_chapters(const ZipArchive& archive, const std::vector<std::string>& chapters,
                                             ReadBudget& budget) {
  const uint64_t total_limit = archive.limits().max_total_bytes;
  const std::unordered_set<std::string_view> repeated = repeated_chapters(chapters);
  std::unordered_map<std::string_view, ChapterRead> kept;
  uint64_t read_bytes = 0;
  bool any_decoded = false;
  TextWriter book(std::nullopt, "\n\n");
  book.count_into(budget);
  for (size_t i = 0; i < chapters.size(); ++i) {
    if (budget.cancelled()) return fail(EpubError::from_zip(ZipGateError::cancelled()));
    if (book.full() && any_decoded) break;
    const std::string_view name = chapters[i];
    if (const ZipEntryInfo* info = archive.find_entry(name)) {
      read_bytes += info->inflated_size;
      if (read_bytes > total_limit) return fail(spine_reads_too_much(total_limit));
    }
    ChapterRead fresh;
    const ChapterRead* chapter = &fresh;
    if (const auto found = kept.find(name); found != kept.end()) {
      chapter = &found->second;
    } else {
      auto read = read_chapter(archive, chapters[i], !book.full(), budget);
      if (!read) return read.take_error();
      if (budget.cancelled()) return fail(EpubError::from_zip(ZipGateError::cancelled()));
      fresh = std::move(read).value();
      if (repeated.contains(name)) chapter = &kept.emplace(name, std::move(fresh)).first->second;
    }
    any_decoded = any_decoded || chapter->kind == ChapterRead::Kind::Text;
    write_chapter(book, i + 1, *chapter);
  }
  if (!any_decoded) return fail(nothing_decodes());
  return std::move(book).take_text();
}

}  // namespace

std::string EpubError::message() const {
  switch (kind) {
    case Kind::Drm:
      return "Copy-protected EPUB: the book is protected by DRM and cannot be read; open it in the app of the "
             "store it was bought from (" + text + ")";
    case Kind::Malformed:
      return text;
    case Kind::Zip:
      break;
  }
  switch (zip.kind) {
    case ZipGateError::Kind::Rejected:
      return "Cannot read EPUB: the file is too large to unpack safely (" + zip.message() + ")";
    case ZipGateError::Kind::Corrupt:
    case ZipGateError::Kind::Io:
      return "Cannot read EPUB: the file is damaged (" + zip.message() + ")";
    case ZipGateError::Kind::Cancelled:
      break;
  }
  return zip.message();
}

RejectCode EpubError::reject_code() const {
  switch (kind) {
    case Kind::Drm:
      return RejectCode::PasswordProtected;
    case Kind::Malformed:
      return RejectCode::Corrupt;
    case Kind::Zip:
      break;
  }
  return zip.reject_code();
}

Result<std::string, EpubError> extract_epub(const ZipArchive& archive, const TextBudget& text_budget,
                                            const CancelFlag& cancel) {
  auto package_path = find_package(archive);
  if (!package_path) return package_path.take_error();
  if (std::optional<EpubError> drm = check_drm(archive)) return fail(std::move(*drm));
  auto chapters = read_package(archive, package_path.value());
  if (!chapters) return chapters.take_error();
  ReadBudget budget(text_budget, archive.input(), cancel);
  return read_chapters(archive, chapters.value(), budget);
}

}  // namespace tessel
