/*
 * Pins down how a reference written inside a package becomes a path within that package, through
 * two resolvers with different rules and the path, percent and scheme helpers. resolve_target
 * answers an external or badly escaped reference with an empty string, while resolve_epub_href
 * answers nullopt, because there an empty path is a real result. The resolver tests walk tables,
 * and a failing row prints its base and reference so that it can be found. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include "extract/common/rels.hpp"

using namespace tessel;

// The last segment of the base is dropped, the target is appended and its ".." segments are
// folded: "ppt/slides/slide3.xml" leaves "ppt/slides", and "../media/image1.png" removes "slides",
// giving "ppt/media/image1.png". A leading slash starts at the package root instead, and surplus
// ".." segments stop there.
TEST(Rels, ResolveTarget) {
  struct Case {
    std::string_view base;
    std::string_view target;
    // Empty when the target names nothing in the package, be it external or wrongly escaped; the
    // two cases cannot be told apart.
    std::string_view expected;
  };
  // Escapes are decoded before folding, so "%2e%2e" climbs like "..": "word/media/../../x.png"
  // ends as "x.png".
  const Case cases[] = {
      {"word/document.xml", "media/image1.png", "word/media/image1.png"},
      {"ppt/slides/slide3.xml", "../media/image1.png", "ppt/media/image1.png"},
      {"word/document.xml", "/customXml/item1.xml", "customXml/item1.xml"},
      {"word/document.xml", "../../../../x.xml", "x.xml"},
      {"word/document.xml", "./a/./b//c.xml", "word/a/b/c.xml"},
      {"", "word/document.xml", "word/document.xml"},
      {"", "/word/document.xml", "word/document.xml"},
      {"document.xml", "styles.xml", "styles.xml"},
      // An empty target names the directory of the base.
      {"word/document.xml", "", "word"},
      {"word/sub/", "a.xml", "word/sub/a.xml"},
      // The base's directory is taken as written, the target is folded.
      {"a/../b/c.xml", "d.xml", "a/../b/d.xml"},
      {"a/b/c.xml", "../../../d.xml", "d.xml"},
      // External references in every scheme form, a drive letter included.
      {"word/document.xml", "https://example.com/a", ""},
      {"word/document.xml", "mailto:someone@example.com", ""},
      {"word/document.xml", "file:///C:/x.docx", ""},
      {"word/document.xml", "C:\\docs\\x.docx", ""},
      {"word/document.xml", "a+b-c.d:rest", ""},
      // Not a scheme: the ':' comes after a character no scheme holds.
      {"word/document.xml", "media/a:b.png", "word/media/a:b.png"},
      {"word/document.xml", "1a:b.png", "word/1a:b.png"},
      // Percent decoding is strict.
      {"word/document.xml", "media/my%20image.png", "word/media/my image.png"},
      {"word/document.xml", "media/caf%C3%A9.png", "word/media/caf\xC3\xA9.png"},
      {"word/document.xml", "media/%2", ""},
      {"word/document.xml", "media/%zz.png", ""},
      {"word/document.xml", "media/%FF.png", ""},
      {"word/document.xml", "media/%2e%2e/%2e%2e/x.png", "x.png"},
      // Backslashes are separators.
      {"ppt/slides/slide1.xml", "..\\media\\image1.png", "ppt/media/image1.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_target(c.base, c.target), c.expected) << c.base << " + " << c.target;
  }
}

// White space around the href, the query and the fragment are cut off first. If nothing is left,
// the href names the base document itself, unlike resolve_target, which gives its directory.
TEST(Rels, ResolveEpubHref) {
  struct Case {
    std::string_view base;
    std::string_view href;
    // nullopt means that the href leaves the package; "" is the package root, as for "/".
    std::optional<std::string_view> expected;
  };
  // Two leading slashes in any mix of '/' and '\' leave the package, yet a backslash further in is
  // an ordinary character of the name.
  const Case cases[] = {
      {"OEBPS/content.opf", "text/ch1.xhtml#sec2", "OEBPS/text/ch1.xhtml"},
      {"OEBPS/text/ch1.xhtml", "#note3", "OEBPS/text/ch1.xhtml"},
      {"OEBPS/text/ch1.xhtml", "", "OEBPS/text/ch1.xhtml"},
      {"OEBPS/text/ch1.xhtml", "?q=1", "OEBPS/text/ch1.xhtml"},
      {"OEBPS/content.opf", "  text/ch2.xhtml?x=1#y \n", "OEBPS/text/ch2.xhtml"},
      {"OEBPS/content.opf", "\xE3\x80\x80text/ch2.xhtml", "OEBPS/text/ch2.xhtml"},  // ideographic space
      {"OEBPS/text/ch1.xhtml", "../images/a.png", "OEBPS/images/a.png"},
      {"OEBPS/text/ch1.xhtml", "/OEBPS/b.xhtml", "OEBPS/b.xhtml"},
      {"content.opf", "ch1.xhtml", "ch1.xhtml"},
      {"OEBPS//./content.opf", "ch1.xhtml", "OEBPS/ch1.xhtml"},
      {"OEBPS/content.opf", "../../../ch1.xhtml", "ch1.xhtml"},
      // Leaving the package.
      {"OEBPS/content.opf", "//cdn.example/x.css", std::nullopt},
      {"OEBPS/content.opf", "\\\\server\\share", std::nullopt},
      {"OEBPS/content.opf", "/\\x", std::nullopt},
      {"OEBPS/content.opf", "\\/x", std::nullopt},
      {"OEBPS/content.opf", "mailto:a@example.com", std::nullopt},
      {"OEBPS/content.opf", "https://example.com/", std::nullopt},
      {"OEBPS/content.opf", "/", ""},
      // Percent decoding falls back to the href as written; backslashes stay.
      {"OEBPS/content.opf", "my%20chapter.xhtml", "OEBPS/my chapter.xhtml"},
      {"OEBPS/content.opf", "100%.xhtml", "OEBPS/100%.xhtml"},
      {"OEBPS/content.opf", "a%FF.xhtml", "OEBPS/a%FF.xhtml"},
      {"OEBPS/content.opf", "text\\ch1.xhtml", "OEBPS/text\\ch1.xhtml"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> got = resolve_epub_href(c.base, c.href);
    // Rewrapped so that both sides have the same type; nullopt stays distinct from an expected
    // empty path.
    std::optional<std::string> expected;
    if (c.expected) expected = std::string(*c.expected);
    EXPECT_EQ(got, expected) << c.base << " + " << c.href;
  }
}

TEST(Rels, PathHelpers) {
  // Empty and "." segments vanish and ".." takes "c" with it; no slash is left at either end.
  EXPECT_EQ(normalize_zip_path("/a//b/./c/../d/"), "a/b/d");
  EXPECT_EQ(normalize_zip_path("../../x"), "x");
  EXPECT_EQ(normalize_zip_path(""), "");
  EXPECT_EQ(percent_decode_strict("no escapes %"), std::nullopt);
  EXPECT_EQ(percent_decode_strict("plain"), "plain");
  EXPECT_EQ(percent_decode_strict("%41%62%2f"), "Ab/");
  EXPECT_EQ(percent_decode_strict("%4"), std::nullopt);
  // The escape itself is well formed, but the decoded byte is an unfinished UTF-8 sequence. The
  // next line shows that unescaped bytes are held to the same rule.
  EXPECT_EQ(percent_decode_strict("%C3"), std::nullopt);
  EXPECT_EQ(percent_decode_strict("\xC3"), std::nullopt);
  // One letter is enough for a scheme, which is what makes a drive letter external.
  EXPECT_TRUE(has_uri_scheme("C:"));
  EXPECT_TRUE(has_uri_scheme("x-y+z.w:"));
  EXPECT_FALSE(has_uri_scheme(""));
  EXPECT_FALSE(has_uri_scheme(":x"));
  EXPECT_FALSE(has_uri_scheme("ab"));
  EXPECT_FALSE(has_uri_scheme("a/b:c"));
}
