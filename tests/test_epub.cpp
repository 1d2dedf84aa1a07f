/*
 * Checks how EPUB books become plain text, at two levels. The EpubChapter tests hand markup or
 * bytes straight to the chapter functions, while most Epub tests build a whole archive in memory,
 * open it with open_zip and run extract_epub on it. Most archives start from one valid two-chapter
 * book in which a test replaces or adds single entries, so a changed result comes from that entry.
 * Failures are folded into strings with a fixed prefix, which lets tables compare success and
 * error in the same way. The last two tests read real books from the corpus on disk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/epub/chapter.hpp"
#include "extract/epub/epub.hpp"
#include "support/alloc_counter.hpp"
#include "support/manifest.hpp"
#include "support/paths.hpp"
#include "support/repeated.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"

using namespace tessel;
using namespace tessel::test;
using epub::extract_chapter_text;

namespace {

// DrmRule expects the first two algorithms to be accepted and the third to make the book count as
// copy-protected.
constexpr std::string_view kIdpfObfuscation = "http://www.idpf.org/2008/embedding";
constexpr std::string_view kAdobeObfuscation = "http://ns.adobe.com/pdf/enc#RC";
constexpr std::string_view kAes = "http://www.w3.org/2001/04/xmlenc#aes128-cbc";

// The rootfile elements go in as raw markup, so a case can pass none at all or one that lacks its
// full-path attribute.
std::string container(std::string_view rootfiles) {
  return "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>" +
         std::string(rootfiles) + "</rootfiles></container>";
}
std::string rootfile(std::string_view path, std::string_view media = "application/oebps-package+xml") {
  return "<rootfile full-path=\"" + std::string(path) + "\" media-type=\"" + std::string(media) + "\"/>";
}

// Element names carry the opf prefix here, while some PackageRules cases use bare names, so both
// spellings must be recognised. The title "Not read" appears in no expected text, so metadata
// leaking into the output would fail the comparisons.
std::string package(std::string_view items, std::string_view itemrefs) {
  return "<?xml version=\"1.0\"?><opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
         "<opf:metadata><dc:title xmlns:dc=\"http://purl.org/dc/elements/1.1/\">Not read</dc:title></opf:metadata>"
         "<opf:manifest>" + std::string(items) + "</opf:manifest><opf:spine>" + std::string(itemrefs) +
         "</opf:spine></opf:package>";
}
// The href is written as given, without escaping, so callers must pass text that is valid inside a
// quoted attribute.
std::string item(std::string_view id, std::string_view href) {
  return "<opf:item id=\"" + std::string(id) + "\" href=\"" + std::string(href) +
         "\" media-type=\"application/xhtml+xml\"/>";
}
std::string itemref(std::string_view idref) { return "<opf:itemref idref=\"" + std::string(idref) + "\"/>"; }

// The body is inserted unescaped: an unclosed tag in it makes the whole chapter malformed and
// moves it to the tag-soup rules. "Head text" is in no expected result, so reading the head by
// mistake shows up at once.
std::string xhtml(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
         "<title>Head text</title></head><body>" + std::string(body) + "</body></html>";
}

// Declares the enc prefix that encrypted_data and the hand-written fragments in DrmRule rely on.
std::string encryption(std::string_view inner) {
  return "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
         "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">" + std::string(inner) + "</encryption>";
}
// Takes the attributes as raw text so that a case can leave Algorithm out altogether by passing an
// empty string.
std::string encrypted_data(std::string_view method_attrs, std::string_view uri = "fonts/a.otf") {
  return "<enc:EncryptedData><enc:EncryptionMethod " + std::string(method_attrs) +
         "/><enc:CipherData><enc:CipherReference URI=\"" + std::string(uri) +
         "\"/></enc:CipherData></enc:EncryptedData>";
}
std::string algorithm(std::string_view id) { return "Algorithm=\"" + std::string(id) + "\""; }

using Entries = std::vector<std::pair<std::string, std::string>>;

// A two-chapter book under OEBPS/, with `extra` entries added (or replacing
// the standard ones by name).
Entries book(Entries extra = {}) {
  // The container names the package by its path from the archive root, but manifest hrefs are
  // relative to the package's own folder: text/one.xhtml in OEBPS/content.opf means
  // OEBPS/text/one.xhtml.
  Entries entries{
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml", container(rootfile("OEBPS/content.opf"))},
      {"OEBPS/content.opf", package(item("c1", "text/one.xhtml") + item("c2", "text/two.xhtml"),
                                    itemref("c1") + itemref("c2"))},
      {"OEBPS/text/one.xhtml", xhtml("<h1>One</h1><p>First chapter.</p>")},
      {"OEBPS/text/two.xhtml", xhtml("<p>Second chapter.</p>")},
  };
  // Names are compared exactly, case included. A match keeps its place in the archive and gets new
  // content, so no name occurs twice; any other name goes to the end.
  for (auto& [name, content] : extra) {
    bool replaced = false;
    for (auto& entry : entries) {
      if (entry.first == name) {
        entry.second = content;
        replaced = true;
      }
    }
    if (!replaced) entries.emplace_back(name, content);
  }
  return entries;
}

// Works on its own copy of the list, so the caller's entries stay as they were.
Entries without(Entries entries, std::string_view name) {
  std::erase_if(entries, [&](const auto& entry) { return entry.first == name; });
  return entries;
}

// Entries are written in list order, which for book() puts mimetype first.
std::string zip_of(const Entries& entries) {
  ZipWriter writer;
  for (const auto& [name, content] : entries) writer.add(name, content);
  return writer.finish();
}

// The book's text, or "error: {message}".
std::string read_book(const Entries& entries, bool cancelled = false, ZipLimits limits = {}) {
  auto archive = open_zip(zip_of(entries), limits);
  // The prefix differs from the "error: " used below, so an archive that fails to open can't be
  // mistaken for a book that extract_epub refused.
  if (!archive) return "open failed: " + archive.error().message();
  const CancelFlag cancel(cancelled);
  auto text = extract_epub(archive.value(), {}, cancel);
  if (!text) return "error: " + text.error().message();
  return text.value();
}

// Builds the full string read_book returns, "error: " included, so that a table row needs to spell
// out just the detail.
std::string not_an_epub(std::string_view detail) {
  return "error: Cannot read EPUB: not an EPUB file, or a damaged one (" + std::string(detail) + ")";
}
std::string drm(std::string_view detail) {
  return "error: Copy-protected EPUB: the book is protected by DRM and cannot be read; open it in the app of the "
         "store it was bought from (" + std::string(detail) + ")";
}

// Meant for ASCII only: each character becomes two bytes, one of them zero, after a byte order
// mark. In little-endian order "hi" gives FF FE 68 00 69 00. A multi-byte UTF-8 character would
// come out as several wrong units.
std::string utf16(std::string_view ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (big_endian) out.push_back('\0');
    out.push_back(c);
    if (!big_endian) out.push_back('\0');
  }
  return out;
}

// `unit` repeated to about `bytes` bytes.
std::string repeated(std::string_view unit, size_t bytes) { return test::repeated_to("", unit, bytes); }

// What input holds depends on the test: chapter markup, a container document or a package
// document.
struct Case {
  const char* what;
  std::string input;
  std::string expected;
};

void expect_chapters(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(extract_chapter_text(c.input), c.expected) << c.what;
}

}  // namespace

// Blocks are joined by a blank line, cells of a row by a tab. Blanks collapse within one text run
// only, so the comment in "a <!-- note --> b" splits the text into two runs and both spaces
// survive. In pre the line break right after the tag goes, while the other spaces and breaks stay.
TEST(EpubChapter, BlocksHeadingsCellsAndPre) {
  // Well-formed chapters match names by exact case, so <P>a</P><P>b</P> yields "ab" with no block
  // break. The tag-soup cases accept upper case, as <BODY> shows. A paragraph holding only a
  // no-break space counts as blank and leaves no separator behind.
  expect_chapters({
      {"heading then paragraph", xhtml("<h2>Title</h2><p>One <b>two</b></p>"), "## Title\n\nOne two"},
      {"cells joined by tabs", xhtml("<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>"),
       "a\tb\n\nc"},
      {"an empty first cell adds no tab", xhtml("<table><tr><td> </td><td>b</td></tr></table>"), "b"},
      {"pre keeps spaces and breaks", xhtml("<pre>\n  a  \n\n   b </pre>"), "  a  \n\n   b "},
      {"blanks collapse and lines are trimmed", xhtml("<p>  a \t\n  b  <br/>  c  </p>"), "a b\nc"},
      {"list items carry no bullet", xhtml("<ul><li>x</li><li>y</li></ul>"), "x\n\ny"},
      {"head, script, ruby text are ignored", xhtml("<p>漢<rt>kan</rt>字<script>var x;</script></p>"), "漢字"},
      {"inline elements add nothing", xhtml("<p>a<span>b</span><i>c</i></p>"), "abc"},
      {"each text run starts its own run of blanks", xhtml("<p>a <!-- note --> b</p>"), "a  b"},
      {"no body: every top-level node", "<doc><p>x</p><p>y</p></doc>", "x\n\ny"},
      {"body found at any depth", "<a><p>not me</p><b><body><p>me</p></body></b></a>", "me"},
      {"only the first body, even in an ignored element",
       "<a>before<head><body><p>me</p><br/></body></head><body>not me</body>after</a>", "me"},
      {"an empty body", "<a><p>not me</p><body/><p>nor me</p></a>", ""},
      {"first body in tag soup", "<p>not me<script/><BODY>me<p>too</body>not<body>me", "me\n\ntoo"},
      {"leading byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF<p>x</p>", "x"},
      {"names matched in lower case only", "<body><P>a</P><P>b</P></body>", "ab"},
      {"white space only", xhtml("<p> \xC2\xA0 </p><p>x</p>"), "x"},
  });
}

// The unclosed <p> is what switches the later cases to tag-soup rules. In a well-formed chapter
// &nbsp; and &mdash; stay as written because XML does not predefine them; in tag soup they become
// characters. Unknown names and lone ampersands stay literal in both.
TEST(EpubChapter, EntitiesDependOnWellFormedness) {
  expect_chapters({
      {"well-formed: XML rules", xhtml("<p>a&nbsp;b&mdash;c&amp;d&#x41;</p>"), "a&nbsp;b&mdash;c&dA"},
      {"tag soup: HTML names too", "<p>a&nbsp;b&mdash;c&amp;d&#65;&hellip;&copy;&lsquo;&rsquo;&ldquo;&rdquo;&ndash;",
       "a\u00A0b\u2014c&dA\u2026\u00A9\u2018\u2019\u201C\u201D\u2013"},
      {"tag soup: others stay", "<p>&foo; & bar &&amp;", "&foo; & bar &&"},
  });
}

// These inputs are not well-formed, which selects the forgiving reader. A new heading closes an
// open one, so both keep their marks, but a p inside h1 splits the heading and its "# " is lost.
// In the depth cases the byte count is the number of repeats times the unit length: 200 * 6 gives
// 200 copies of "<div>a".
TEST(EpubChapter, TagSoupClosingRules) {
  expect_chapters({
      {"unclosed p and li, upper case", "<HTML><BODY><P>one<P>two<UL><LI>a<LI>b</UL><p>three",
       "one\n\ntwo\n\na\n\nb\n\nthree"},
      {"cells and rows close each other", "<body><table><tr><td>a<td>b<tr><th>c<td>d</table>", "a\tb\n\nc\td"},
      {"headings close headings", "<h1>A<h2>B</h2><p>c", "# A\n\n## B\n\nc"},
      {"a p inside a heading ends its block", "<h1>A<p>b", "A\n\nb"},
      {"a block closes p", "<p>a<div>b</div>c", "a\n\nb\n\nc"},
      {"end tag closes down to its element", "<div><p><b>x</div>y", "x\n\ny"},
      {"unmatched end tag ignored", "<p>a</span>b</p>c", "ab\n\nc"},
      {"void elements", "<p>a<br>b<img src=x>c<hr>d", "a\nbc\n\nd"},
      {"self-closing tag", "<p>a<span/>b", "ab"},
      {"prefixed names", "<x:body><x:p>a<x:p>b</x:body>", "a\n\nb"},
      {"quoted '>' inside a tag", "<p title=\"a>b\" alt='>'>x", "x"},
      {"script and style skipped", "<p>a<script type=x>if (a<b) {}</SCRIPT >b<style>p{}</style>c", "abc"},
      {"script without an end tag", "<p>a<script>b<p>c", "a"},
      {"self-closing script is not skipped", "<p>a<script/>b", "ab"},
      {"comments and processing instructions", "<p>a<!-- <p>x --><?pi x?><!DOCTYPE html>b", "ab"},
      {"unfinished declaration stops reading", "<p>a<!DOCTYPE b", "a"},
      {"CDATA is literal", "<p><![CDATA[<b>&amp;</b>]]>", "<b>&amp;</b>"},
      {"stray '<' is text", "<p>a < b <> c<", "a < b <> c<"},
      {"tag running to the end", "<p>a<span title=\"x>y", "a"},
      {"unclosed containers at any depth stay blocks", repeated("<div>a", 200 * 6),
       repeated("a\n\n", 199 * 3) + "a"},
      {"an end tag deep down closes only its own element", repeated("<div>", 200 * 5) + "a</div>b" + "<p>c",
       "a\n\nb\n\nc"},
      {"an end tag closes down to the nearest of its name",
       repeated("<section>", 100 * 9) + "<div>" + repeated("<span>", 100 * 6) + "a</div>b</section>c", "a\n\nb\n\nc"},
  });
}

// Paragraphs left open inside inline elements nest ever deeper in tag soup;
// each is still a paragraph of its own.
TEST(EpubChapter, DeeplyNestedParagraphsKeepTheirSeparators) {
  std::string soup = "<html><body>";
  std::string expected;
  for (int i = 1; i <= 80; ++i) {
    const std::string para = "Para" + std::to_string(i) + " text.";
    // The span is never closed, so it stands between this paragraph and the next and keeps the new
    // <p> from closing the old one. After 80 rounds 160 elements are open.
    soup += "<p><span>" + para;
    expected += (i == 1 ? "" : "\n\n") + para;
  }
  EXPECT_EQ(extract_chapter_text(soup), expected);
  // The end tag of body closes everything still open at once, which must add no separators and
  // lose no text.
  EXPECT_EQ(extract_chapter_text(soup + "</body></html>"), expected);
}

// Extreme nesting must neither exhaust the call stack nor make time or memory grow out of
// proportion to the input.
TEST(EpubChapter, DeepMarkupStaysFlat) {
  constexpr size_t kDepth = 200000;
  std::string nested;
  for (size_t i = 0; i < kDepth; ++i) nested += "<div><span>";
  nested += "x";
  for (size_t i = 0; i < kDepth; ++i) nested += "</span></div>";
  std::string soup;
  for (size_t i = 0; i < kDepth; ++i) soup += "<section><i>";
  soup += "y";
  // No b element is open, so these end tags match nothing. Searching all 400,000 open elements for
  // each of the 200,000 tags would take 80 billion steps.
  for (size_t i = 0; i < kDepth; ++i) soup += "</b>";
  std::string paragraphs;
  // Every paragraph is the same, so substr(3, 11) in the table below skips the first "<p>" and
  // takes "a few words".
  for (size_t i = 0; i < kDepth; ++i) paragraphs += "<p>a few words</p>";
  // 12 MiB, for which the bound checked below comes to 4 * 12 + 16 = 64 MiB.
  constexpr size_t kBig = 12 << 20;
  const std::string big_nested = repeated("<div><span>", kBig / 2) + "x" + repeated("</span></div>", kBig / 2);
  // Well-formed and tag soup, deep and wide: whatever the shape, memory
  // stays within four times the chapter plus 16 MiB.
  const Case shapes[] = {
      {"deep", nested, "x"},
      {"deep soup", soup, "y"},
      {"wide", paragraphs, paragraphs.substr(3, 11)},
      {"wide soup", paragraphs + "<", paragraphs.substr(3, 11)},
      {"unclosed a", repeated("<a>", kBig), ""},
      {"unclosed div and span", repeated("<div><span>", kBig), ""},
      {"deep well-formed", big_nested, "x"},
      {"breaks", "<p>" + repeated("<br/>", kBig), ""},
      {"empty cells", "<table><tr>" + repeated("<td/>", kBig), ""},
      {"ordinary paragraphs", repeated("<p>a few words</p>", kBig), "a few words\n\na few words"},
      {"ordinary paragraphs, soup", repeated("<p>a few words</p>", kBig) + "<", "a few words\n\na few words"},
      {"stray characters", repeated("< &amp; &x; ", kBig), "< & &x; < & &x; <"},
  };
  // The "wide soup" and "ordinary paragraphs, soup" shapes repeat a well-formed-looking run of
  // paragraphs with a stray "<" at the end, which sends the same content down the tag-soup path.
  for (const Case& c : shapes) {
    std::string text;
    // The inputs are built before this point, so just the extraction runs inside the measured
    // call.
    const size_t peak = peak_bytes_during([&] { text = extract_chapter_text(c.input); });
    // Comparing the start keeps the expected strings short. An empty expectation matches any text,
    // so for those shapes the memory bound is the real check.
    EXPECT_TRUE(text.starts_with(c.expected)) << c.what;
    EXPECT_LE(peak, 4 * c.input.size() + (16 << 20)) << c.what << ": " << peak << " bytes for " << c.input.size();
  }

  // Cells after a long run of white space in pre do not rescan it.
  std::string cells = "<pre>" + std::string(kDepth, ' ');
  for (size_t i = 0; i < kDepth; ++i) cells += "<td></td>";
  // Looking back over the 200,000 spaces for each of the 200,000 cells would take 40 billion
  // steps. The result is empty although pre keeps its spaces, because the block has no visible
  // text.
  EXPECT_EQ(extract_chapter_text(cells + "</pre>"), "");
}

// A byte order mark selects UTF-16, and input without one is read as UTF-8. The mark stays in the
// decoded text as EF BB BF; extract_chapter_text drops it later.
TEST(EpubChapter, DecodingByByteOrderMark) {
  struct DecodeCase {
    const char* what;
    std::string bytes;
    std::string text;
    // The encoding name that the placeholder for an undecodable chapter shows to the reader.
    std::string_view label;
    // False as soon as something had to be replaced by U+FFFD, for example for the single byte
    // left over after "hi" in the odd-length case.
    bool valid;
  };
  const DecodeCase cases[] = {
      {"utf-8", "caf\xC3\xA9", "caf\xC3\xA9", "utf-8", true},
      {"empty", "", "", "utf-8", true},
      {"invalid utf-8", "a\xFF" "b", "a\xEF\xBF\xBD" "b", "utf-8", false},
      {"utf-16le with mark", utf16("hi", false), "\xEF\xBB\xBFhi", "utf-16le", true},
      {"utf-16be with mark", utf16("hi", true), "\xEF\xBB\xBFhi", "utf-16be", true},
      {"odd final byte", utf16("hi", false) + "x", "\xEF\xBB\xBFhi\xEF\xBF\xBD", "utf-16le", false},
      {"unpaired surrogate", utf16("h", false) + std::string("\x00\xD8", 2), "\xEF\xBB\xBFh\xEF\xBF\xBD", "utf-16le",
       false},
  };
  for (const DecodeCase& c : cases) {
    const epub::DecodedEntry decoded = epub::decode_entry_text(c.bytes);
    EXPECT_EQ(decoded.text, c.text) << c.what;
    EXPECT_EQ(decoded.label, c.label) << c.what;
    EXPECT_EQ(decoded.valid, c.valid) << c.what;
  }
}

// Chapters are joined by a blank line. The idref " c1 " still finds its item, so surrounding
// spaces are ignored.
TEST(Epub, ReadsChaptersInSpineOrder) {
  EXPECT_EQ(read_book(book()), "# One\n\nFirst chapter.\n\nSecond chapter.");
  // Spine order, not manifest order; a chapter listed twice is read twice.
  EXPECT_EQ(read_book(book({{"OEBPS/content.opf",
                             package(item("c1", "text/one.xhtml") + item("c2", "text/two.xhtml"),
                                     itemref("c2") + itemref(" c1 ") + itemref("c2"))}})),
            "Second chapter.\n\n# One\n\nFirst chapter.\n\nSecond chapter.");
}

// Each failing case must name the step that failed. An external full-path counts as no package at
// all, hence the same message as for an empty list. The media type is compared without surrounding
// spaces, and the rootfile that has it is preferred over an earlier one without it.
TEST(Epub, ContainerRules) {
  const Case cases[] = {
      {"no container", "", not_an_epub("the archive has no META-INF/container.xml")},
      {"container not well-formed", "<container><rootfiles></container>",
       not_an_epub("META-INF/container.xml is not well-formed XML: mismatched closing tag </container>")},
      {"no root element", "<?xml version=\"1.0\"?><!-- nothing -->",
       not_an_epub("META-INF/container.xml has no root element")},
      {"no rootfile", container(""), not_an_epub("META-INF/container.xml names no package document")},
      {"rootfile without full-path", container("<rootfile path=\"OEBPS/content.opf\"/>"),
       not_an_epub("META-INF/container.xml names no package document")},
      {"external full-path", container(rootfile("http://example.com/content.opf")),
       not_an_epub("META-INF/container.xml names no package document")},
      {"missing package", container(rootfile("OEBPS/other.opf")),
       not_an_epub("the package document named in META-INF/container.xml is missing")},
      {"the package media type wins", container(rootfile("OEBPS/other.opf", "text/plain") +
                                                rootfile("OEBPS/content.opf", " application/oebps-package+xml ")),
       "# One\n\nFirst chapter.\n\nSecond chapter."},
      {"without it the first rootfile", container(rootfile("oebps/CONTENT.OPF", "x") + rootfile("other.opf", "y")),
       "# One\n\nFirst chapter.\n\nSecond chapter."},
  };
  for (const Case& c : cases) {
    // An empty input means the container entry is taken out of the archive, not that it is present
    // and empty.
    Entries entries = c.input.empty() ? without(book(), "META-INF/container.xml")
                                      : book({{"META-INF/container.xml", c.input}});
    EXPECT_EQ(read_book(entries), c.expected) << c.what;
  }
  // A container saved as UTF-16 reads like any other.
  EXPECT_EQ(read_book(book({{"META-INF/container.xml", utf16(container(rootfile("OEBPS/content.opf")), false)}})),
            "# One\n\nFirst chapter.\n\nSecond chapter.");
}

// A spine reference is skipped when its file is missing, its href is external or its id is not in
// the manifest. It becomes an error when no chapter is left, as in the case that combines all
// three.
TEST(Epub, PackageRules) {
  const std::string opf = "OEBPS/content.opf";
  const Case cases[] = {
      {"not a package", "<manifest/>", not_an_epub(opf + " is not a package document")},
      {"no manifest", "<package><spine/></package>", not_an_epub(opf + " has no manifest")},
      {"no spine", "<package><manifest/></package>", not_an_epub(opf + " has no spine")},
      {"no chapter in the archive",
       package(item("c1", "text/gone.xhtml") + item("c2", "http://example.com/x.xhtml"), itemref("c1") +
               itemref("c2") + itemref("nope")),
       not_an_epub(opf + " has no chapter in the archive")},
      {"mismatched tags", "<package><manifest></spine></package>",
       not_an_epub(opf + " is not well-formed XML: mismatched closing tag </spine>")},
  };
  for (const Case& c : cases) EXPECT_EQ(read_book(book({{opf, c.input}})), c.expected) << c.what;
}

// Hrefs are cleaned before lookup: Text/Ch%201.xhtml#start loses its fragment, %20 becomes a
// space, and the result matches "text/ch 1.xhtml". In the second href the dot segments fold away
// to TEXT/two.xhtml, which finds text/TWO.xhtml.
TEST(Epub, PathsMatchWithoutRegardToCase) {
  const Entries entries = {
      {"META-INF/container.xml", container(rootfile("Content.OPF"))},
      {"content.opf", package(item("a", "Text/Ch%201.xhtml#start") + item("b", "./text/../TEXT/two.xhtml"),
                              itemref("a") + itemref("b"))},
      {"text/ch 1.xhtml", xhtml("<p>one</p>")},
      {"text/TWO.xhtml", xhtml("<p>two</p>")},
  };
  EXPECT_EQ(read_book(entries), "one\n\ntwo");
}

// A rights.xml entry alone is enough to refuse the book. Otherwise the algorithms in
// encryption.xml decide, and a single one outside the two accepted names is enough.
TEST(Epub, DrmRule) {
  const auto with_encryption = [](std::string_view inner) {
    return read_book(book({{"META-INF/encryption.xml", encryption(inner)}}));
  };
  const std::string ok = "# One\n\nFirst chapter.\n\nSecond chapter.";
  // The entry is found whatever its case, while the message uses the usual lower-case name.
  EXPECT_EQ(read_book(book({{"META-INF/RIGHTS.xml", "<rights/>"}})), drm("the archive has META-INF/rights.xml"));
  EXPECT_EQ(with_encryption(encrypted_data(algorithm(kIdpfObfuscation)) +
                            encrypted_data(algorithm(std::string(" ") + std::string(kAdobeObfuscation) + "\n"))),
            ok);
  EXPECT_EQ(with_encryption(""), ok);
  // Unlike container.xml, an encryption.xml without a root element is no error, since it declares
  // nothing encrypted.
  EXPECT_EQ(read_book(book({{"META-INF/encryption.xml", "<?xml version=\"1.0\"?>"}})), ok);

  const std::string entry = "META-INF/encryption.xml: ";
  // The accepted algorithm comes first, so stopping at the first method would miss the second.
  EXPECT_EQ(with_encryption(encrypted_data(algorithm(kIdpfObfuscation)) + encrypted_data(algorithm(kAes))),
            drm(entry + "encrypted data with algorithm " + std::string(kAes)));
  EXPECT_EQ(with_encryption("<enc:EncryptedData><enc:CipherData/></enc:EncryptedData>"),
            drm(entry + "encrypted data with algorithm (none)"));
  EXPECT_EQ(with_encryption(encrypted_data("")), drm(entry + "encrypted data with algorithm (none)"));
  // A missing attribute is reported as "(none)", but a blank one is trimmed to nothing, so this
  // message ends in a space.
  EXPECT_EQ(with_encryption(encrypted_data(algorithm("  "))), drm(entry + "encrypted data with algorithm "));
  // A method outside encrypted data is judged on its own.
  EXPECT_EQ(with_encryption("<enc:EncryptionMethod Algorithm=\" \"/>"), drm(entry + "encryption algorithm (none)"));
  EXPECT_EQ(with_encryption("<x><enc:EncryptionMethod " + algorithm(kAes) + "/></x>"),
            drm(entry + "encryption algorithm " + std::string(kAes)));
  // Damaged markup is reported as a damaged file, not as copy protection.
  EXPECT_EQ(read_book(book({{"META-INF/encryption.xml", "<encryption>"}})),
            not_an_epub("META-INF/encryption.xml is not well-formed XML: unclosed XML element"));
}

// A chapter that does not decode leaves a note in its place and the book is still read. In the
// first book E9 followed by "<" is broken UTF-8, and the third chapter decodes as UTF-16 by its
// byte order mark although its XML declaration says UTF-8.
TEST(Epub, UndecodableChaptersLeavePlaceholders) {
  const std::string opf = package(item("c1", "text/one.xhtml") + item("gone", "text/gone.xhtml") +
                                      item("c2", "text/two.xhtml") + item("c3", "text/three.xhtml"),
                                  itemref("c1") + itemref("gone") + itemref("c2") + itemref("c3"));
  // The missing chapter takes no number.
  EXPECT_EQ(read_book(book({{"OEBPS/content.opf", opf},
                            {"OEBPS/text/two.xhtml", xhtml("<p>caf\xE9</p>")},
                            {"OEBPS/text/three.xhtml", utf16(xhtml("<p>utf-16</p>"), true)}})),
            "# One\n\nFirst chapter.\n\n"
            "[Chapter 2 (OEBPS/text/two.xhtml) left out: its bytes are not valid utf-8 text]\n\nutf-16");
  // Neither chapter decodes here: the first has an odd number of bytes, and C0 can't occur in
  // UTF-8. With nothing readable the result is an error instead of two placeholders.
  EXPECT_EQ(read_book(book({{"OEBPS/text/one.xhtml", utf16("<p>x</p>", false) + "!"},
                            {"OEBPS/text/two.xhtml", "\xC0"}})),
            "error: Cannot read EPUB: no chapter decodes as text (the book may be copy-protected)");
  // Chapters without text still count as decoded.
  EXPECT_EQ(read_book(book({{"OEBPS/text/one.xhtml", xhtml("")}, {"OEBPS/text/two.xhtml", "\xC0"}})),
            "[Chapter 2 (OEBPS/text/two.xhtml) left out: its bytes are not valid utf-8 text]");
  // Empty bytes are valid UTF-8, so a book without any text succeeds with an empty string.
  EXPECT_EQ(read_book(book({{"OEBPS/text/one.xhtml", xhtml("")}, {"OEBPS/text/two.xhtml", ""}})), "");
}

// The archive opens without the flag, so it is extract_epub that must notice it. Cancelling has to
// give an error, not an empty or partial text that would pass for a finished book.
TEST(Epub, CancelledBeforeTheFirstChapter) {
  auto archive = open_zip(zip_of(book()));
  ASSERT_TRUE(archive);
  const CancelFlag cancel(true);
  auto text = extract_epub(archive.value(), {}, cancel);
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().is_cancelled());
  EXPECT_EQ(text.error().message(), "Request was cancelled by the client.");
}

TEST(Epub, RepeatedSpineStaysWithinTheArchiveBudget) {
  const std::string chapter = xhtml("<p>" + std::string(4000, 'a') + "</p>");
  std::string refs;
  for (int i = 0; i < 6; ++i) refs += itemref("c1");
  const Entries entries = {{"META-INF/container.xml", container(rootfile("content.opf"))},
                           {"content.opf", package(item("c1", "one.xhtml"), refs)},
                           {"one.xhtml", chapter}};
  ZipLimits limits;
  // The chapter is stored once but counted at every reading: six readings of more than 4,000 bytes
  // exceed 20,000, though a single one fits easily.
  limits.max_total_bytes = 20000;
  EXPECT_EQ(read_book(entries, false, limits),
            "error: Cannot read EPUB: the file is too large to unpack safely (zip rejected: the chapters of the "
            "spine read more than the 20000-byte total limit)");
  limits.max_total_bytes = 40000;
  // Six paragraphs of 4,000 bytes and five two-byte separators make 24,010 bytes.
  EXPECT_EQ(read_book(entries, false, limits).size(), 6 * 4000 + 5 * 2u);
}

// A chapter the spine lists thousands of times writes its text each time,
// until the text reaches the bound the archive's bytes allow; with a body
// cut, reading stops once the text is past it, a chapter included.
TEST(Epub, RepeatedChaptersCountEveryListing) {
  const std::string paragraph = std::string(4000, 'a');
  std::string refs;
  // Each listing adds 8,002 bytes of text, so without a bound 3,000 of them would give about 24
  // MB.
  for (int i = 0; i < 3000; ++i) refs += itemref("c1");
  const Entries entries = {{"META-INF/container.xml", container(rootfile("content.opf"))},
                           {"content.opf", package(item("c1", "one.xhtml"), refs)},
                           {"one.xhtml", xhtml("<p>" + paragraph + "</p><p>" + paragraph + "</p>")}};
  auto archive = open_zip(zip_of(entries));
  ASSERT_TRUE(archive);
  auto bounded = extract_epub(archive.value(), {}, CancelFlag(false));
  ASSERT_TRUE(bounded);
  const uint64_t bound = kTextBytesPerInputByte * archive.value().input().bytes() + kTextAllowanceBytes;
  // Reaching the bound is a success: the text is cut at exactly that size, even in the middle of a
  // chapter.
  EXPECT_EQ(bounded.value().size(), bound);
  const std::string chapter = paragraph + "\n\n" + paragraph;
  EXPECT_TRUE(bounded.value().starts_with(chapter + "\n\n" + chapter));

  // The smaller limit is passed within the first chapter of 8,002 bytes, the larger one within the
  // second.
  for (const uint64_t units : {uint64_t{100}, uint64_t{10000}}) {
    // Opened anew for each round, so nothing read by an earlier extraction can count against this
    // one.
    auto again = open_zip(zip_of(entries));
    ASSERT_TRUE(again);
    auto cut = extract_epub(again.value(), TextBudget{std::nullopt, units}, CancelFlag(false));
    ASSERT_TRUE(cut);
    EXPECT_GT(cut.value().size(), units);
    // The limit is tested between chapters, so the text may run over by at most one chapter and
    // its separator: for 100 units, up to 100 + 8,002 + 2 = 8,104 bytes.
    EXPECT_LE(cut.value().size(), units + chapter.size() + 2);
    EXPECT_TRUE(bounded.value().starts_with(cut.value()));
  }
}

// Corrupt and I/O failures share the "damaged" wording and differ in their code alone, and a
// cancelled request also carries IoError. The substr(7) drops the "error: " prefix that drm() adds
// for read_book.
TEST(Epub, ErrorWordingAndCodes) {
  struct ErrorCase {
    EpubError error;
    std::string message;
    RejectCode code;
  };
  const ErrorCase cases[] = {
      {EpubError::from_zip(ZipGateError::rejected("zip rejected: x")),
       "Cannot read EPUB: the file is too large to unpack safely (zip rejected: x)", RejectCode::ZipRejected},
      {EpubError::from_zip(ZipGateError::corrupt("zip: y")), "Cannot read EPUB: the file is damaged (zip: y)",
       RejectCode::Corrupt},
      {EpubError::from_zip(ZipGateError{ZipGateError::Kind::Io, "Input/output error"}),
       "Cannot read EPUB: the file is damaged (Input/output error)", RejectCode::IoError},
      {EpubError::from_zip(ZipGateError::cancelled()), "Request was cancelled by the client.", RejectCode::IoError},
      {EpubError::drm("d"), drm("d").substr(7), RejectCode::PasswordProtected},
      {EpubError::malformed("Cannot read EPUB: m"), "Cannot read EPUB: m", RejectCode::Corrupt},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.reject_code(), c.code) << c.message;
  }
}

TEST(Epub, CorpusBooksGiveTheirPhrases) {
  const auto listed = corpus_manifest_by_path("epub/");
  ASSERT_FALSE(listed.empty());
  const std::vector<std::string> books = corpus_documents("epub", ".epub");
  // The corpus may hold books that the manifest does not list, but not fewer books than it lists.
  EXPECT_GE(books.size(), listed.size());
  for (const std::string& name : books) {
    auto archive = open_zip_file(corpus_path(name));
    ASSERT_TRUE(archive) << name << ": " << archive.error().message();
    auto text = extract_epub(archive.value(), {}, CancelFlag(false));
    ASSERT_TRUE(text) << name << ": " << text.error().message();
    EXPECT_TRUE(is_valid_utf8(text.value())) << name;
    EXPECT_FALSE(text.value().empty()) << name;
    const auto found = listed.find(name);
    // Books without a manifest entry have no phrases to look for; they were still checked for
    // valid, non-empty text above.
    if (found == listed.end()) continue;
    for (const std::string& fault : phrase_faults(found->second, text.value())) ADD_FAILURE() << fault;
  }
}

TEST(Epub, CorpusDrmBooksAreRefused) {
  for (const char* name : {"encrypted/epub20_minimal_encryption.epub", "encrypted/epub20_encryption_binary_content.epub",
                           "encrypted/ocf-encryption-unknown-valid.epub"}) {
    auto archive = open_zip_file(corpus_path(name));
    // Opening must succeed, because the refusal has to come from extract_epub and not from the zip
    // layer.
    ASSERT_TRUE(archive) << name << ": " << archive.error().message();
    auto text = extract_epub(archive.value(), {}, CancelFlag(false));
    ASSERT_FALSE(text) << name;
    // Checks the kind instead of the wording, so any of the DRM reasons will do while a
    // damaged-file error will not.
    EXPECT_EQ(text.error().kind, EpubError::Kind::Drm) << name << ": " << text.error().message();
  }
}
