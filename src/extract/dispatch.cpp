#include "extract/dispatch.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "extract/doc/doc.hpp"
#include "extract/docx/docx.hpp"
#include "extract/epub/epub.hpp"
#include "extract/odt/odt.hpp"
#include "extract/ppt/ppt.hpp"
#include "extract/pptx/pptx.hpp"
#include "ascii.hpp"
#include "extract/reject.hpp"
#include "extract/text/text.hpp"
#include "extract/xlsx/xlsx.hpp"
#include "extract/xmind/xmind.hpp"
#include "tokenize.hpp"
#include "utf8.hpp"
#include "platform/zip_gate.hpp"

namespace tessel {

namespace {

// With tokens asked for and no body limit, the text is still cut so the
// tokenizer never works on an unbounded text.
constexpr uint64_t kDefaultTokenizedBodyUnits = 1000000;

constexpr std::string_view kUtf32Refusal =
    "Unsupported text encoding: BOM-declared UTF-32 cannot be decoded (UTF-8 and UTF-16 are supported)";

// How a format's files are read.
enum class Route {
  Csv,        // text, decoded by the CSV rules
  PlainText,  // text, decoded by the plain-text rules
  Sniffed,    // by what the first bytes show for the format's container
};

// A format's reader of a verified package, and of an OLE2 file positioned
// after its first read. Each one calls its extractor and maps the error
// through `reject_of`, which every extractor's error type answers.
using PackageReader = std::optional<ExtractResult> (*)(ZipArchive& archive, const ExtractOptions& options,
                                                      const CancelFlag& cancel);
using OleReader = std::optional<ExtractResult> (*)(File file, const ExtractOptions& options,
                                                  const CancelFlag& cancel);
// How a format words the failure to open its archive.
using OpenFailure = std::optional<ExtractResult> (*)(const ZipGateError& error);

// A sniffed format without readers is known (its container is what the
// thumbnail command checks) but its text is not read.
struct FormatRow {
  std::string_view ext;
  Route route;
  Container container = Container::ZipPackage;  // Sniffed only
  PackageReader read_package = nullptr;
  KeepEntry parts_read = nullptr;  // the entries the package reader asks for
  KeepEntry body_read = nullptr;   // the one it reads whole whatever else it reads
  OleReader read_ole = nullptr;
  OpenFailure open_failed = nullptr;  // nullptr: the ZIP reader's own wording
};

// Entries of a package that its reader reads, by stored name: a name that
// starts with `folder` and ends with `suffix`, with no "/" in between (an
// empty suffix names one entry). The archive keeps what verification
// inflated of them, so they are not inflated twice; a part missed here is
// only inflated again, and one listed but never read only waits in memory
// until the archive goes.
struct PartPattern {
  std::string_view folder;
  std::string_view suffix = {};
};

bool matches(std::string_view name, const PartPattern& pattern) {
  if (name.size() < pattern.folder.size() + pattern.suffix.size()) return false;
  if (!name.starts_with(pattern.folder) || !name.ends_with(pattern.suffix)) return false;
  const std::string_view between =
      name.substr(pattern.folder.size(), name.size() - pattern.folder.size() - pattern.suffix.size());
  return between.find('/') == std::string_view::npos;
}

template <size_t N>
bool matches_any(std::string_view name, const std::array<PartPattern, N>& patterns) {
  return std::any_of(patterns.begin(), patterns.end(), [name](const PartPattern& p) { return matches(name, p); });
}

// The body, its relationships, styles, notes, comments, headers and footers:
// the flat parts of word/ (the few small ones no reader needs included).
constexpr std::array<PartPattern, 3> kDocxParts = {{{"word/", ".xml"}, {"word/_rels/", ".rels"}, {"_rels/", ".rels"}}};
constexpr std::array<PartPattern, 8> kXlsxParts = {{{"_rels/.rels"},
                                                     {"xl/workbook.xml"},
                                                     {"xl/_rels/workbook.xml.rels"},
                                                     {"xl/styles.xml"},
                                                     {"xl/sharedStrings.xml"},
                                                     {"xl/worksheets/", ".xml"},
                                                     {"xl/worksheets/_rels/", ".rels"},
                                                     {"xl/drawings/", ".xml"}}};
// Slides, their relationships, notes and comments; not the layouts, masters
// and themes every deck carries.
constexpr std::array<PartPattern, 9> kPptxParts = {{{"_rels/.rels"},
                                                     {"ppt/presentation.xml"},
                                                     {"ppt/_rels/presentation.xml.rels"},
                                                     {"ppt/slides/", ".xml"},
                                                     {"ppt/slides/_rels/", ".rels"},
                                                     {"ppt/notesSlides/", ".xml"},
                                                     {"ppt/comments/", ".xml"},
                                                     {"ppt/commentAuthors.xml"},
                                                     {"ppt/authors.xml"}}};
constexpr std::array<PartPattern, 3> kOdtParts = {{{"mimetype"}, {"META-INF/manifest.xml"}, {"content.xml"}}};
constexpr std::array<PartPattern, 2> kXmindParts = {{{"manifest.json"}, {"content.json"}}};

bool docx_reads(std::string_view name) { return matches_any(name, kDocxParts); }
// The body is read whole once the reader has the styles; the notes, headers
// and footers only while the budget lasts.
bool docx_body(std::string_view name) { return name == "word/document.xml"; }
bool xlsx_reads(std::string_view name) { return matches_any(name, kXlsxParts); }
bool pptx_reads(std::string_view name) { return matches_any(name, kPptxParts); }
bool odt_reads(std::string_view name) { return matches_any(name, kOdtParts); }
bool xmind_reads(std::string_view name) { return matches_any(name, kXmindParts); }

// A book's names are looked up without regard to case, and its chapters
// may sit anywhere: the container, the package and the XHTML and HTML
// parts, by extension.
bool epub_reads(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kExtensions = {".xhtml", ".html", ".htm", ".opf", ".xml"};
  return std::any_of(kExtensions.begin(), kExtensions.end(), [name](std::string_view extension) {
    return name.size() >= extension.size() && ascii_iequal(name.substr(name.size() - extension.size()), extension);
  });
}

ExtractResult unsupported_format() { return Fallback{FallbackReason::UnsupportedFormat}; }

// An extractor's outcome as the dispatcher answers it.
template <class E>
std::optional<ExtractResult> answer_text(Result<std::string, E> text, const ExtractOptions& options,
                                         const CancelFlag& cancel) {
  if (!text) return answer_of(reject_of(text.error()));
  return finalize_ok(std::move(text).value(), options, cancel);
}

std::optional<ExtractResult> read_docx(ZipArchive& archive, const ExtractOptions& options, const CancelFlag& cancel) {
  return answer_text(extract_docx(archive, text_budget_of(options), cancel), options, cancel);
}

// A deck with redacted content is handed back for the host to read itself.
std::optional<ExtractResult> read_pptx(ZipArchive& archive, const ExtractOptions& options, const CancelFlag& cancel) {
  auto deck = extract_pptx(archive, options.redact_namespaces, text_budget_of(options), cancel);
  if (!deck) return answer_of(reject_of(deck.error()));
  if (!deck.value()) return ExtractResult{Fallback{FallbackReason::RedactionPresent}};
  return finalize_ok(std::move(*deck.value()), options, cancel);
}

std::optional<ExtractResult> read_odt(ZipArchive& archive, const ExtractOptions& options, const CancelFlag& cancel) {
  return answer_text(extract_odt(archive, text_budget_of(options), cancel), options, cancel);
}

std::optional<ExtractResult> read_epub(ZipArchive& archive, const ExtractOptions& options, const CancelFlag& cancel) {
  return answer_text(extract_epub(archive, text_budget_of(options), cancel), options, cancel);
}
// A book whose archive cannot be opened fails in the book's own words.
std::optional<ExtractResult> epub_open_failed(const ZipGateError& error) {
  return answer_of(reject_of(EpubError::from_zip(error)));
}

std::optional<ExtractResult> read_word97(File file, const ExtractOptions& options, const CancelFlag& cancel) {
  return answer_text(extract_doc(BufferedReader(std::move(file)), text_budget_of(options), cancel), options, cancel);
}

std::optional<ExtractResult> read_powerpoint97(File file, const ExtractOptions& options, const CancelFlag& cancel) {
  return answer_text(extract_ppt(BufferedReader(std::move(file)), text_budget_of(options), cancel), options, cancel);
}

std::optional<ExtractResult> read_xlsx(ZipArchive& archive, const ExtractOptions& options, const CancelFlag& cancel) {
  return answer_text(extract_xlsx(archive, text_budget_of(options), cancel), options, cancel);
}

std::optional<ExtractResult> read_xmind(ZipArchive& archive, const ExtractOptions& options, const CancelFlag& cancel) {
  return answer_text(extract_xmind(archive, text_budget_of(options), cancel), options, cancel);
}

constexpr FormatRow kFormats[] = {
    {"csv", Route::Csv},
    {"tsv", Route::Csv},
    {"py", Route::PlainText},
    {"xml", Route::PlainText},
    {"log", Route::PlainText},
    {"docx", Route::Sniffed, Container::OfficePackage, read_docx, docx_reads, docx_body},
    {"xlsx", Route::Sniffed, Container::OfficePackage, read_xlsx, xlsx_reads},
    {"xlsm", Route::Sniffed, Container::OfficePackage, read_xlsx, xlsx_reads},
    {"pptx", Route::Sniffed, Container::OfficePackage, read_pptx, pptx_reads},
    {"odt", Route::Sniffed, Container::OfficePackage, read_odt, odt_reads},
    {"epub", Route::Sniffed, Container::ZipPackage, read_epub, epub_reads, nullptr, nullptr, epub_open_failed},
    {"xmind", Route::Sniffed, Container::ZipPackage, read_xmind, xmind_reads},
    // A ZIP-format Word document saved as .doc is read as DOCX.
    {"doc", Route::Sniffed, Container::Word97, read_docx, docx_reads, docx_body, read_word97},
    {"ppt", Route::Sniffed, Container::PowerPoint97, nullptr, nullptr, nullptr, read_powerpoint97},
    {"hwpx", Route::Sniffed, Container::ZipPackage},
    {"hwp", Route::Sniffed, Container::Hangul},
};

constexpr bool reads_text(const FormatRow& row) {
  return row.route != Route::Sniffed || row.read_package != nullptr || row.read_ole != nullptr;
}

// A row that reads its format has a reader for every kind its container
// takes, so no fit reaches a missing reader.
constexpr bool has_readers_for_its_container(const FormatRow& row) {
  if (!reads_text(row) || row.route != Route::Sniffed) return true;
  if (fit_of(row.container, FileKind::Zip) == Fit::Package && row.read_package == nullptr) return false;
  for (FileKind legacy : {FileKind::Ole2, FileKind::Hwp3}) {
    if (fit_of(row.container, legacy) == Fit::Legacy && row.read_ole == nullptr) return false;
  }
  return true;
}
static_assert(std::all_of(std::begin(kFormats), std::end(kFormats), has_readers_for_its_container));

const FormatRow* known_format(std::string_view normalized_ext) {
  for (const FormatRow& row : kFormats) {
    if (row.ext == normalized_ext) return &row;
  }
  return nullptr;
}

// The row of a format whose text is read; null for every other extension.
const FormatRow* format_of(std::string_view normalized_ext) {
  const FormatRow* row = known_format(normalized_ext);
  return row != nullptr && reads_text(*row) ? row : nullptr;
}

// The raw bytes go into the decoder and are gone when it returns, so the
// route holds at most the file and its decoded text at once.
std::optional<std::string> decode_file_bytes(std::string bytes, Route route) {
  if (route == Route::Csv) return decode_csv_bytes(std::move(bytes));
  return decode_text_bytes(std::move(bytes));
}

// The read looks at the flag between chunks, so a huge file does not hold
// a cancel back.
std::optional<ExtractResult> extract_text(const std::string& path, Route route, const ExtractOptions& options,
                                          const CancelFlag& cancel) {
  auto file = File::open_read(path);
  if (!file) return answer_of(reject_of(file.error()));
  auto bytes = file.value().read_to_end(cancel);
  if (!bytes) return answer_of(reject_of(bytes.error()));
  if (!bytes.value()) return std::nullopt;
  std::optional<std::string> text = decode_file_bytes(std::move(*std::move(bytes).value()), route);
  if (!text) return ExtractResult{Rejected{RejectCode::UnsupportedEncoding, std::string(kUtf32Refusal)}};
  return finalize_ok(std::move(*text), options, cancel);
}

// The ZIP route: the archive takes the file over and is released, with the
// file, before this returns.
std::optional<ExtractResult> extract_zip(File file, const FormatRow& format, const ExtractOptions& options,
                                         const CancelFlag& cancel) {
  auto archive = open_and_verify(std::move(file), ZipLimits::standard(), cancel, format.parts_read, format.body_read);
  if (!archive) {
    if (format.open_failed != nullptr) return format.open_failed(archive.error());
    return answer_of(reject_of(archive.error()));
  }
  return format.read_package(archive.value(), options, cancel);
}

// What the first bytes allow for the format's container.
std::optional<ExtractResult> extract_by_kind(File file, FileKind kind, const FormatRow& format,
                                             const ExtractOptions& options, const CancelFlag& cancel) {
  switch (fit_of(format.container, kind)) {
    case Fit::Package:
      return extract_zip(std::move(file), format, options, cancel);
    case Fit::Legacy:
      return format.read_ole(std::move(file), options, cancel);
    case Fit::MaybeLocked: {
      std::optional<Rejected> refused = refuse_ole2_package(file, format.ext, cancel);
      if (!refused) return std::nullopt;
      return ExtractResult{std::move(*refused)};
    }
    case Fit::Mismatch:
      break;
  }
  return content_mismatch(format.ext, kind);
}

std::optional<ExtractResult> extract_binary(const std::string& path, const FormatRow& format,
                                            const ExtractOptions& options, const CancelFlag& cancel) {
  auto opened = File::open_read(path);
  if (!opened) return answer_of(reject_of(opened.error()));
  File file = std::move(opened).value();
  auto sniffed = sniff_file(file);
  if (!sniffed) return answer_of(reject_of(sniffed.error()));
  return extract_by_kind(std::move(file), sniffed.value(), format, options, cancel);
}

}  // namespace

std::optional<ExtractResult> extract_file(const std::string& path, std::string_view ext,
                                          const ExtractOptions& options, const CancelFlag& cancel) {
  if (is_cancelled(cancel)) return std::nullopt;
  const FormatRow* format = format_of(normalize_ext(ext));
  if (format == nullptr) return unsupported_format();
  if (format->route == Route::Csv || format->route == Route::PlainText) {
    return extract_text(path, format->route, options, cancel);
  }
  return extract_binary(path, *format, options, cancel);
}

bool serves_extension(std::string_view ext) { return format_of(normalize_ext(ext)) != nullptr; }

KeepEntry package_parts_read(std::string_view ext) {
  const FormatRow* format = format_of(normalize_ext(ext));
  return format == nullptr ? nullptr : format->parts_read;
}

std::optional<Container> container_of(std::string_view normalized_ext) {
  const FormatRow* format = known_format(normalized_ext);
  if (format == nullptr || format->route != Route::Sniffed) return std::nullopt;
  return format->container;
}

std::optional<uint64_t> body_cut_units(const ExtractOptions& options) {
  if (options.max_body_chars) return options.max_body_chars;
  if (options.tokenize) return kDefaultTokenizedBodyUnits;
  return std::nullopt;
}

TextBudget text_budget_of(const ExtractOptions& options) { return {options.max_chars, body_cut_units(options)}; }

std::optional<ExtractResult> finalize_ok(std::string text, const ExtractOptions& options, const CancelFlag& cancel) {
  const std::optional<uint64_t> limit = body_cut_units(options);
  if (limit) cut_to_utf16_units(text, *limit);
  ExtractOk ok{std::move(text), std::nullopt};
  if (options.tokenize) {
    ok.tokens = tokenize_text(ok.text, cancel);
    if (!ok.tokens) return std::nullopt;
  }
  return ExtractResult{std::move(ok)};
}

}  // namespace tessel
