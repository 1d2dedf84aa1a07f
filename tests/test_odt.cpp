/*
 * Drives ODT text extraction from three sides: small zip packages built in memory and passed
 * through extract_odt, bare content XML handed straight to odt_content_text, and helpers such as
 * manifest_info and PrefixMap called on their own. The builders at the top nest: file_entry feeds
 * manifest, content wraps a body, and Package joins the parts that extract zips, opens and turns
 * into one comparable string. Later tests push the walk with deep nesting, text budgets,
 * cancellation and a memory ceiling. The last two run documents from the corpus through the
 * verifying zip opener before extraction.
 */
#include <gtest/gtest.h>

#include <map>

#include "extract/odt/content_walk.hpp"
#include "extract/odt/odt.hpp"
#include "extract/odt/prefix_map.hpp"
#include "support/alloc_counter.hpp"
#include "support/manifest.hpp"
#include "support/paths.hpp"
#include "support/repeated.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"

using namespace tessel;
using namespace tessel::test;
using namespace tessel::odt;

namespace {

// Serves as both the mimetype entry and the media type of the manifest's root entry, so a test can
// spoil one source of the type and leave the other right.
constexpr std::string_view kTextType = "application/vnd.oasis.opendocument.text";
// These sit on the root element because the walk takes prefixes from the root alone. They are the
// canonical spellings, so documents made with them need no renaming.
constexpr std::string_view kNamespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\"";

// The body is pasted in as it stands, neither escaped nor balanced. Tests rely on this to leave
// thousands of elements open, in which case the closing tags added here no longer match and the
// walk has to finish the open containers itself.
std::string content(std::string_view body, std::string_view namespaces = kNamespaces) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content " + std::string(namespaces) +
         "><office:automatic-styles/><office:body><office:text>" + std::string(body) +
         "</office:text></office:body></office:document-content>";
}

// Entries go in raw, so a test can put malformed XML between them or place an element outside a
// file entry.
std::string manifest(std::string_view entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
         "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">" +
         std::string(entries) + "</manifest:manifest>";
}

std::string file_entry(std::string_view path, std::string_view type, std::string_view inner = "") {
  const std::string head = "<manifest:file-entry manifest:full-path=\"" + std::string(path) +
                           "\" manifest:media-type=\"" + std::string(type) + "\"";
  // The form matters: a self-closed entry never counts as open, so encryption data written after
  // it belongs to no entry. Only a non-empty inner text gives an entry that can hold encryption
  // data.
  if (inner.empty()) return head + "/>";
  return head + ">" + std::string(inner) + "</manifest:file-entry>";
}

constexpr std::string_view kEncryptionData =
    "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" manifest:checksum=\"x\">"
    "<manifest:algorithm manifest:algorithm-name=\"Blowfish CFB\"/></manifest:encryption-data>";

// The defaults form a complete document that extracts to "Hello". A test changes one member to see
// its effect alone, and std::nullopt leaves that part out of the zip altogether, which differs
// from an empty part.
struct Package {
  std::optional<std::string> mimetype = std::string(kTextType);
  std::optional<std::string> manifest_xml = manifest(file_entry("/", kTextType));
  std::optional<std::string> content_xml = content("<text:p>Hello</text:p>");
};

// The text, or "{reject code number} {message}" for an error.
std::string extract(const Package& package) {
  ZipWriter writer;
  // OpenDocument wants the mimetype entry first and uncompressed, so it is stored and written
  // before the other parts.
  if (package.mimetype) writer.add_stored("mimetype", *package.mimetype);
  if (package.manifest_xml) writer.add("META-INF/manifest.xml", *package.manifest_xml);
  if (package.content_xml) writer.add("content.xml", *package.content_xml);
  auto archive = open_zip(writer.finish());
  // This text carries no leading code number, so a package that fails to open cannot be mistaken
  // for a rejection by extract_odt.
  if (!archive) return "open failed: " + archive.error().message();
  auto text = extract_odt(archive.value(), {}, CancelFlag(false));
  if (!text) return std::to_string(static_cast<int>(text.error().reject_code())) + " " + text.error().message();
  return text.value();
}

// Ends in a space to match the head of the error strings that extract builds, so an expected value
// is this followed by the message.
std::string code(RejectCode c) { return std::to_string(static_cast<int>(c)) + " "; }

