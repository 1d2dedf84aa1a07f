/*
 * Checks how a file is routed to a reader by its extension and first bytes, and how each outcome
 * becomes an answer. The first half calls the library directly: inputs are built in memory,
 * written to a temporary folder, passed to the dispatcher, and the result is flattened to one line
 * that a table row can state. The second half sends a table of requests to one child process and
 * matches the JSON answers to their rows by id. Cancellation flags are plain values fixed before a
 * call, so cancelled outcomes do not depend on timing.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "extract/common/xml_util.hpp"
#include "extract/dispatch.hpp"
#include "extract/epub/epub.hpp"
#include "extract/ole/ole.hpp"
#include "extract/odt/odt.hpp"
#include "extract/reject.hpp"
#include "extract/xmind/xmind.hpp"
#include "support/paths.hpp"
#include "support/ole_writer.hpp"
#include "support/requests.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"

using namespace tessel;
using tessel::test::TempDir;

namespace {

// One line per outcome, so a table can state what each case must give.
std::string describe(const std::optional<ExtractResult>& result) {
  // An empty optional is how cancellation is reported, so it must be tested before the variant
  // inside is touched. After the two get_if checks Rejected is the remaining case; std::get would
  // throw on another alternative, which fails the test instead of printing a wrong line.
  if (!result) return "cancelled";
  if (const auto* ok = std::get_if<ExtractOk>(&*result)) return "ok: " + ok->text;
  if (const auto* fallback = std::get_if<Fallback>(&*result)) {
    return "fallback " + std::string(fallback_reason_name(fallback->reason));
  }
  const auto& rejected = std::get<Rejected>(*result);
  return "rejected " + std::string(reject_code_name(rejected.code)) + ": " + rejected.message;
}

const std::string kOle2Magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
// The name as UTF-16LE: 16 letters, each followed by a zero byte, make 32 bytes. The length has to
// be given because the constructor that takes a bare literal would stop at the first NUL and leave
// just "E".
const std::string kEncryptedPackage{"E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32};

std::string padded(std::string head, size_t size) {
  // Taking the larger size means a head longer than the requested size is kept whole. The fill is
  // NUL bytes, so padding cannot add a magic number by accident.
  head.resize(std::max(size, head.size()), '\0');
  return head;
}

// What the ZIP gate says about an archive, as the dispatcher must pass it on.
std::string gate_says(std::string_view code, std::string_view archive) {
  // The message comes from opening the same bytes through the gate, so rows built on this compare
  // the dispatcher with the gate and do not repeat its wording. The caller still states the code.
  // If the archive did open, the result "opened" matches no form that describe() gives, and the
  // row fails.
  auto opened = test::open_zip(archive);
  return opened ? "opened" : "rejected " + std::string(code) + ": " + opened.error().message();
}

std::string honest_zip() {
  test::ZipWriter writer;
  writer.add("[Content_Types].xml", "<Types/>");
  return writer.finish();
}

// The least a Word package needs: its main part under the default name.
std::string tiny_docx(std::string_view text) {
  test::ZipWriter writer;
  // The text is pasted into the XML without escaping, so callers must pass text free of markup
  // characters such as < and &.
  writer.add("word/document.xml",
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p>"
             "<w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p></w:body></w:document>");
  return writer.finish();
}

std::string encrypted_zip() {
  test::ZipWriter writer;
  test::ZipEntryOptions options;
  // The flag marks the entry as encrypted while its content is written like any other. Rows using
  // this archive expect the gate's refusal, not a complaint about the XML inside.
  options.flags = test::kZipEncryptedFlag;
  writer.add("word/document.xml", "<w:document/>", options);
  return writer.finish();
}

// An OLE2 file holding the UTF-16 stream name across the first 65536-byte chunk boundary.
std::string encrypted_ole2() {
  // The head is 65526 bytes long, so the 32-byte name covers offsets 65526 to 65557: 10 bytes end
  // the first chunk and 22 begin the second. A search that looked at each chunk by itself would
  // miss it. The 100 bytes after it keep the name from also being the end of the file.
  std::string bytes = padded(kOle2Magic, 65536 - 10);
  return bytes + kEncryptedPackage + std::string(100, '\0');
}

}  // namespace

TEST(Dispatch, NormalizeExtAndSniffBinary) {
  struct ExtCase {
    std::string_view ext;
    std::string_view expected;
  };
  // Some literals are split in two because a hex escape takes in every hex digit that follows:
  // "\x80docx" would read the d as part of the escape. In ". docx" the trim finds no outer space,
  // then the dot goes, which leaves the space that was behind it.
  const ExtCase ext_cases[] = {
      {" .DocX ", "docx"},
      {"..DOCX", "docx"},
      {"", ""},
      {".", ""},
      {" \t\n", ""},
      // Unicode white space: ideographic space, no-break space, ogham space mark, next line.
      {"\xE3\x80\x80" "docx\xC2\xA0", "docx"},
      {"\xE1\x9A\x80" "PPT\xC2\x85", "ppt"},
      // Not white space: zero-width space and the left-to-right mark stay.
      {"\xE2\x80\x8B" "doc", "\xE2\x80\x8B" "doc"},
      {"doc\xE2\x80\x8E", "doc\xE2\x80\x8E"},
      // Dots are removed only after the trim, and only in front; inner space stays.
      {". docx", " docx"},
      {"docx.", "docx."},
      // Only A to Z are lowercased.
      {"\xC3\x84" "XML", "\xC3\x84" "xml"},
      {"\xFF" "CSV", "\xFF" "csv"},
  };
  // PrintToString shows control and non-ASCII bytes as escapes, so a failing row can be told apart
  // from one that differs by an invisible character.
  for (const auto& c : ext_cases) EXPECT_EQ(normalize_ext(c.ext), c.expected) << testing::PrintToString(c.ext);

  struct SniffCase {
    std::string prefix;
    FileKind expected;
  };
  // The rows also fix precedence: "PK" at the start wins over a PDF marker further on, while a PDF
  // marker wins over the OLE2 magic. The marker may start anywhere, and with 1019 bytes of padding
  // its five bytes end exactly at byte 1024. Four bytes are enough for OLE2, but the HWP signature
  // must be complete and in its exact case.
  const SniffCase sniff_cases[] = {
      {"", FileKind::Unknown},
      {"P", FileKind::Unknown},
      {"PK", FileKind::Zip},
      {"PK%PDF-1.7", FileKind::Zip},
      {"%PDF-", FileKind::Pdf},
      {"%PDF", FileKind::Unknown},
      {"junk before %PDF-1.4", FileKind::Pdf},
      {padded("", 1019) + "%PDF-", FileKind::Pdf},
      {"\xD0\xCF\x11", FileKind::Unknown},
      {"\xD0\xCF\x11\xE0", FileKind::Ole2},
      {kOle2Magic + "%PDF-", FileKind::Pdf},
      {"HWP Document File", FileKind::Hwp3},
      {"HWP Document Fil", FileKind::Unknown},
      {"hwp document file", FileKind::Unknown},
      {std::string("\0\0\0\0", 4), FileKind::Unknown},
  };
  for (const auto& c : sniff_cases) {
    EXPECT_EQ(sniff_binary(c.prefix), c.expected) << testing::PrintToString(c.prefix);
  }
  // These names appear word for word in the content mismatch messages checked below, so renaming
  // one changes what users read.
  EXPECT_EQ(file_kind_name(FileKind::Zip), "zip");
  EXPECT_EQ(file_kind_name(FileKind::Pdf), "pdf");
  EXPECT_EQ(file_kind_name(FileKind::Ole2), "ole2");
  EXPECT_EQ(file_kind_name(FileKind::Hwp3), "hwp3");
  EXPECT_EQ(file_kind_name(FileKind::Unknown), "unknown");
}

TEST(Dispatch, RoutesAndMessages) {
  TempDir dir;
  // Has the OLE2 magic but no encrypted package name, so it stands for a mismatch where
  // encrypted_ole2() stands for a locked file.
  const std::string ole2 = padded(kOle2Magic, 4096);
  // The marker sits at offset 700, inside the 1024 bytes that are sniffed, so the file counts as a
  // PDF although it does not begin like one.
  const std::string pdf_late = padded("\x01\x02\x03", 700) + "%PDF-1.4";
  const std::string hwp3 = padded("HWP Document File V3.00 \x1A\x01\x02\x03\x04\x05", 256);
  const std::string unknown = "just some words";
  // A local header signature followed by zeros: enough to be sniffed as a ZIP, too little to be
  // opened as one. It gets past the magic byte check and is refused by the gate.
  const std::string zip_stub = padded("PK\x03\x04", 64);
  const std::string docx_password =
      "rejected password_protected: Password-protected .docx: open it in its editor with the password, or "
      "remove the password and attach it again";

  struct Case {
    std::string ext;
    std::string bytes;
    std::string expected;
  };
  // A row gives the extension as the caller typed it, the bytes and the whole outcome. In the text
  // route the lone byte E9 is not valid UTF-8 and comes out as the two bytes C3 A9. The UTF-32
  // rows matter because FF FE 00 00 begins with the UTF-16 mark FF FE, so the longer mark must be
  // recognised first. In the row padded to 1021 bytes just "%PD" falls within the first 1024,
  // hence "unknown".
  const Case cases[] = {
      // The text route, whatever the first bytes say.
      {"CSV", "a,b\n1,2\n", "ok: a,b\n1,2\n"},
      {"tsv", "PK\ta", "ok: PK\ta"},
      {"xml", "<a>caf\xE9</a>", "ok: <a>caf\xC3\xA9</a>"},
      {"py", "", "ok: "},
      {"log", std::string("\xFF\xFE\0\0x\0\0\0", 8),
       "rejected unsupported_encoding: Unsupported text encoding: BOM-declared UTF-32 cannot be decoded (UTF-8 "
       "and UTF-16 are supported)"},
      {"csv", std::string("\0\0\xFE\xFF", 4),
       "rejected unsupported_encoding: Unsupported text encoding: BOM-declared UTF-32 cannot be decoded (UTF-8 "
       "and UTF-16 are supported)"},
      // Through the ZIP gate; its refusals keep their own message.
      {"docx", zip_stub, gate_says("corrupt", zip_stub)},
      {"xlsx", encrypted_zip(), gate_says("zip_rejected", encrypted_zip())},
      {"doc", zip_stub, gate_says("corrupt", zip_stub)},
      {"xmind", zip_stub, gate_says("corrupt", zip_stub)},
      // A package without slides has no text.
      {"pptx", honest_zip(), "ok: "},
      {"xmind", honest_zip(), "rejected corrupt: Cannot read mind map (unreadable): the archive has no content.json"},
      // A ZIP package saved as .doc is read as a Word package.
      {"docx", tiny_docx("Hello"), "ok: Hello"},
      {"doc", tiny_docx("From a zip"), "ok: From a zip"},
      {"docx", honest_zip(), "rejected corrupt: docx: main document part not found"},
      {"txt", unknown, "fallback unsupported_format"},
      {"pdf", "%PDF-1.4", "fallback unsupported_format"},
      {"md", unknown, "fallback unsupported_format"},
      {"", unknown, "fallback unsupported_format"},
      // Known for their previews, not read for text.
      {"hwpx", honest_zip(), "fallback unsupported_format"},
      {"hwp", hwp3, "fallback unsupported_format"},
      {".", unknown, "fallback unsupported_format"},
      {"ppt", zip_stub, "rejected content_mismatch: Content mismatch: .ppt file has zip magic bytes"},
      {"ppt", hwp3, "rejected content_mismatch: Content mismatch: .ppt file has hwp3 magic bytes"},
      {"doc", hwp3, "rejected content_mismatch: Content mismatch: .doc file has hwp3 magic bytes"},
      {"doc", pdf_late, "rejected content_mismatch: Content mismatch: .doc file has pdf magic bytes"},
      {" .DOC", unknown, "rejected content_mismatch: Content mismatch: .doc file has unknown magic bytes"},
      {"docx", "P", "rejected content_mismatch: Content mismatch: .docx file has unknown magic bytes"},
      {"docx", "", "rejected content_mismatch: Content mismatch: .docx file has unknown magic bytes"},
      {"docx", pdf_late, "rejected content_mismatch: Content mismatch: .docx file has pdf magic bytes"},
      // Only the first 1024 bytes are looked at.
      {"docx", padded("\x01", 1021) + "%PDF-1.4",
       "rejected content_mismatch: Content mismatch: .docx file has unknown magic bytes"},
      {"DocX", ole2, "rejected content_mismatch: Content mismatch: .docx file has ole2 magic bytes"},
      {"docx", encrypted_ole2(), docx_password},
      {" .DocX ", encrypted_ole2(), docx_password},
      {"xlsm", encrypted_ole2(),
       "rejected password_protected: Password-protected .xlsm: open it in its editor with the password, or "
       "remove the password and attach it again"},
      {"odt", hwp3, "rejected content_mismatch: Content mismatch: .odt file has hwp3 magic bytes"},
      // Group B is not searched for the password stream.
      {"epub", encrypted_ole2(), "rejected content_mismatch: Content mismatch: .epub file has ole2 magic bytes"},
      {"xmind", unknown, "rejected content_mismatch: Content mismatch: .xmind file has unknown magic bytes"},
  };
  const CancelFlag cancel{false};
  int index = 0;
  for (const auto& c : cases) {
    // The files are named case0, case1 and so on with no extension, so the route can come from the
    // ext argument alone and not from the path.
    const std::string path = dir.write("case" + std::to_string(index++), c.bytes);
    EXPECT_EQ(describe(extract_file(path, c.ext, {}, cancel)), c.expected) << "ext " << c.ext;
  }
  // serves_extension() has to agree with the extraction of every row: false exactly where the
  // outcome is an unsupported format. A format added to one side and forgotten on the other shows
  // up here, as does a difference in how the extension is normalized.
  for (const auto& c : cases) {
    EXPECT_EQ(serves_extension(c.ext), c.expected != "fallback unsupported_format") << "ext " << c.ext;
  }
}

// Real password-protected OOXML files are OLE2 wrappers around an encrypted
// package; a real Word 97 file under an OOXML name is only a mismatch.
TEST(Dispatch, CorpusPasswordProtectedPackages) {
  const CancelFlag cancel{false};
  // Each pair holds a path in the corpus and the extension to claim for it. The extension is
  // passed on its own, which lets the checks after the loop present a file under a wrong one.
  const std::pair<const char*, const char*> locked[] = {
      {"encrypted/protected_agile.docx", "docx"},          {"encrypted/testWORD_protected_passtika.docx", "docx"},
      {"encrypted/protected_passtika.xlsx", "xlsx"},       {"encrypted/protected_sha512.xlsx", "xlsx"},
      {"encrypted/testPPT_protected_passtika.pptx", "pptx"}, {"encrypted/encrypted_pptx.pptx", "pptx"},
  };
  for (const auto& [path, ext] : locked) {
    EXPECT_EQ(describe(extract_file(test::corpus_path(path), ext, {}, cancel)),
              "rejected password_protected: Password-protected ." + std::string(ext) +
                  ": open it in its editor with the password, or remove the password and attach it again")
        << path;
  }
  // This OLE2 file has no encrypted package, so claiming it is a .docx must not produce the advice
  // about passwords.
  EXPECT_EQ(describe(extract_file(test::corpus_path("doc/Lists.doc"), "docx", {}, cancel)),
            "rejected content_mismatch: Content mismatch: .docx file has ole2 magic bytes");
  // The file that counted as locked in the loop above is now claimed as .epub, where no password
  // search takes place, and ends as a mismatch.
  EXPECT_EQ(describe(extract_file(test::corpus_path("encrypted/protected_agile.docx"), "epub", {}, cancel)),
            "rejected content_mismatch: Content mismatch: .epub file has ole2 magic bytes");
}

TEST(Dispatch, ReaderErrorsMapToRejectCodes) {
  // Follows the path of a reader's failure to the user: reject_of() turns a typed error into a
  // ReaderFailure, answer_of() turns that into the optional result, and describe() prints it. No
  // file is needed, so errors that are hard to provoke, such as EIO, can be covered.
  auto describe_failure = [](ReaderFailure failure) { return describe(answer_of(std::move(failure))); };
  EXPECT_EQ(describe_failure(reject_of(ZipGateError::rejected("zip rejected: too many entries"))),
            "rejected zip_rejected: zip rejected: too many entries");
  EXPECT_EQ(describe_failure(reject_of(ZipGateError::corrupt("zip: no end record"))),
            "rejected corrupt: zip: no end record");
  EXPECT_EQ(describe_failure(reject_of(ZipGateError::io(IoError::from_errno(EIO)))),
            "rejected io_error: " + std::string(std::strerror(EIO)));
  // Cancellation travels as an error inside the readers but must leave as an empty result. If it
  // were mapped to a reject code, a user who stopped a request would be shown a failure.
  EXPECT_EQ(describe_failure(reject_of(ZipGateError::cancelled())), "cancelled");
  EXPECT_EQ(describe_failure(reject_of(IoError::from_errno(EACCES))),
            "rejected io_error: " + std::string(std::strerror(EACCES)));
  EXPECT_EQ(describe_failure(reject_of(OleError::password_protected("locked"))), "rejected password_protected: locked");
  EXPECT_EQ(describe_failure(reject_of(OleError::corrupt("corrupt OLE2 container: x"))),
            "rejected corrupt: corrupt OLE2 container: x");
  EXPECT_EQ(describe_failure(reject_of(OleError::io(IoError::from_errno(EIO)))),
            "rejected io_error: " + std::string(std::strerror(EIO)));
  EXPECT_EQ(describe_failure(reject_of(OleError::cancelled())), "cancelled");
  // A reader over the ZIP reader is cancelled only through it.
  EXPECT_EQ(describe_failure(reject_of(OdtError::cancelled())), "cancelled");
  // Here the ZIP error is wrapped in the reader's own error. The mapping has to look through the
  // wrapper, or a cancelled read would come out as a rejection; the last check shows that an
  // ordinary ZIP error keeps its code and message on the same way.
  EXPECT_EQ(describe_failure(reject_of(EpubError::from_zip(ZipGateError::cancelled()))), "cancelled");
  EXPECT_EQ(describe_failure(reject_of(XmindError::from_zip(ZipGateError::cancelled()))), "cancelled");
  EXPECT_EQ(describe_failure(reject_of(XmindError::from_zip(ZipGateError::corrupt("zip: no end record")))),
            "rejected corrupt: zip: no end record");
}

// Every error type that can end a request answers the same three questions.
static_assert(ReportableError<IoError> && ReportableError<ZipGateError> && ReportableError<OleError>);
static_assert(ReportableError<OdtError> && ReportableError<EpubError> && ReportableError<XmindError>);
// Holds at compile time: if XmlError came to satisfy the concept, this file would stop building
// before a test could run.
static_assert(!ReportableError<XmlError>, "a parse error is wrapped by its reader before it reaches the host");

TEST(Dispatch, IoErrorsCarryTheSystemText) {
  TempDir dir;
  const CancelFlag cancel{false};
  // The expected text is taken from strerror() because its wording belongs to the C library. The
  // csv and docx checks cover both ways of opening a file, the text route and the ZIP route.
  const std::string not_found = "rejected io_error: " + std::string(std::strerror(ENOENT));
  EXPECT_EQ(describe(extract_file(dir.path("missing.csv"), "csv", {}, cancel)), not_found);
  EXPECT_EQ(describe(extract_file(dir.path("missing.docx"), "docx", {}, cancel)), not_found);
  // A folder opens for reading but cannot be read.
  const std::string is_dir = "rejected io_error: " + std::string(std::strerror(EISDIR));
  EXPECT_EQ(describe(extract_file(dir.path(""), "log", {}, cancel)), is_dir);
  EXPECT_EQ(describe(extract_file(dir.path(""), "docx", {}, cancel)), is_dir);
}

TEST(Dispatch, SpecialFilesAndNulPathsAreRefusedWithoutWaiting) {
  TempDir dir;
  const CancelFlag cancel{false};
  // This file must exist: a path of "x.csv" plus a NUL and more text would open it if the path
  // were cut at the NUL as a C string. The row below can then tell a real refusal from a plain
  // missing file.
  dir.write("x.csv", "a;b\n");
  // A FIFO without a writer would block open() for good.
  const std::string fifo = dir.path("pipe.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socket_path = dir.path("sock.csv");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison is strict because the terminating NUL needs a byte too; the copy below takes
  // size() + 1 bytes. A temporary folder with a very long path fails here and does not write past
  // the array.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Binding alone creates the socket's entry in the file system, so neither listen() nor a peer is
  // needed.
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string nul = "rejected io_error: The path contains a NUL character, so it names no file.";
  // The devices show why the kind of file is checked and not merely whether it opens: /dev/zero
  // has no end, and /dev/null would pass as an empty text. Strings with a NUL inside are built
  // with an explicit length; 17 counts "/etc/passwd", the NUL and ".docx" as 11 + 1 + 5.
  const struct {
    std::string path;
    std::string ext;
    std::string outcome;
  } cases[] = {
      {fifo, "csv", "rejected io_error: The path names a FIFO (named pipe), not a regular file."},
      {fifo, "docx", "rejected io_error: The path names a FIFO (named pipe), not a regular file."},
      {"/dev/zero", "csv", "rejected io_error: The path names a character device, not a regular file."},
      {"/dev/null", "log", "rejected io_error: The path names a character device, not a regular file."},
      {socket_path, "csv", "rejected io_error: The path names a socket, not a regular file."},
      {dir.path("x.csv") + std::string("\0zzz", 4), "csv", nul},
      {std::string("/etc/passwd\0.docx", 17), "docx", nul},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(extract_file(c.path, c.ext, {}, cancel)), c.outcome) << c.path;
  }
  ::close(listener);
  // The whole-file read of the text route looks at the flag between chunks.
  auto file = File::open_read(dir.path("x.csv"));
  ASSERT_TRUE(file);
  const CancelFlag cancelled{true};
  // The two checks read two levels: the outer result is a success because no I/O error took place,
  // and the optional inside is empty because the flag was set. Cancelling is therefore not
  // reported as a failed read.
  auto read = file.value().read_to_end(cancelled);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read.value().has_value());
}

TEST(Dispatch, CancelledOnEntryAndDuringPasswordSearch) {
  TempDir dir;
  const std::string path = dir.write("locked.docx", encrypted_ole2());
  CancelFlag cancel{true};
  // The second check uses a file that does not exist and still expects "cancelled", so the flag
  // has to be looked at before the file is opened.
  EXPECT_EQ(describe(extract_file(path, "docx", {}, cancel)), "cancelled");
  EXPECT_EQ(describe(extract_file(dir.path("missing.csv"), "csv", {}, cancel)), "cancelled");

  auto file = File::open_read(path);
  ASSERT_TRUE(file);
  // Calls the search directly, since extract_file() with a set flag would return before reaching
  // it. The needle is in the file, so Cancelled also shows that the flag takes precedence over a
  // match.
  EXPECT_EQ(file_contains_needle(file.value(), kEncryptedPackage, cancel), NeedleSearch::Cancelled);
}

TEST(Dispatch, NeedleFoundAcrossChunksAndFromTheStart) {
  TempDir dir;
  const std::string needle = "NEEDLE-0123456789";
  struct Case {
    std::string bytes;
    NeedleSearch expected;
  };
  // The needle is 17 bytes. After 65531 fillers, 5 of them end the first chunk and 12 start the
  // second; after 3 * 65536 - 1 fillers the split is 1 and 16. In the row with a broken needle the
  // head ends 7 bytes into the second chunk and the tail starts 7 bytes into the third, so old
  // buffer contents joined to new ones would look like a match. The last row makes every byte a
  // possible start.
  const Case cases[] = {
      {needle, NeedleSearch::Found},
      {"NEEDLE-012345678", NeedleSearch::NotFound},
      {"", NeedleSearch::NotFound},
      {std::string(65536 - 5, 'x') + needle, NeedleSearch::Found},   // straddles the first boundary
      {std::string(65536, 'x') + needle, NeedleSearch::Found},       // starts the second chunk
      {std::string(3 * 65536 - 1, 'x') + needle, NeedleSearch::Found},
      {std::string(65536 - 5, 'x') + "NEEDLE-01234" + std::string(65536, 'x') + "56789", NeedleSearch::NotFound},
      {std::string(200000, 'N'), NeedleSearch::NotFound},
  };
  const CancelFlag cancel{false};
  int index = 0;
  for (const auto& c : cases) {
    const std::string path = dir.write("n" + std::to_string(index), c.bytes);
    auto file = File::open_read(path);
    ASSERT_TRUE(file);
    // The search starts from the beginning wherever the file position is.
    std::string skip(c.bytes.size() / 2 + 1, '\0');
    // Moves the file position past half of the content; for the row that is just the needle, 9 of
    // its 17 bytes are skipped and a search from there could not find it. Adding 1 keeps the
    // buffer from being empty for the empty file.
    ASSERT_TRUE(file.value().read_some(skip.data(), skip.size()));
    EXPECT_EQ(file_contains_needle(file.value(), needle, cancel), c.expected) << "case " << index;
    ++index;
  }
}

// The search compares many bytes at once; the needle must be found at every
// alignment, up to the last byte of a short file, amid near misses.
TEST(Dispatch, NeedleFoundAtEveryAlignment) {
  TempDir dir;
  const CancelFlag cancel{false};
  std::string near_misses;
  // Ten blocks of 32 bytes, each agreeing with the needle for 30 bytes and then failing. The 320
  // bytes exceed the largest offset of 140, so every prefix cut from them has its full length.
  for (int i = 0; i < 10; ++i) near_misses += kEncryptedPackage.substr(0, 30) + std::string(2, 'x');
  for (size_t offset = 0; offset <= 140; ++offset) {
    const std::string found = near_misses.substr(0, offset) + kEncryptedPackage;
    // The last 32 bytes match the needle except for the final one, where "x" replaces the NUL.
    // With the match placed at the very end of the file, this catches a search that skips the last
    // byte as well as one that reads beyond the end.
    const std::string missed = near_misses.substr(0, offset) + kEncryptedPackage.substr(0, 31) + "x";
    // Both names are written anew for every offset, and the files opened here are closed when the
    // iteration ends. The two searches must stay inside the loop body for that reason.
    auto found_file = File::open_read(dir.write("found", found));
    auto missed_file = File::open_read(dir.write("missed", missed));
    ASSERT_TRUE(found_file && missed_file);
    EXPECT_EQ(file_contains_needle(found_file.value(), kEncryptedPackage, cancel), NeedleSearch::Found) << offset;
    EXPECT_EQ(file_contains_needle(missed_file.value(), kEncryptedPackage, cancel), NeedleSearch::NotFound)
        << offset;
  }
}

TEST(Dispatch, FinalizeCutsInUtf16UnitsWithoutSplittingAPair) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const CancelFlag never{false};
  // EXPECT_TRUE does not leave the lambda, so value_or() supplies an empty ExtractOk when the
  // result is missing. The test then goes on with a recorded failure and does not dereference an
  // empty optional.
  auto finalize = [&](std::string text, const ExtractOptions& options) {
    std::optional<ExtractResult> result = finalize_ok(std::move(text), options, never);
    EXPECT_TRUE(result.has_value());
    return result.value_or(ExtractResult{ExtractOk{}});
  };

  // Returns a copy of the text, not a reference, because the results passed in are mostly
  // temporaries that are gone after the statement.
  auto text_of = [](const ExtractResult& result) { return std::get<ExtractOk>(result).text; };
  ExtractOptions one;
  one.max_body_chars = 1;
  // One unit is allowed and the emoji needs two, so nothing of it is kept and the text is empty;
  // "abc" behind it does not move up into the free unit.
  EXPECT_EQ(text_of(finalize(emoji + "abc", one)), "");
  ExtractOptions three;
  three.max_body_chars = 3;
  // "a" and the first emoji use 1 + 2 = 3 units, which is exactly the limit. The limit counts
  // UTF-16 units and not bytes, of which the kept text has five.
  EXPECT_EQ(text_of(finalize("a" + emoji + emoji, three)), "a" + emoji);
  EXPECT_FALSE(std::get<ExtractOk>(finalize("abc", three)).tokens);

  // 2,000,000 characters: whole without tokens, cut to 1,000,000 units with them.
  const std::string big(2000000, 'a');
  // No limit is set in these options, so the text must come back whole; it is the request for
  // tokens that brings the default cut into play.
  EXPECT_EQ(text_of(finalize(big, ExtractOptions{})), big);
  ExtractOptions tokens;
  tokens.tokenize = true;
  const ExtractResult tokenized = finalize(big, tokens);
  EXPECT_EQ(text_of(tokenized), big.substr(0, 1000000));
  EXPECT_TRUE(std::get<ExtractOk>(tokenized).tokens);
  // The default cut stops before a pair it would split.
  EXPECT_EQ(text_of(finalize(std::string(999999, 'a') + emoji + "b", tokens)), std::string(999999, 'a'));
  // Tokens look at the flag between pieces.
  const CancelFlag cancelled{true};
  // The same text and options as above gave a result with a clear flag, so the empty optional here
  // comes from the flag alone.
  EXPECT_FALSE(finalize_ok(big, tokens, cancelled).has_value());
}


// --- Through the program ---------------------------------------------------
// Every format end to end, as the host sends its requests: one table of
// requests (format, file, options) and the answers they must get, served by
// one tessel-extractd. The readers' own tests hold the reading rules; these
// rows show that each route, its options and its refusals reach the answer.

namespace {

using nlohmann::json;

// What an answer's "result" must be.
struct Expected {
  // With `partial` false this must equal the result exactly, so an unexpected extra key, such as
  // tokens that were not asked for, is a fault too.
  json keys;             // the whole result, or with `partial` the keys it must hold with these values
  bool partial = false;
  // Left empty, no text is searched and the phrases are ignored. It is a pointer such as "/text",
  // with its leading slash, not a bare key.
  std::string field{};   // a JSON pointer to a text of the result ...
  std::vector<std::string> phrases{};  // ... that holds these phrases in this order,
  bool opens = false;                // ... the first one at its start
};

Expected ok(std::string text) { return {.keys = {{"status", "ok"}, {"text", std::move(text)}}}; }
Expected ok(std::string text, json tokens) {
  return {.keys = {{"status", "ok"}, {"text", std::move(text)}, {"tokens", std::move(tokens)}}};
}
// For long corpus documents: the status must be "ok" and the phrases must appear in this order,
// while whatever stands between them is left open.
Expected ok_holding(std::vector<std::string> phrases) {
  return {.keys = {{"status", "ok"}}, .partial = true, .field = "/text", .phrases = std::move(phrases)};
}
Expected ok_opening(std::string start) {
  return {.keys = {{"status", "ok"}}, .partial = true, .field = "/text", .phrases = {std::move(start)}, .opens = true};
}
Expected rejected(std::string code, std::string message) {
  return {.keys = {{"status", "rejected"}, {"rejectCode", std::move(code)}, {"message", std::move(message)}}};
}
// Only the code: the message is the reader's own tests' business.
Expected rejected_as(std::string code) {
  return {.keys = {{"status", "rejected"}, {"rejectCode", std::move(code)}}, .partial = true};
}
Expected fallback(std::string reason) {
  return {.keys = {{"status", "fallback"}, {"fallbackReason", std::move(reason)}}};
}
// The image type and the entry it came from are compared in full, but of the encoded data just the
// opening is. This ties the answer to the right kind of image without placing a whole picture in
// the table.
Expected thumbnail(std::string mime, std::string entry, std::string data_start) {
  return {.keys = {{"status", "ok"}, {"mime", std::move(mime)}, {"entry", std::move(entry)}},
          .partial = true,
          .field = "/dataBase64",
          .phrases = {std::move(data_start)},
          .opens = true};
}

// What `result` gets wrong against `expected`, one line each.
std::vector<std::string> answer_faults(const json& result, const Expected& expected) {
  std::vector<std::string> faults;
  // A complete comparison reports both values in one fault. Partial expectations are checked key
  // by key below, so every wrong key gets its own line.
  if (!expected.partial && result != expected.keys) {
    faults.push_back("result " + result.dump() + ", expected " + expected.keys.dump());
  }
  if (expected.partial) {
    for (const auto& [key, value] : expected.keys.items()) {
      const auto found = result.find(key);
      if (found == result.end() || *found != value) {
        faults.push_back(key + " is " + (found == result.end() ? "missing" : found->dump()) + ", expected " +
                         value.dump() + " (result " + result.dump().substr(0, 400) + ")");
      }
    }
  }
  if (expected.field.empty()) return faults;
  const json::json_pointer pointer(expected.field);
  // Tested before the value is taken, since at() and get_ref() throw when the field is missing or
  // not a string. An answer of the wrong shape then gives a readable fault and the remaining rows
  // are still checked.
  if (!result.contains(pointer) || !result.at(pointer).is_string()) {
    faults.push_back(expected.field + " is not a text");
    return faults;
  }
  const std::string& text = result.at(pointer).get_ref<const std::string&>();
  size_t from = 0;
  for (size_t i = 0; i < expected.phrases.size(); ++i) {
    const std::string& phrase = expected.phrases[i];
    // Every search starts where the previous phrase ended, so phrases must come in order and
    // cannot overlap. With the phrases "a" and "b", the text "b a" fails: after "a" is found at
    // offset 2, no "b" follows.
    const size_t at = text.find(phrase, from);
    if (at == std::string::npos || (expected.opens && i == 0 && at != 0)) {
      faults.push_back(expected.field + " lacks «" + phrase + "»" + (i > 0 ? " after «" + expected.phrases[i - 1] + "»" : "") +
                       (expected.opens && i == 0 ? " at its start" : "") + ":\n" + text.substr(0, 2000));
      // Stops at the first missing phrase, because there is no position from which the ones after
      // it could be searched.
      break;
    }
    from = at + phrase.size();
  }
  return faults;
}

// One request and its answer. The id must be unique within the table, since answers are looked up
// by it and two rows with the same id would be held to one answer.
struct ProgramCase {
  std::string id;  // the request's id, which a failure names
  std::string command;
  std::string path;
  std::string ext;
  json options;  // further request keys
  Expected expected;
};

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  test::ZipWriter writer;
  for (const auto& [name, content] : entries) writer.add(name, content);
  return writer.finish();
}

// A Word 97 file cut before its mini stream, where both its streams lie:
// they read as empty.
std::string doc_without_mini_stream() {
  test::OleWriter writer;
  // Streams shorter than 4096 bytes live in the mini stream of an OLE2 file, and both of these do.
  // The cut keeps their directory entries but loses their data, so the reader finds WordDocument
  // and gets 0 bytes, which is the size the table expects in the message.
  writer.add_stream("/WordDocument", std::string(1536, '\0'));
  writer.add_stream("/1Table", std::string(64, '\0'));
  return writer.finish().substr(0, 2048);
}

std::string docx_of(std::string_view body) {
  // The body goes in as raw WordprocessingML. It may use the w: prefix, which the root element
  // binds, and must be well-formed by itself.
  return zip_of({{"word/document.xml",
                  "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
                      std::string(body) + "</w:body></w:document>"}});
}

// A one-chapter book.
std::string small_epub() {
  // The parts form a chain: container.xml names the package file, whose spine refers to item c1,
  // whose href leads to the chapter. The href "text/one.xhtml" is relative to the package file's
  // folder, so the entry is stored as OEBPS/text/one.xhtml. Renaming one part means changing the
  // reference to it as well.
  return zip_of({
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
       "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
       "</rootfiles></container>"},
      {"OEBPS/content.opf",
       "<?xml version=\"1.0\"?><opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
       "<opf:manifest><opf:item id=\"c1\" href=\"text/one.xhtml\" media-type=\"application/xhtml+xml\"/>"
       "</opf:manifest><opf:spine><opf:itemref idref=\"c1\"/></opf:spine></opf:package>"},
      {"OEBPS/text/one.xhtml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Head"
       "</title></head><body><h1>One</h1><p>First chapter.</p></body></html>"},
  });
}

// An entry that inflates past its declared size: the ZIP reader refuses it.
std::string epub_with_lying_entry() {
  test::ZipWriter writer;
  test::ZipEntryOptions lie;
  // The entry really holds 1033 bytes: 1000 letters and 33 bytes of tags. There is also no
  // container.xml, yet the table expects the size refusal, so the lie must be noticed before a
  // missing container is reported.
  lie.uncompressed_size = 10;
  writer.add("OEBPS/text/one.xhtml", "<html><body><p>" + std::string(1000, 'a') + "</p></body></html>", lie);
  return writer.finish();
}

// A spreadsheet package under a text document's name.
std::string ods_package() {
  test::ZipWriter writer;
  // The body below holds readable text under office:text, so the media type is what has to cause
  // the refusal. If it named a text document, the content would give the reader no such reason.
  writer.add_stored("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
  writer.add("content.xml",
             "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
             "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>"
             "<text:p>Hello</text:p></office:text></office:body></office:document-content>");
  return writer.finish();
}

// A slide holding an element of a namespace a request may ask to withhold.
std::string pptx_with_secret() {
  // Used by two rows: read plainly it gives "classified", and with the namespace urn:acme:secret
  // named in the request it gives a fallback. The marked element is empty and adds no text, so its
  // mere presence decides.
  return zip_of({{"ppt/slides/slide1.xml",
                  "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                  "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>"
                  "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/>"
                  "<p:txBody><a:bodyPr/><a:p><a:r><a:t>classified</a:t></a:r></a:p></p:txBody></p:sp>"
                  "<s:x xmlns:s=\"urn:acme:secret\"/></p:spTree></p:cSld></p:sld>"}});
}

std::string xmind_map() {
  // The lists of topics are wrapped in json::array() on purpose. In a plain braced list the
  // library reads pairs that begin with a string as the members of an object, so without it a list
  // could turn into an object.
  const json map = json::array({{{"title", "Plan"},
                                 {"rootTopic",
                                  {{"id", "r"},
                                   {"title", "Goal"},
                                   {"children", {{"attached", json::array({{{"id", "a"}, {"title", "A"}}})}}}}}}});
  return zip_of({{"content.json", map.dump()}});
}

}  // namespace

TEST(DispatchProgram, EveryFormatAnswersThroughOneSidecar) {
  TempDir dir;
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The emoji is in the first data row so that a limit of 11 units falls in the middle of its
  // pair.
  const std::string csv = dir.write("faces.csv", "id,face\n1," + emoji + "\n2,smile\n");
  const std::string py = dir.write("tool.py", "print('caf\xC3\xA9')\n");
  const std::string doc_cut = dir.write("cut.doc", doc_without_mini_stream());
  const std::string docx_as_doc = dir.write(
      "zip.doc", docx_of("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Packaged</w:t></w:r></w:p>"
                         "<w:p><w:r><w:t>as a .doc file</w:t></w:r></w:p>"));
  const std::string docx_no_main = dir.write("no_main.docx", zip_of({{"word/other.xml", "<w:document/>"}}));
  const std::string epub_book = dir.write("book.epub", small_epub());
  const std::string epub_lying = dir.write("lying.epub", epub_with_lying_entry());
  // Begins with the ZIP signature so that the file passes the magic byte check and reaches the
  // EPUB reader, whose own wording for a damaged file is what the row looks for.
  const std::string epub_damaged = dir.write("damaged.epub", "PK\3\4 not really a zip");
  const std::string odt_spreadsheet = dir.write("sheet.odt", ods_package());
  const std::string pptx_secret = dir.write("secret.pptx", pptx_with_secret());
  const std::string xlsx_no_workbook = dir.write("no_book.xlsx", zip_of({{"xl/styles.xml", "<styleSheet/>"}}));
  const std::string xmind_plan = dir.write("plan.xmind", xmind_map());
  const auto corpus = [](const char* relative) { return test::corpus_path(relative); };
  const std::string extract = "extract_file";
  const json none = json::object();

  // Two limits differ in effect. maxBodyChars cuts the finished text: in "# Plan\n\n- Goal" a
  // limit of 12 ends after "Go". maxChars is a reading budget that lets docx and xlsx finish the
  // line that crosses it: the heading has 41 characters, the break 2 and the table row 26, so a
  // budget of 60 gives 69. Extensions are written in mixed case in several rows to show that
  // requests are normalized as well.
  const ProgramCase cases[] = {
      // The text route: the body is cut in UTF-16 units, never inside a
      // surrogate pair ("id,face\n1," is 10 units; the emoji would take units
      // 11 and 12), and the tokens come from the cut text.
      {"csv/cut", extract, csv, "csv", {{"tokenize", true}, {"maxBodyChars", 11}},
       ok("id,face\n1,", {{"bi", "id face 1"}, {"uni", "id face 1"}})},
      {"py/whole", extract, py, " .PY", {{"tokenize", false}}, ok("print('caf\xC3\xA9')\n")},

      {"doc/plain", extract, corpus("doc/47950_normal.doc"), "doc", none, ok("This is a sample Word document")},
      {"doc/cut", extract, corpus("doc/Bug34898.doc"), "doc", {{"maxChars", 3}}, ok("ディレ")},
      {"doc/locked", extract, corpus("encrypted/PasswordProtected.doc"), "doc", none,
       rejected("password_protected", "Password-protected .doc: open it in its editor with the password, or remove "
                                      "the password and attach it again")},
      {"doc/word95", extract, corpus("doc/Word95.doc"), "doc", none,
       rejected("corrupt", "unsupported legacy .doc format: Word 6.0/95 document (nFib 0x0065) is older than Word 97")},
      {"doc/no_mini_stream", extract, doc_cut, "doc", none,
       rejected("corrupt", "corrupt .doc: WordDocument stream (0 bytes) is shorter than 32-byte FibBase")},
      {"doc/drm", extract, corpus("encrypted/testWORD_protected_drm.doc"), "doc", none,
       rejected_as("password_protected")},

      // The budget stops after the line that reaches 60 units.
      {"docx/cut", extract, corpus("docx/tables.docx"), "docx", {{"maxChars", 60}},
       ok("## A table, with and without a header row\n\nName | Game | Fame | Blame")},
      {"docx/as_doc", extract, docx_as_doc, "doc", none, ok("# Packaged\nas a .doc file")},
      {"docx/no_main", extract, docx_no_main, "docx", none, rejected("corrupt", "docx: main document part not found")},

      {"epub/corpus", extract, corpus("epub/wasteland.epub"), ".EPUB", none,
       ok_holding({"April is the cruellest month"})},
      {"epub/cut", extract, epub_book, ".EPUB", {{"maxBodyChars", 5}}, ok("# One")},
      {"epub/lying", extract, epub_lying, ".EPUB", none,
       rejected("zip_rejected", "Cannot read EPUB: the file is too large to unpack safely (zip rejected: part "
                                "OEBPS/text/one.xhtml declares 10 uncompressed bytes but inflates past that)")},
      {"epub/damaged", extract, epub_damaged, ".EPUB", none,
       rejected("corrupt", "Cannot read EPUB: the file is damaged (zip: end of central directory not found)")},
      {"epub/drm", extract, corpus("encrypted/epub20_minimal_encryption.epub"), ".EPUB", none,
       rejected_as("password_protected")},

      {"odt/footnote", extract, corpus("odt/footnote.odt"), "ODT", none,
       ok("Some text1 with a footnote.\n\n1 Footnote text")},
      {"odt/cut", extract, corpus("odt/footnote.odt"), "ODT", {{"maxBodyChars", 9}}, ok("Some text")},
      {"odt/locked", extract, corpus("encrypted/testODTEncrypted.odt"), "ODT", none,
       rejected("password_protected", "Password-protected ODT: remove the password and attach it again")},
      {"odt/spreadsheet", extract, odt_spreadsheet, "ODT", none,
       rejected("content_mismatch", "Content mismatch: .odt file is not an OpenDocument text document (media type "
                                    "application/vnd.oasis.opendocument.spreadsheet)")},
      {"odt/not_zip", extract, corpus("malformed/testODTnotaZipFile.odt"), "ODT", none,
       rejected_as("content_mismatch")},

      {"ppt/deck", extract, corpus("ppt/with_textbox.ppt"), "ppt", none,
       ok("## Slide 1\nHello, World!!!\nI am just a poor boy\nThis is Times New Roman\nPlain Text")},
      {"ppt/cut", extract, corpus("ppt/basic_test_ppt_file.ppt"), "ppt", {{"maxChars", 10}}, ok("## Slide 1")},
      {"ppt/locked", extract, corpus("encrypted/Password_Protected-hello.ppt"), "ppt", none,
       rejected("password_protected", "Password-protected .ppt: open it in its editor with the password, or remove "
                                      "the password and attach it again")},
      {"ppt/powerpoint95", extract, corpus("ppt/PPT95.ppt"), "ppt", none,
       rejected("corrupt", "unsupported legacy .ppt format: PowerPoint 95 presentation is older than PowerPoint 97")},

      // Slides, their comments with replies, then the next slide's notes.
      {"pptx/corpus", extract, corpus("pptx/testPPT_various2.pptx"), "pptx", none,
       ok_holding({"## Slide 1\nThis is some content",
                   "- Timothy Allison (2016-12-15T13:15:27.323): This is a reply to the initial comment",
                   "## Slide 2\nSlide2Header", "### Notes\nNotesForSlide2", "## Slide 3\nSlide3Header"})},
      {"pptx/plain", extract, pptx_secret, "pptx", none, ok("## Slide 1\nclassified")},
      {"pptx/withheld", extract, pptx_secret, "pptx", {{"redactNamespaces", {"urn:acme:secret"}}},
       fallback("redaction_present")},

      {"xlsx/dates", extract, corpus("xlsx/date_1904.xlsx"), "xlsx", none,
       ok("# Sheet1\n2021-01-01 | 15\n2021-01-02 | 16\n255:10:10 | 17")},
      // The budget stops after the first row; later sheets are not read.
      {"xlsm/cut", extract, corpus("xlsx/SimpleMacro.xlsm"), "xlsm", {{"maxChars", 10}},
       ok("# Sheet1\nThis is a macro workbook")},
      {"xlsx/no_workbook", extract, xlsx_no_workbook, "xlsx", none,
       rejected("corrupt", "Invalid xlsx: missing xl/workbook.xml")},

      {"xmind/cut", extract, xmind_plan, "XMind", {{"maxBodyChars", 12}}, ok("# Plan\n\n- Go")},
      {"xmind/corpus", extract, corpus("xmind/xmind_zen.xmind"), "xmind", none,
       ok_opening("# Map 1\n\n- Central Topic\n  - topic 1\n")},
      {"xmind/legacy", extract, corpus("xmind/xmind_pro.xmind"), "xmind", none,
       rejected("corrupt", "Cannot read mind map (legacy-format): the file has content.xml but no content.json")},

      {"thumbnail/docx", "extract_thumbnail", corpus("thumbnails/heading123.docx"), "docx", none,
       thumbnail("image/jpeg", "docProps/thumbnail.jpeg", "/9j/")},
      {"thumbnail/odt", "extract_thumbnail", corpus("thumbnails/testODTEmbedded.odt"), "odt", none,
       thumbnail("image/png", "Thumbnails/thumbnail.png", "iVBORw0KGgo")},
  };

  auto child = test::Subprocess::start_extractd();
  ASSERT_TRUE(child.running());
  for (const ProgramCase& c : cases) {
    // Works on a copy, so the row's options stay as they are. Path and extension are set last and
    // would replace options with the same keys.
    json fields = c.options;
    fields["path"] = c.path;
    fields["ext"] = c.ext;
    ASSERT_TRUE(child.write_line(test::request_line(c.id, c.command, fields))) << c.id;
  }
  // All requests are written before an answer is read, and the answers are then found by id. The
  // order in which the program finishes them therefore does not matter.
  const auto answers = test::read_answers(child, std::size(cases));
  for (const ProgramCase& c : cases) {
    const auto found = answers.find(c.id);
    if (found == answers.end()) {
      ADD_FAILURE() << c.id << ": no answer";
      // A missing answer is recorded and the loop moves on, so one lost request does not hide the
      // outcome of the others.
      continue;
    }
    const json& answer = found->second;
    // This "ok" says that the request itself was handled, and it is expected to be true for
    // rejected and fallback files too. How the file fared is in the "status" inside "result". An
    // absent key gives a null value here, which fails the comparison and does not throw.
    EXPECT_EQ(answer.value("ok", json()), true) << c.id << ": " << answer.dump();
    for (const std::string& fault : answer_faults(answer.value("result", json()), c.expected)) {
      ADD_FAILURE() << c.id << ": " << fault;
    }
  }
  // Closing the input tells the program that no more requests will come. It must come before the
  // wait, and the exit code 0 shows that the refused and damaged files in the table did not bring
  // the process down.
  child.close_stdin();
  EXPECT_EQ(child.wait_exit(), 0);
}
