/*
 * Checks preview extraction from office-style ZIP packages against small archives built in memory,
 * and then against documents in the test corpus. The package tests build an archive as a byte
 * string, write it to a temporary file, run the extractor on that path and flatten the outcome to
 * one string, so a single equality covers the outcome, media type and entry name. Signature
 * sniffing and base64 encoding are tested directly, without an archive. The corpus test derives
 * its expectations from the manifest notes, so those notes must stay in step with the documents.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "commands/thumbnail.hpp"
#include "support/manifest.hpp"
#include "support/paths.hpp"
#include "support/zip_writer.hpp"
#include "platform/zip_gate.hpp"

using namespace tessel;
using namespace tessel::test;

namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png body";
// The hex escape ends at "j" because that is not a hex digit; body text starting with a to f would
// be swallowed into the last byte.
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg body";

constexpr std::string_view kOdtManifestLocked =
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
    "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\">"
    "<manifest:encryption-data/></manifest:file-entry></manifest:manifest>";

// "EncryptedPackage" in UTF-16LE, as an encrypted OOXML package's OLE2 wrapper names its stream.
const std::string kEncryptedPackageName("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
const std::string kOle2Magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// A short picture of the result: "ok {mime} {entry}", "not_found",
// "fallback", "rejected {code} {message}" or "cancelled".
std::string describe(const std::optional<ThumbnailResult>& result, std::string* data = nullptr) {
  // An empty optional is the cancelled outcome, so it has to be ruled out before the variant is
  // dereferenced.
  if (!result) return "cancelled";
  if (const auto* ok = std::get_if<ThumbnailOk>(&*result)) {
    // Written on success only; for the other outcomes the caller's string keeps its old content.
    if (data) *data = ok->data_base64;
    return "ok " + ok->mime + " " + ok->entry;
  }
  if (std::holds_alternative<ThumbnailNotFound>(*result)) return "not_found";
  if (std::holds_alternative<Fallback>(*result)) return "fallback";
  // The last alternative is taken by elimination. If the variant gains another one, std::get
  // throws here until a branch is added above.
  const auto& rejected = std::get<Rejected>(*result);
  return "rejected " + std::to_string(static_cast<int>(rejected.code)) + " " + rejected.message;
}

// Builds the expected text in the same layout as describe(), so the two must be changed together.
std::string rejected(RejectCode code, std::string_view message) {
  return "rejected " + std::to_string(static_cast<int>(code)) + " " + std::string(message);
}

std::string thumbnail_of(std::string_view bytes, std::string_view ext, std::optional<uint64_t> max_bytes = std::nullopt,
                         std::string* data = nullptr) {
  // The extension reaches the extractor as a separate argument, untrimmed. The named object keeps
  // the temporary file's owner alive until the result has been described.
  const TempFile file(bytes, "." + std::string(ext));
  return describe(extract_thumbnail(file.path(), ext, max_bytes, CancelFlag(false)), data);
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// Entries are added in list order, which lets a test choose the archive order; an empty list gives
// an archive without entries.
std::string package(const Entries& entries) {
  ZipWriter writer;
  for (const auto& [name, content] : entries) writer.add(name, content);
  return writer.finish();
}

}  // namespace

TEST(Thumbnail, ImageSignaturesAndBase64) {
  // Samples with embedded zero bytes carry an explicit length, since a plain literal would stop at
  // the first zero. The near misses matter as much as the hits: RIFF needs WEBP at offset 8, so
  // WAVE and the 11-byte cut both fail, and three bytes of BMP or JPEG are too few.
  const std::pair<std::string, std::optional<std::string_view>> sniffs[] = {
      {"BM\x01\x02", "image/bmp"},
      {"GIF89a", "image/gif"},
      {kPng, "image/png"},
      {kJpeg, "image/jpeg"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("RIFF\x10\0\0\0WAVE", 12), std::nullopt},
      {std::string("RIFF\0\0\0\0WEB", 11), std::nullopt},
      {"BM\x01", std::nullopt},
      {"\xFF\xD8\xFF", std::nullopt},
      {"<svg", std::nullopt},
  };
  for (const auto& [bytes, mime] : sniffs) EXPECT_EQ(sniff_image_mime(bytes), mime) << bytes;

  // Covers the three padding cases, for example "f" (0x66) splits into 25 and 32, giving "Zg==".
  // The last sample splits into 62, 63, 62, 63 and so pins the "+" and "/" of the standard
  // alphabet.
  const std::pair<std::string, std::string> encodings[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"},
  };
  for (const auto& [bytes, text] : encodings) EXPECT_EQ(encode_base64(bytes), text) << bytes;
}

TEST(Thumbnail, PreviewLookup) {
  std::string data;
  EXPECT_EQ(thumbnail_of(package({{"DocProps/Thumbnail.JPEG", kJpeg}}), "docx", std::nullopt, &data),
            "ok image/jpeg DocProps/Thumbnail.JPEG")
      << "names match in any letter case; the entry is named as stored";
  EXPECT_EQ(data, encode_base64(kJpeg));
  EXPECT_EQ(thumbnail_of(package({{"Preview/PrvImage.png", kJpeg}}), "hwpx"), "ok image/jpeg Preview/PrvImage.png")
      << "the media type comes from the bytes";
  EXPECT_EQ(thumbnail_of(package({{"docProps/thumbnail.jpeg", kJpeg}, {"Thumbnails/thumbnail.png", kPng}}), "pptx"),
            "ok image/png Thumbnails/thumbnail.png")
      << "names are tried in their fixed order, not the archive's";

  // Skipped: too large for the cap, empty, no known signature, 3 bytes.
  const std::string big_png = kPng + std::string(200, 'x');
  // A candidate that fails does not end the search: the four Preview entries drop out under the
  // cap of 100, and the lookup goes on to the GIF.
  EXPECT_EQ(thumbnail_of(package({{"Preview/PrvImage.png", big_png}, {"Preview/PrvImage.bmp", ""},
                                  {"Preview/PrvImage.gif", "GIF"}, {"Preview/PrvImage.jpg", "<svg/>"},
                                  {"docProps/thumbnail.gif", "GIF87a"}}),
                         "xlsx", 100),
            "ok image/gif docProps/thumbnail.gif");
  // The cap is inclusive: the image is 216 bytes long and the cap is 216.
  EXPECT_EQ(thumbnail_of(package({{"Preview/PrvImage.png", big_png}}), "xlsx", big_png.size()),
            "ok image/png Preview/PrvImage.png");
  EXPECT_EQ(thumbnail_of(package({{"Preview/PrvImage.png", kPng}}), "xmind", 0), "not_found") << "maxBytes 0";
  EXPECT_EQ(thumbnail_of(package({{"word/media/image1.png", kPng}, {"docProps/thumbnail.emf", "\x01\0\0\0"}}), "docx"),
            "not_found");

  // The cap never rises above 5 MiB.
  const std::string huge = kPng + std::string(5242880 - kPng.size() + 1, '\0');
  EXPECT_EQ(thumbnail_of(package({{"Thumbnails/thumbnail.png", huge}}), "odt", 10000000), "not_found");
  std::string exact = kPng + std::string(5242880 - kPng.size(), '\0');
  EXPECT_EQ(thumbnail_of(package({{"Thumbnails/thumbnail.png", exact}}), "odt", 10000000),
            "ok image/png Thumbnails/thumbnail.png");
}

TEST(Thumbnail, ArchiveChecks) {
  const std::string unsafe = rejected(RejectCode::ZipRejected, "zip rejected: unsafe entry path");
  // Rejected are an absolute path, a backslash, and ".." as a whole path component. The valid
  // preview stored ahead of the bad name does not save the archive.
  for (const char* name : {"/etc/passwd", "a\\b.xml", "a/../b", "..", "x/.."}) {
    EXPECT_EQ(thumbnail_of(package({{"docProps/thumbnail.jpeg", kJpeg}, {name, "x"}}), "docx"), unsafe) << name;
  }
  // Dots inside a longer component, a "." component and an empty component are accepted, so a
  // plain search for ".." in the name would be too strict.
  for (const char* name : {"a/..b", "./a", "a//b", "...", "a..b/c"}) {
    EXPECT_EQ(thumbnail_of(package({{"docProps/thumbnail.jpeg", kJpeg}, {name, "x"}}), "docx"),
              "ok image/jpeg docProps/thumbnail.jpeg")
        << name;
  }
  ZipWriter with_dir;
  with_dir.add_dir("../up/");
  EXPECT_EQ(thumbnail_of(with_dir.finish(), "docx"), unsafe) << "directories count too";

  // The manifest is stored in unusual letter case, so this also requires its lookup to ignore
  // case.
  const std::string locked = package({{"Meta-Inf/Manifest.xml", std::string(kOdtManifestLocked)},
                                      {"Thumbnails/thumbnail.png", kPng}});
  EXPECT_EQ(thumbnail_of(locked, "odt"),
            rejected(RejectCode::PasswordProtected, "Password-protected ODT: remove the password and attach it again"));
  EXPECT_EQ(thumbnail_of(locked, "odt", 0).substr(0, 8), "rejected") << "checked before maxBytes 0";
  EXPECT_EQ(thumbnail_of(locked, "xmind"), "ok image/png Thumbnails/thumbnail.png") << "only ODT manifests are read";

  // The bytes open with a ZIP local header signature but no archive follows. Ten characters are
  // "rejected " plus one digit, so the comparison needs a single-digit code and leaves the message
  // open.
  EXPECT_EQ(thumbnail_of("PK\x03\x04 not really a zip", "docx").substr(0, 10),
            "rejected " + std::to_string(static_cast<int>(RejectCode::Corrupt)));
}

TEST(Thumbnail, ExtensionsAndFileKinds) {
  const std::string ole2 = kOle2Magic + std::string(2000, '\0');
  // The stream name starts at offset 70008, beyond the first 64 KiB, so a scan of only that much
  // would miss it.
  const std::string encrypted = kOle2Magic + std::string(70000, '\0') + kEncryptedPackageName + "tail";
  const auto mismatch = [](std::string_view ext, std::string_view kind) {
    return rejected(RejectCode::ContentMismatch,
                    "Content mismatch: ." + std::string(ext) + " file has " + std::string(kind) + " magic bytes");
  };
  struct Case {
    std::string bytes;
    std::string ext;
    std::string expected;
  };
  // Extension and content decide together. An extension outside the supported set falls back even
  // for a ZIP, while " .DocX " is trimmed, stripped of its dot and lowercased. A ZIP named hwp is
  // read as a package, but OLE2 under hwp falls back. The same encrypted bytes are
  // password-protected as docx and a mismatch as xmind.
  const Case cases[] = {
      {package({}), "ppt", "fallback"},
      {package({}), "epub", "fallback"},
      {package({}), "pdf", "fallback"},
      {package({}), "", "fallback"},
      {package({{"docProps/thumbnail.png", kPng}}), " .DocX ", "ok image/png docProps/thumbnail.png"},
      {package({{"Preview/PrvImage.png", kPng}}), "hwp", "ok image/png Preview/PrvImage.png"},
      {encrypted, "docx",
       rejected(RejectCode::PasswordProtected,
                "Password-protected .docx: open it in its editor with the password, or remove the password and attach "
                "it again")},
      {ole2, "odt", mismatch("odt", "ole2")},
      {encrypted, "xmind", mismatch("xmind", "ole2")},
      {ole2, "hwpx", mismatch("hwpx", "ole2")},
      {ole2, "doc", "fallback"},
      {ole2, "hwp", "fallback"},
      {"HWP Document File V3.00", "hwp", "fallback"},
      {"HWP Document File V3.00", "doc", mismatch("doc", "hwp3")},
      {"x%PDF-1.4", "xlsx", mismatch("xlsx", "pdf")},
      {"P", "pptx", mismatch("pptx", "unknown")},
  };
  for (const Case& c : cases) EXPECT_EQ(thumbnail_of(c.bytes, c.ext), c.expected) << c.ext;

  const std::string missing = describe(extract_thumbnail("/nonexistent/x.docx", "docx", std::nullopt, CancelFlag(false)));
  // The message is the system's text for a missing file, here the usual POSIX wording.
  EXPECT_EQ(missing, rejected(RejectCode::IoError, "No such file or directory"));
  const TempFile file(package({{"docProps/thumbnail.png", kPng}}), ".docx");
  // The flag is set before the call, so cancellation wins over a preview that could be served, and
  // below over a password rejection.
  EXPECT_EQ(describe(extract_thumbnail(file.path(), "docx", std::nullopt, CancelFlag(true))), "cancelled");
  const TempFile locked(encrypted, ".docx");
  EXPECT_EQ(describe(extract_thumbnail(locked.path(), "docx", std::nullopt, CancelFlag(true))), "cancelled");
}

TEST(Thumbnail, CorpusPreviews) {
  // Order matters: the loop below stops at the first name found in the note.
  constexpr std::string_view kNames[] = {"Preview/PrvImage.png", "Thumbnails/thumbnail.png", "docProps/thumbnail.jpeg"};
  // These two store JPEG bytes (FF D8 FF E0, JFIF) under a ".png" name.
  const std::map<std::string, std::string> jpeg_named_png = {{"thumbnails/xmind8parser-test.xmind", "image/jpeg"},
                                                             {"thumbnails/프로젝트 계획서.hwpx", "image/jpeg"}};
  const std::vector<ManifestEntry> listed = corpus_manifest("thumbnails/");
  // Without this, an empty manifest would let the loop pass without testing anything.
  ASSERT_FALSE(listed.empty());
  for (const ManifestEntry& entry : listed) {
    // The note names the preview a document carries; one it does not name
    // (EMF and WMF previews, a thumbnail only linked) is not served.
    std::string expected = "not_found";
    for (std::string_view name : kNames) {
      if (entry.note.find(name) == std::string::npos) continue;
      std::string mime = name.ends_with(".png") ? "image/png" : "image/jpeg";
      if (auto renamed = jpeg_named_png.find(entry.path); renamed != jpeg_named_png.end()) mime = renamed->second;
      expected = "ok " + mime + " " + std::string(name);
      break;
    }
    // extension() keeps the dot, so ".docx" becomes "docx". A listed path without an extension
    // would make substr throw.
    const std::string ext = std::filesystem::path(entry.path).extension().string().substr(1);
    EXPECT_EQ(describe(extract_thumbnail(corpus_path(entry.path), ext, std::nullopt, CancelFlag(false))), expected)
        << entry.path;
  }
  EXPECT_EQ(describe(extract_thumbnail(corpus_path("encrypted/testODTEncrypted.odt"), "odt", std::nullopt,
                                       CancelFlag(false))),
            rejected(RejectCode::PasswordProtected, "Password-protected ODT: remove the password and attach it again"));
  // Compares only as far as the code's single digit, leaving the message wording open.
  EXPECT_EQ(describe(extract_thumbnail(corpus_path("encrypted/protected_agile.docx"), "docx", std::nullopt,
                                       CancelFlag(false)))
                .substr(0, 10),
            "rejected " + std::to_string(static_cast<int>(RejectCode::PasswordProtected)));
}