// A failure comes back as ordinary text starting with "error: ", so table-driven cases can compare
// every outcome with one EXPECT_EQ and still show the reason.
std::string body_text(std::string_view body) {
  auto text = odt_content_text(content(body));
  return text ? text.value() : "error: " + text.error().message();
}

// One row of a table-driven test; what is printed when the row fails, since the loop gives no
// other hint of which row it was.
struct Case {
  const char* what;
  std::string body;
  std::string expected;
};

}  // namespace

// Fixes the order of refusal: media type first, then encryption, then the content part. The same
// Package is changed step by step, so each expectation depends on the assignments above it.
TEST(Odt, PackageChecksInTheirOrder) {
  // Left open at the end: each expectation adds the media type found, or "missing", and the
  // closing bracket.
  const std::string mismatch = code(RejectCode::ContentMismatch) +
                               "Content mismatch: .odt file is not an OpenDocument text document (media type ";
  const std::string password = code(RejectCode::PasswordProtected) + "Password-protected ODT: remove the password and attach it again";
  const std::string encrypted_manifest =
      manifest(file_entry("/", kTextType) + file_entry("content.xml", "text/xml", kEncryptionData));

  Package p;
  EXPECT_EQ(extract(p), "Hello");
  // From here on the manifest still names the right type, yet a wrong mimetype entry is refused
  // two lines below. The manifest is consulted only when the mimetype entry is absent.
  p.mimetype = std::string(kTextType) + "\n";
  EXPECT_EQ(extract(p), "Hello") << "white space around the mimetype is trimmed";
  p.mimetype = "application/vnd.oasis.opendocument.spreadsheet";
  EXPECT_EQ(extract(p), mismatch + "application/vnd.oasis.opendocument.spreadsheet)");
  p.mimetype = std::nullopt;
  EXPECT_EQ(extract(p), "Hello") << "the manifest's root entry names the type";
  // With no mimetype entry and no entry for "/" there is nothing left to name the type. The same
  // message follows when the manifest itself is absent.
  p.manifest_xml = manifest(file_entry("content.xml", "text/xml"));
  EXPECT_EQ(extract(p), mismatch + "missing)");
  p.manifest_xml = std::nullopt;
  EXPECT_EQ(extract(p), mismatch + "missing)");
  // The manifest is still absent here, so the verdict rests on the mimetype entry alone. One extra
  // character is enough to refuse it, although white space at the ends is forgiven.
  p.mimetype = std::string(kTextType) + "x";
  EXPECT_EQ(extract(p), mismatch + std::string(kTextType) + "x)") << "compared exactly";

  // Three faults are piled up one after another. Encryption hides the missing content part, and
  // the wrong media type then hides the encryption, which shows the order of the checks.
  Package locked;
  locked.manifest_xml = encrypted_manifest;
  EXPECT_EQ(extract(locked), password);
  locked.content_xml = std::nullopt;
  EXPECT_EQ(extract(locked), password) << "refused before content is looked for";
  locked.mimetype = "application/vnd.oasis.opendocument.spreadsheet";
  EXPECT_EQ(extract(locked), mismatch + "application/vnd.oasis.opendocument.spreadsheet)")
      << "a wrong media type is reported before encryption";

  Package outside;
  // The root entry is self-closed, so the encryption data that follows is a child of the manifest
  // element and not of an entry.
  outside.manifest_xml = manifest(file_entry("/", kTextType) + std::string(kEncryptionData));
  EXPECT_EQ(extract(outside), "Hello") << "encryption data outside a file entry counts for nothing";

  Package no_content;
  no_content.content_xml = std::nullopt;
  EXPECT_EQ(extract(no_content), code(RejectCode::Corrupt) + "odt: content.xml is missing");
  // A part that is present but lacks office:text gets its own message, though it shares the
  // Corrupt code with a missing part.
  no_content.content_xml = "<office:document-content><office:body/></office:document-content>";
  EXPECT_EQ(extract(no_content), code(RejectCode::Corrupt) + "odt: content.xml has no office:text");
}

// The conversion must not reword anything: the user sees the zip layer's message unchanged. A
// cancelled request and a real read failure both map to IoError, so is_cancelled is what tells
// them apart.
TEST(Odt, ZipErrorsKeepTheirMessageAndCode) {
  struct ZipCase {
    ZipGateError error;
    RejectCode code;
  };
  const ZipCase cases[] = {
      {ZipGateError::rejected("zip rejected: x"), RejectCode::ZipRejected},
      {ZipGateError::corrupt("zip: y"), RejectCode::Corrupt},
      {ZipGateError::io(IoError{5, "Input/output error"}), RejectCode::IoError},
      {ZipGateError::cancelled(), RejectCode::IoError},
  };
  for (const ZipCase& c : cases) {
    const OdtError error = OdtError::from_zip(c.error);
    EXPECT_EQ(error.message(), c.error.message());
    EXPECT_EQ(error.reject_code(), c.code) << c.error.message();
    EXPECT_EQ(error.is_cancelled(), c.error.is_cancelled());
  }
}

TEST(Odt, ManifestInfo) {
  // Covers several rules at once: a prefix other than the usual one, two entries for "/", a media
  // type padded with blanks, and an encrypted entry with no media type. An empty encryption-data
  // element is enough to mark the package as encrypted.
  const std::string rebound =
      "<m:manifest xmlns:m=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<m:file-entry m:full-path=\"/\" m:media-type=\" application/x-first \"/>"
      "<m:file-entry m:full-path=\"/\" m:media-type=\"application/x-second\"/>"
      "<m:file-entry m:full-path=\"content.xml\"><m:encryption-data/></m:file-entry></m:manifest>";
  const ManifestInfo info = manifest_info(rebound);
  EXPECT_EQ(info.root_media_type, "application/x-first") << "the first root entry stands, trimmed";
  EXPECT_TRUE(info.encrypted) << "prefixes bound to the manifest namespace are understood";

  // No manifest at all reads as not encrypted and without a root type, so the caller can pass the
  // optional part on unchecked.
  EXPECT_FALSE(manifest_is_encrypted(std::nullopt));
  EXPECT_EQ(manifest_info(std::nullopt).root_media_type, std::nullopt);
  // Unprefixed attribute names count too; a later attribute of a role wins.
  EXPECT_EQ(manifest_info(manifest("<manifest:file-entry full-path=\"x\" manifest:full-path=\"/\" media-type=\"a/b\"/>"))
                .root_media_type,
            "a/b");
  // A parse error keeps what was read before it.
  const ManifestInfo cut =
      manifest_info(manifest(file_entry("/", kTextType) + "a & b" + file_entry("c", "d", kEncryptionData)));
  // The bare ampersand in "a & b" breaks the XML. The root entry before it is kept, while the
  // entry after it is never reached, so its encryption data does not set the flag.
  EXPECT_EQ(cut.root_media_type, kTextType);
  EXPECT_FALSE(cut.encrypted);
  // An empty file entry does not open one.
  EXPECT_FALSE(manifest_is_encrypted(manifest(file_entry("a", "b") + std::string(kEncryptionData))));
}

TEST(Odt, PrefixMapFromTheRoot) {
  // Mixes two prefixes for one namespace, a namespace outside OpenDocument, an unknown one, a
  // default declaration, and a plain attribute whose value merely looks like a namespace.
  const XmlAttrList attrs = {
      {"xmlns:t", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
      {"xmlns:text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"},
      {"xmlns:fo", "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"},
      {"xmlns:l", "http://www.w3.org/1999/xlink"},
      {"xmlns:u", "urn:example:unknown"},
      {"xmlns", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
      {"tab", "urn:oasis:names:tc:opendocument:xmlns:table:1.0"},
  };
  const PrefixMap map = PrefixMap::from_root_attrs(attrs);
  // A name is rewritten only when its prefix is bound to a known namespace under another spelling:
  // "t:p" becomes "text:p", while "u:p" stays because its namespace is unknown.
  EXPECT_EQ(map.canonical("t:p"), "text:p");
  EXPECT_EQ(map.canonical("l:href"), "xlink:href");
  EXPECT_EQ(map.canonical("text:p"), "text:p");
  EXPECT_EQ(map.canonical("fo:x"), "fo:x");
  EXPECT_EQ(map.canonical("u:p"), "u:p");
  // Without a colon there is no prefix to replace, even though "t" is itself a declared prefix.
  EXPECT_EQ(map.canonical("t"), "t");
  // Only the part before the first colon is the prefix; the rest is carried over untouched.
  EXPECT_EQ(map.canonical("t:a:b"), "text:a:b");
  // A prefix already in its canonical spelling adds no mapping, so a document with the usual
  // prefixes ends up with an empty map.
  EXPECT_TRUE(PrefixMap::from_root_attrs({{"xmlns:text", "urn:oasis:names:tc:opendocument:xmlns:text:1.0"}}).empty());
}

TEST(Odt, ParagraphText) {
  // Typed blanks collapse, but spaces from text:s do not merge with them: a count of 3 and then
  // one typed blank give four spaces. A missing, zero or unreadable count gives one space each,
  // hence "a b c d". The entity &nbsp; is not declared in XML and stays as written. Text-box
  // paragraphs wait until the paragraph around them is complete, so "before", the box and " after"
  // give "before after" and then "boxed" on the next line.
  const std::vector<Case> cases = {
      {"blanks collapse, leading and trailing vanish", "<text:p>  a \t\n b   </text:p>", "a b"},
      {"text:s with a count, then a blank", "<text:p>a<text:s text:c=\"3\"/> b</text:p>", "a    b"},
      {"text:s counts: none, 0, too many, not a number",
       "<text:p>a<text:s/>b<text:s text:c=\"0\"/>c<text:s text:c=\"x1\"/>d</text:p>", "a b c d"},
      {"text:tab and text:line-break stay raw", "<text:p>a<text:tab/>b<text:line-break/>c<text:tab/></text:p>",
       "a\tb\nc\t"},
      {"a started text:s skips its content", "<text:p>a<text:s text:c=\"2\">ignored</text:s>b</text:p>", "a  b"},
      {"spans flow into the paragraph", "<text:p>a <text:span>b</text:span><text:a>c</text:a></text:p>", "a bc"},
      {"headings and list items are plain lines",
       "<text:h text:outline-level=\"1\">Title</text:h><text:list><text:list-item><text:p>item</text:p>"
       "</text:list-item></text:list>",
       "Title\nitem"},
      {"empty paragraphs give empty lines", "<text:p/><text:p></text:p><text:p>x</text:p>", "\n\nx"},
      {"references", "<text:p>&lt;&amp;&#x41;&#66;&nbsp;</text:p>", "<&AB&nbsp;"},
      {"invalid UTF-8 is repaired", "<text:p>a\xFF" "b</text:p>", "a\xEF\xBF\xBD" "b"},
      {"a text box paragraph follows its paragraph",
       "<text:p>before<draw:frame><draw:text-box><text:p>boxed</text:p></draw:text-box></draw:frame> after</text:p>",
       "before after\nboxed"},
      {"a paragraph holding only a text box gives no empty line",
       "<text:p><draw:frame><draw:text-box><text:p>boxed</text:p></draw:text-box></draw:frame></text:p>", "boxed"},
      {"text outside paragraphs is dropped", "loose<text:section>more<text:p>kept</text:p></text:section>", "kept"},
  };
  for (const Case& c : cases) EXPECT_EQ(body_text(c.body), c.expected) << c.what;
}

TEST(Odt, TablesAndNotes) {
  // Tabs separate cells and newlines separate rows, so an empty cell still leaves its tab: "c"
  // beside an empty cell reads "c\t". A covered cell leaves none. Since a tab means a new cell,
  // tabs and line ends inside a cell turn into spaces, and a nested row "1\t2" is flattened to "1
  // 2" before the outer tab and "3" follow. Notes are gathered during the walk and written after
  // the body behind one blank line, each headed by its trimmed citation if it has one.
  const std::vector<Case> cases = {
      {"rows and an empty cell",
       "<table:table><table:table-row><table:table-cell><text:p>a</text:p></table:table-cell>"
       "<table:table-cell><text:p>b</text:p></table:table-cell></table:table-row>"
       "<table:table-row><table:table-cell><text:p>c</text:p></table:table-cell><table:table-cell/></table:table-row>"
       "</table:table>",
       "a\tb\nc\t"},
      {"covered cells give nothing, several paragraphs join with a space",
       "<table:table><table:table-row><table:table-cell><text:p>x</text:p><text:p/><text:p>y</text:p></table:table-cell>"
       "<table:covered-table-cell><text:p>hidden</text:p></table:covered-table-cell>"
       "<table:table-cell><text:p>z<text:tab/>w</text:p></table:table-cell></table:table-row></table:table>",
       "x y\tz w"},
      {"blank rows and empty tables vanish",
       "<text:p>a</text:p><table:table><table:table-row><table:table-cell/></table:table-row></table:table>"
       "<table:table/><text:p>b</text:p>",
       "a\nb"},
      {"a nested table is a block of its cell",
       "<table:table><table:table-row><table:table-cell><table:table><table:table-row>"
       "<table:table-cell><text:p>1</text:p></table:table-cell><table:table-cell><text:p>2</text:p></table:table-cell>"
       "</table:table-row></table:table></table:table-cell><table:table-cell><text:p>3</text:p></table:table-cell>"
       "</table:table-row></table:table>",
       "1 2\t3"},
      {"a footnote: citation in the text, note after the body",
       "<text:p>Text<text:note text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
       "<text:note-body><text:p>Note.</text:p></text:note-body></text:note></text:p><text:p>next</text:p>",
       "Text1\nnext\n\n1 Note."},
      {"citations are decoded and trimmed; a note without one stands alone",
       "<text:p>a<text:note><text:note-citation> &amp;amp;<text:span>x</text:span> </text:note-citation>"
       "<text:note-body><text:p>one</text:p><text:p> </text:p><text:p>two</text:p></text:note-body></text:note>"
       "b<text:note><text:note-body><text:p>bare</text:p></text:note-body></text:note></text:p>",
       "a&xb\n\n&x one two\nbare"},
      {"skipped elements",
       "<text:sequence-decls><text:sequence-decl>s</text:sequence-decl></text:sequence-decls>"
       "<text:tracked-changes><text:changed-region><text:p>old</text:p></text:changed-region></text:tracked-changes>"
       "<text:p>a<office:annotation><text:p>comment</text:p></office:annotation>b<draw:frame><svg:title>t</svg:title>"
       "</draw:frame></text:p>"
       "<text:table-of-content><text:table-of-content-source><text:index-title-template>T</text:index-title-template>"
       "</text:table-of-content-source><text:index-body><text:p>entry</text:p></text:index-body></text:table-of-content>",
       "ab\nentry"},
  };
  for (const Case& c : cases) EXPECT_EQ(body_text(c.body), c.expected) << c.what;
}

// Separates three outcomes that are easy to confuse: text cut short is still a success, an empty
// office:text succeeds with an empty string, and input without any office:text is an error.
TEST(Odt, WalkEndsAndPrefixes) {
  EXPECT_EQ(body_text("<text:p>kept</text:p>"), "kept");
  // Cut inside the body: what was read comes back, open containers finished.
  const std::string whole = content("<text:p>one</text:p><table:table><table:table-row><table:table-cell><text:p>c</text:p>"
                                    "</table:table-cell></table:table-row></table:table><text:p>two and more</text:p>");
  // Ends right after "two", with its paragraph and every outer element still open.
  const std::string cut = whole.substr(0, whole.find(" and"));
  EXPECT_EQ(odt_content_text(cut).value(), "one\nc\ntwo");
  // The offset 35 is the length of the row tag (17) plus the cell tag (18), so the input stops
  // just inside an open, empty cell. Finishing it gives a blank row, which vanishes with its
  // table, and only "one" is left.
  EXPECT_EQ(odt_content_text(whole.substr(0, whole.find("<table:table-row>") + 35)).value(), "one");
  // Nothing after the end of office:text counts.
  EXPECT_EQ(odt_content_text("<office:text><text:p>a</text:p></office:text><text:p>b</text:p>").value(), "a");
  // The first office:text decides, even when it is self-closed. The second one, with its
  // paragraph, is never read, and the answer is empty rather than an error.
  EXPECT_EQ(odt_content_text("<r><office:text/><office:text><text:p>a</text:p></office:text></r>").value(), "");
  EXPECT_FALSE(odt_content_text("<r><text:p>a</text:p></r>"));
  EXPECT_FALSE(odt_content_text(""));

  // Another prefix bound to the text namespace reads the same.
  const std::string rebound =
      "<o:document-content xmlns:o=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><o:body><o:text>"
      "<t:p>a<t:s t:c=\"2\"/>b</t:p><t:p>c</t:p></o:text></o:body></o:document-content>";
  // The office prefix is rebound as well, so o:text has to be recognised as the body. The rebound
  // text:c attribute counts too, giving two spaces between "a" and "b".
  EXPECT_EQ(odt_content_text(rebound).value(), "a  b\nc");
  // Only the root declares prefixes.
  const std::string late =
      "<office:document-content><office:text xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
      "<t:p>a</t:p><text:p>b</text:p></office:text></office:document-content>";
  // The binding of "t" sits on office:text, so "t:p" is not taken for a paragraph. Its "a" is then
  // text outside any paragraph and is dropped, while the usual prefix works without being
  // declared.
  EXPECT_EQ(odt_content_text(late).value(), "b");
}

TEST(Odt, SkippedNamesAndCollapse) {
  // Besides fixed names, text elements ending in "-source" are skipped. The stem may hold letters,
  // digits, hyphens and underscores, as in "a_1".
  for (std::string_view name : {"office:annotation", "office:annotation-end", "text:soft-page-break",
                                "text:alphabetical-index-source", "text:a_1-source"}) {
    EXPECT_TRUE(is_skipped_odt(name)) << name;
  }
  // The near misses: an empty stem, a stem with a dot, ordinary elements that must be read, and
  // "svg:titles", which shows that a skipped name is not matched as a mere beginning.
  for (std::string_view name : {"text:-source", "text:a.b-source", "text:p", "office:text", "svg:titles"}) {
    EXPECT_FALSE(is_skipped_odt(name)) << name;
  }
  // A run of tabs and newlines becomes a single space. A carriage return is not part of such a
  // run: it stays, and the newline after it becomes a space of its own.
  EXPECT_EQ(collapse_tabs_newlines("a\t\n\tb\nc\r\n"), "a b c\r ");
}

TEST(Odt, DeepNestingStaysLinear) {
  // Each paragraph hands its nested blocks on to the one around it; copied
  // at every level, these would cost depth times blocks.
  constexpr int kDepth = 100000;
  // Nothing but the empty paragraphs and the ones holding "x" is ever closed. The outer paragraphs
  // hold only nested blocks and so add no lines.
  std::string body;
  for (int i = 0; i < kDepth; ++i) body += "<text:p>";
  for (int i = 0; i < kDepth; ++i) body += "<text:p/>";
  for (int i = 0; i < kDepth; ++i) body += "<table:table>";
  for (int i = 0; i < kDepth; ++i) body += "<text:p>x</text:p>";
  auto text = odt_content_text(content(body));
  ASSERT_TRUE(text);
  // However deep, every paragraph is a line of its own: the empty ones, then
  // each "x" (outside any cell, the tables add nothing).
  std::string expected(kDepth, '\n');
  // With a depth of 3 the result would be three newlines followed by "x\nx\nx": the newlines end
  // the three empty lines, and each later "x" brings its own separator.
  for (int i = 0; i < kDepth; ++i) expected += i == 0 ? "x" : "\nx";
  // Compared as a flag: a failure message would diff two long texts.
  EXPECT_TRUE(text.value() == expected) << text.value().size() << " bytes";
}

// Containers nested deeper than any real document keep their text and the
// separators between it.
TEST(Odt, DeepNestingKeepsBlocks) {
  constexpr int kDepth = 40;
  std::string tables;
  std::string tables_text;
  // Each level opens a table whose first cell holds a label and then the next table, so the labels
  // A1, A2 and so on all end up in the first cell of the outermost table.
  for (int i = 1; i <= kDepth; ++i) {
    tables += "<table:table><table:table-row><table:table-cell><text:p>A" + std::to_string(i) + "</text:p>";
    tables_text += (i == 1 ? "A" : " A") + std::to_string(i);
  }
  // Counts down because the innermost table has to close first. Traced for two levels, the text is
  // "A1 A2 B2\tB1": only the outermost table keeps its tab.
  for (int i = kDepth; i >= 1; --i) {
    tables += "</table:table-cell><table:table-cell><text:p>B" + std::to_string(i) +
              "</text:p></table:table-cell></table:table-row></table:table>";
    // A table inside a cell is part of that cell's text: its tabs become spaces.
    tables_text += (i == 1 ? "\tB" : " B") + std::to_string(i);
  }
  constexpr int kBoxes = 100;
  std::string boxes;
  std::string boxes_text;
  // Here the nesting must not flatten anything: each boxed paragraph is a line below the one that
  // holds it, in the order P1, P2, P3.
  for (int i = 1; i <= kBoxes; ++i) {
    boxes += "<text:p>P" + std::to_string(i) + "<draw:frame><draw:text-box>";
    boxes_text += (i == 1 ? "P" : "\nP") + std::to_string(i);
  }
  for (int i = 1; i <= kBoxes; ++i) boxes += "</draw:text-box></draw:frame></text:p>";
  const std::vector<Case> cases = {
      {"tables nested 40 deep, two cells a level", tables, tables_text},
      {"text boxes nested 100 deep", boxes, boxes_text},
  };
  for (const Case& c : cases) EXPECT_EQ(body_text(c.body), c.expected) << c.what;
}

// A limit on the caller's output may stop the walk early but must not change the part that is
// kept. The unlimited result serves as the reference.
TEST(Odt, ReadingStopsAtTheBudget) {
  const std::string many = content(test::repeated_to("", "<text:p>a line of words</text:p>", 1 << 20));
  const std::string whole = odt_content_text(many).value();
  // Reports the size of the XML to the meter before the walk, as a caller that has just unpacked
  // the part would, and passes a flag that is never raised, so a short result can come only from
  // the limits.
  const auto read = [](std::string_view xml, TextBudget limits) {
    InputMeter input;
    input.add(xml.size());
    const CancelFlag never(false);
    ReadBudget budget(limits, input, never);
    return odt_content_text(xml, budget).value();
  };
  // Past the cut nothing is read, and the cut answer is the same.
  const std::string cut = read(many, TextBudget{std::nullopt, 100});
  // The text is plain ASCII, so bytes equal units here. More than 100 bytes means the first 100
  // units are all present; fewer than 1000 shows that most of the input was left unread.
  EXPECT_GT(cut.size(), 100u);
  EXPECT_LT(cut.size(), 1000u);
  EXPECT_EQ(truncate_utf16_units(cut, 100), truncate_utf16_units(whole, 100));
  // The reader's own budget is not applied to ODT text.
  EXPECT_EQ(read(many, TextBudget{10, std::nullopt}), whole);

  // A thousand spaces in a few bytes, again and again: the text stops at the
  // bound the part's size allows.
  const std::string spaced = content(test::repeated_to("<text:p>", "w<text:s text:c=\"1000\"/>", 100000, "</text:p>"));
  const std::string bounded = odt_content_text(spaced).value();
  // Each 24-byte unit asks for 1001 bytes of text, about 42 for one, so the output would grow far
  // faster than the input. The bound ties it to the size of the part plus a fixed allowance.
  const size_t bound = kTextBytesPerInputByte * spaced.size() + kTextAllowanceBytes;
  EXPECT_LE(bounded.size(), bound);
  // Short of the bound by the spaces that were cut and end its paragraph.
  EXPECT_GE(bounded.size(), bound - 1000);
  // The bound shortens the text only at its end; the first run of 1000 spaces is still complete.
  EXPECT_TRUE(bounded.starts_with("w" + std::string(1000, ' ') + "w"));
  // Spaces a paragraph ends with are dropped, so they cost nothing: the
  // paragraph after them is read.
  const std::string trailing =
      content(test::repeated_to("<text:p>", "<text:s text:c=\"1000\"/>", 100000, "</text:p><text:p>end</text:p>"));
  // The first paragraph holds nothing but trailing spaces and becomes an empty line, hence the
  // leading newline before "end".
  EXPECT_EQ(odt_content_text(trailing).value(), "\nend");
}

TEST(Odt, CancelledRequestEndsAtOnce) {
  // Raised before any work starts. open_zip takes no flag, so the archive still opens and the
  // cancellation has to be noticed by extract_odt.
  const CancelFlag cancelled(true);
  ZipWriter writer;
  writer.add_stored("mimetype", kTextType);
  writer.add("content.xml", content("<text:p>Hello</text:p>"));
  auto archive = open_zip(writer.finish());
  ASSERT_TRUE(archive);
  auto text = extract_odt(archive.value(), {}, cancelled);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().is_cancelled());
  // The walk itself looks at the flag as it reads.
  const std::string xml = content(test::repeated_to("", "<text:p>words</text:p>", 8 << 20));
  InputMeter input;
  input.add(xml.size());
  // The budget sets no limits, so the raised flag is the only thing that can end this walk with an
  // error.
  ReadBudget budget(TextBudget{}, input, cancelled);
  auto walked = odt_content_text(xml, budget);
  ASSERT_FALSE(walked);
  EXPECT_TRUE(walked.error().is_cancelled());
}

// The walk holds a small multiple of the content part plus 16 MiB,
// whatever its shape.
TEST(Odt, MemoryBoundedWhateverTheShape) {
  // At 12 MiB the part's own share of the ceiling, four times its size, outweighs the fixed 16
  // MiB: the limit is a little above 64 MiB in total. A cost per open element that grew too large
  // would show up clearly.
  constexpr size_t kBytes = 12 << 20;
  // Repeats the unit as it is, so units made only of start tags leave everything open until the
  // input ends.
  const auto repeated = [&](std::string_view unit) { return content(test::repeated_to("", unit, kBytes)); };
  const std::pair<const char*, std::string> shapes[] = {
      {"open paragraphs", repeated("<text:p>")},
      {"open paragraphs of a word", repeated("<text:p>x")},
      {"open tables, each in a cell of the one before", repeated("<table:table><table:table-row><table:table-cell>")},
      {"empty paragraphs", repeated("<text:p/>")},
      {"open notes", repeated("<text:note>")},
      {"empty cells", "<table:table><table:table-row>" + repeated("<table:table-cell/>")},
      {"paragraphs of text", repeated("<text:p>some words here and there</text:p>")},
  };
  for (const auto& [name, shape] : shapes) {
    // A structured binding cannot be captured by clang 14's lambdas; a reference can.
    const std::string& xml = shape;
    // The result is thrown away on purpose: the shapes are judged by peak memory only, whether the
    // walk returns text or an error.
    const size_t peak = test::peak_bytes_during([&] { (void)odt_content_text(xml); });
    EXPECT_LE(peak, 4 * xml.size() + (16u << 20)) << name;
  }
}

TEST(Odt, CorpusDocumentsGiveTheirPhrases) {
  const std::map<std::string, ManifestEntry> listed = corpus_manifest_by_path("odt/");
  const std::vector<std::string> documents = corpus_documents("odt", ".odt");
  // Stops here if the manifest lists nothing for this folder; otherwise no phrase would be
  // compared and the test would pass without checking anything.
  ASSERT_FALSE(listed.empty());
  // More documents than listed entries are allowed, fewer are not, so a listed document that has
  // gone missing is noticed.
  EXPECT_GE(documents.size(), listed.size());
  for (const std::string& name : documents) {
    auto opened = File::open_read(corpus_path(name));
    ASSERT_TRUE(opened) << name;
    auto archive = open_and_verify(std::move(opened.value()), ZipLimits{}, CancelFlag(false));
    ASSERT_TRUE(archive) << name << ": " << archive.error().message();
    auto text = extract_odt(archive.value(), {}, CancelFlag(false));
    ASSERT_TRUE(text) << name << ": " << text.error().message();
    EXPECT_FALSE(text.value().empty()) << name;
    auto found = listed.find(name);
    // A document without a manifest entry only has to extract to some text; there are no phrases
    // to hold it to.
    if (found == listed.end()) continue;
    // Each fault is added as its own failure without ending the loop, so one run reports all
    // missing phrases of a document.
    for (const std::string& fault : phrase_faults(found->second, text.value())) ADD_FAILURE() << name << ": " << fault;
    // Text the extractor does not read by design (annotations, footers).
    for (const std::string& phrase : phrases_after(found->second.note, "not read): ")) {
      EXPECT_EQ(text.value().find(phrase), std::string::npos) << name << " holds «" << phrase << "»";
    }
  }
}

TEST(Odt, CorpusEncryptedPackageIsRefused) {
  auto opened = File::open_read(corpus_path("encrypted/testODTEncrypted.odt"));
  ASSERT_TRUE(opened);
  auto archive = open_and_verify(std::move(opened.value()), ZipLimits{}, CancelFlag(false));
  // The package itself has to open and verify, since the refusal belongs to extract_odt and not to
  // the zip layer.
  ASSERT_TRUE(archive) << archive.error().message();
  auto text = extract_odt(archive.value(), {}, CancelFlag(false));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, OdtError::Kind::PasswordProtected);
}
