#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "extract/docx/docx.hpp"
#include "extract/docx/parts.hpp"
#include "support/alloc_counter.hpp"
#include "support/manifest.hpp"
#include "support/paths.hpp"
#include "support/repeated.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"

using namespace tessel;
using namespace tessel::test;

namespace {

constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string document(std::string_view body) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
             "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
             "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
             "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>") +
         std::string(body) + "<w:sectPr><w:pgSz w:w=\"12240\"/></w:sectPr></w:body></w:document>";
}

std::string run(std::string_view text) { return "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>"; }
std::string para(std::string_view text) { return "<w:p>" + run(text) + "</w:p>"; }
std::string styled(std::string_view style, std::string_view text) {
  return "<w:p><w:pPr><w:pStyle w:val=\"" + std::string(style) + "\"/></w:pPr>" + run(text) + "</w:p>";
}
std::string cell(std::string_view inner) { return "<w:tc><w:tcPr><w:tcW w:w=\"0\"/></w:tcPr>" + std::string(inner) + "</w:tc>"; }
std::string row(std::string_view cells) { return "<w:tr><w:trPr/>" + std::string(cells) + "</w:tr>"; }
std::string table(std::string_view rows) {
  return "<w:tbl><w:tblPr><w:tblW w:w=\"0\"/></w:tblPr><w:tblGrid><w:gridCol/></w:tblGrid>" + std::string(rows) + "</w:tbl>";
}

std::string styles_part(std::string_view styles) {
  return "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + std::string(styles) +
         "</w:styles>";
}
// One paragraph style; `inner` holds its properties.
std::string style(std::string_view id, std::string_view inner) {
  return "<w:style w:type=\"paragraph\" w:styleId=\"" + std::string(id) + "\">" + std::string(inner) + "</w:style>";
}
std::string val(std::string_view element, std::string_view value) {
  return "<w:" + std::string(element) + " w:val=\"" + std::string(value) + "\"/>";
}

struct Rel {
  std::string type;  // last segment, e.g. "header"
  std::string target;
  bool external = false;
};

std::string rels_part(const std::vector<Rel>& rels) {
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int id = 1;
  for (const Rel& rel : rels) {
    out += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + std::string(kRelNs) + rel.type +
           "\" Target=\"" + rel.target + "\"" + (rel.external ? " TargetMode=\"External\"" : "") + "/>";
  }
  return out + "</Relationships>";
}

using Parts = std::vector<std::pair<std::string, std::string>>;

// The extracted text, or "error: {message}".
std::string extract_within(const Parts& parts, const TextBudget& budget, bool cancelled = false) {
  ZipWriter writer;
  for (const auto& [name, content] : parts) writer.add(name, content);
  auto archive = open_zip(writer.finish());
  if (!archive) return "open failed: " + archive.error().message();
  auto text = extract_docx(archive.value(), budget, CancelFlag(cancelled));
  if (!text) return text.error().is_cancelled() ? "cancelled" : "error: " + text.error().message();
  return text.value();
}

std::string extract(const Parts& parts, std::optional<uint64_t> max_chars = std::nullopt) {
  return extract_within(parts, TextBudget{max_chars, std::nullopt});
}

std::string extract_body(std::string_view body, std::optional<std::string> styles = std::nullopt) {
  Parts parts{{"word/document.xml", document(body)}};
  if (styles) parts.emplace_back("word/styles.xml", *styles);
  return extract(parts);
}

struct Case {
  const char* what;
  std::string body;
  std::string expected;
};

void expect_bodies(const std::vector<Case>& cases, std::optional<std::string> styles = std::nullopt) {
  for (const Case& c : cases) EXPECT_EQ(extract_body(c.body, styles), c.expected) << c.what;
}

}  // namespace

TEST(Docx, HeadingsFromEachSource) {
  const std::string styles = styles_part(
      style("H3a", val("name", "heading 3")) + style("H3b", val("name", "HEADING3")) +
      style("H2x", val("name", "Heading 2 Custom")) + style("H12", val("name", "heading 12")) + style("T", val("name", " Title ")) +
      style("Spaced", val("name", " heading 2")) +
      style("Out", "<w:pPr>" + val("outlineLvl", "1") + "</w:pPr>") +
      style("Chain3", val("basedOn", "Chain2")) + style("Chain2", val("basedOn", "Chain1")) +
      style("Chain1", val("name", "heading 4")) +
      style("Body9", val("basedOn", "Chain1") + "<w:pPr>" + val("outlineLvl", "9") + "</w:pPr>") +
      style("LoopA", val("basedOn", "LoopB")) + style("LoopB", val("basedOn", "LoopA")) +
      style("Heading1", val("name", "Normal")) +
      "<w:style w:type=\"character\" w:styleId=\"CharH\">" + val("name", "heading 2") + "</w:style>");
  expect_bodies(
      {
          {"name heading 3", styled("H3a", "a"), "### a"},
          {"name without space, any case", styled("H3b", "b"), "### b"},
          {"title", styled("T", "c"), "# c"},
          {"name starting with a heading", styled("H2x", "c2"), "## c2"},
          {"two digits are not a heading level", styled("H12", "c3"), "c3"},
          {"only the title test trims the name", styled("Spaced", "c4"), "c4"},
          {"outline level in the style", styled("Out", "d"), "## d"},
          {"basedOn chain", styled("Chain3", "e"), "#### e"},
          {"outline level 9 overrides the chain", styled("Body9", "f"), "f"},
          {"looping chain is cut", styled("LoopA", "g"), "g"},
          {"a defined style wins over its built-in id", styled("Heading1", "h"), "h"},
          {"character styles do not count", styled("CharH", "i"), "i"},
          {"outline level 8 gives six hashes",
           "<w:p><w:pPr>" + val("outlineLvl", "8") + "</w:pPr>" + run("j") + "</w:p>", "###### j"},
          {"empty heading keeps hashes and space", "<w:p><w:pPr>" + val("outlineLvl", "0") + "</w:pPr></w:p>", "# "},
      },
      styles);
  // Without a styles part the built-in ids still name headings.
  expect_bodies({{"Heading2 without styles", styled("Heading2", "k"), "## k"},
                 {"Heading10 is not a heading", styled("Heading10", "l"), "l"}});
}

TEST(Docx, StyleChainsResolveInLinearTime) {
  // A 200000-style chain: each style inherits the heading at its root.
  std::string styles = style("S0", val("name", "heading 5"));
  for (int i = 1; i < 200000; ++i) styles += style("S" + std::to_string(i), val("basedOn", "S" + std::to_string(i - 1)));
  const docx::StyleFacts facts = docx::paragraph_style_facts(styles_part(styles));
  ASSERT_EQ(facts.size(), 200000u);
  EXPECT_EQ(facts.at("S199999").heading_level, 5u);
  // A loop: each member sees the loop from itself.
  const docx::StyleFacts loop = docx::paragraph_style_facts(styles_part(
      style("A", val("basedOn", "B")) + style("B", val("basedOn", "C") + val("name", "heading 2")) +
      style("C", val("basedOn", "A") + val("name", "heading 3")) + style("D", val("basedOn", "C"))));
  EXPECT_EQ(loop.at("A").heading_level, 2u);
  EXPECT_EQ(loop.at("B").heading_level, 2u);
  EXPECT_EQ(loop.at("C").heading_level, 3u);
  EXPECT_EQ(loop.at("D").heading_level, 3u);
}

TEST(Docx, Lists) {
  const std::string styles = styles_part(style("ListPara", "<w:pPr><w:numPr>" + val("numId", "4") + "</w:numPr></w:pPr>") +
                                         style("Unlisted", val("basedOn", "ListPara") + "<w:pPr>" + val("numId", "0") + "</w:pPr>"));
  const std::string num_pr = "<w:numPr>" + val("ilvl", "0") + val("numId", "3") + "</w:numPr>";
  expect_bodies(
      {
          {"numbering properties", "<w:p><w:pPr>" + num_pr + "</w:pPr>" + run("one") + "</w:p>", "- one"},
          {"numId 0 is plain", "<w:p><w:pPr><w:numPr>" + val("numId", "0") + "</w:numPr></w:pPr>" + run("two") + "</w:p>", "two"},
          {"list style", styled("ListPara", "three"), "- three"},
          {"list style switched off", styled("Unlisted", "four"), "four"},
      },
      styles);
}

TEST(Docx, Tables) {
  expect_bodies({
      {"two rows of two cells",
       table(row(cell(para("a")) + cell(para("b"))) + row(cell(para("c")) + cell(para("d")))), "a | b\nc | d"},
      {"two paragraphs in a cell", table(row(cell(para("x") + para("y")))), "x y"},
      {"line break inside a cell", table(row(cell("<w:p>" + run("up") + "<w:r><w:t>  </w:t><w:br/></w:r>" + run("\tdown") + "</w:p>"))),
       "up down"},
      {"nested table flattened into its cell",
       table(row(cell(para("before") + table(row(cell(para("1")) + cell(para("2"))) + row(cell(para("3")) + cell(para("4"))))) +
                 cell(para("z")))),
       "before 1 | 2 3 | 4 | z"},
      {"row without cells", table(row("")) + para("after"), "\nafter"},
  });
}

TEST(Docx, RunContent) {
  expect_bodies({
      {"tracked changes read as accepted",
       "<w:p>" + run("keep ") + "<w:ins><w:r><w:t>inserted</w:t></w:r></w:ins><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>" +
           "<w:moveFrom><w:r><w:t>moved away</w:t></w:r></w:moveFrom><w:moveTo>" + run(" moved here") + "</w:moveTo></w:p>",
       "keep inserted moved here"},
      {"field codes",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> HYPERLINK \"x\" </w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + run("link text") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       "link text"},
      {"ruby text", "<w:p><w:r><w:ruby><w:rt>" + run("とう") + "</w:rt><w:rubyBase>" + run("東") + "</w:rubyBase></w:ruby></w:r></w:p>", "東"},
      {"hidden run with its tab and break",
       "<w:p>" + run("seen") + "<w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden</w:t><w:tab/><w:br/></w:r>" +
           "<w:r><w:rPr><w:vanish w:val=\"0\"/></w:rPr><w:t>!</w:t></w:r></w:p>",
       "seen!"},
      {"marks", "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:noBreakHyphen/><w:sym w:font=\"Symbol\" w:char=\"03A9\"/>"
                "<w:sym w:char=\"D800\"/><w:sym w:char=\"41\"/><w:br w:type=\"page\"/><w:cr/><w:t>c</w:t></w:r></w:p>",
       "a\tb-\xCE\xA9\nc"},
      {"references", "<w:p><w:r><w:t>x&amp;y &#x263A; &#65;</w:t></w:r></w:p>", "x&y \xE2\x98\xBA A"},
      {"image description at its place",
       "<w:p>" + run("see ") + "<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"p\" descr=\"a cat\"/></wp:inline></w:drawing></w:r>" +
           "<w:r><w:drawing><wp:docPr id=\"2\" title=\"titled\" descr=\"\"/></w:drawing></w:r>" +
           "<w:r><w:drawing><wp:docPr id=\"3\" descr=\"secret\" hidden=\"1\"/></w:drawing></w:r>" + run(" here") + "</w:p>",
       "see [image: a cat][image: titled] here"},
      {"fallback content read once",
       "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:t>choice</w:t></mc:Choice>"
       "<mc:Fallback><w:t>fallback</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>",
       "choice"},
      {"text box paragraph closes first",
       "<w:p>" + run("outer") + "<w:r><w:txbxContent>" + para("inner") + "</w:txbxContent></w:r></w:p>", "inner\nouter"},
      {"empty paragraphs are empty lines", "<w:p/>" + para("x") + "<w:p></w:p>", "\nx\n"},
  });
}

TEST(Docx, ImageOnlyBodies) {
  const std::string picture = "<w:p><w:r><w:drawing><wp:docPr id=\"1\" name=\"p\"/></w:drawing></w:r></w:p>";
  expect_bodies({{"two pictures", picture + "<w:p><w:r><w:pict/></w:r></w:p>" + para(" "),
                  "[image-only document: 2 images, no extractable text]"},
                 {"one picture", picture, "[image-only document: 1 image, no extractable text]"},
                 {"a picture beside text", picture + para("words"), "\nwords"}});
  const Parts parts{{"word/document.xml", document(picture)},
                    {"word/_rels/document.xml.rels", rels_part({{"header", "header1.xml"}})},
                    {"word/header1.xml", "<w:hdr xmlns:w=\"w\">" + para("Top") + "</w:hdr>"}};
  EXPECT_EQ(extract(parts), "[image-only document: 1 image, no extractable text]\n## Header\nTop");
  // Blank lines that used up the budget make way for the placeholder.
  EXPECT_EQ(extract({{"word/document.xml", document(picture + "<w:p/><w:p/><w:p/>")}}, 2),
            "[image-only document: 1 image, no extractable text]");
}

TEST(Docx, NotesAndStories) {
  const std::string notes =
      "<w:footnotes xmlns:w=\"w\"><w:footnote w:type=\"separator\" w:id=\"-1\">" + para("----") + "</w:footnote>"
      "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\">" + para("~~~~") + "</w:footnote>"
      "<w:footnote w:id=\"1\">" + para("first") + para("second") + "</w:footnote>"
      "<w:footnote w:id=\"2\">" + table(row(cell(para("t1")) + cell(para("t2")))) + "</w:footnote></w:footnotes>";
  const Parts parts{
      {"word/document.xml", document(para("Body"))},
      {"word/_rels/document.xml.rels",
       rels_part({{"header", "header1.xml"}, {"footer", "/word/footer1.xml"}, {"header", "./header1.xml"},
                  {"comments", "comments.xml"}, {"header", "http://example.com/h.xml", true}, {"header", "missing.xml"},
                  {"endnotes", "notes/end.xml"}})},
      {"word/footnotes.xml", notes},
      {"word/notes/end.xml", "<w:endnotes xmlns:w=\"w\"><w:endnote w:id=\"1\">" + para("end") + "</w:endnote></w:endnotes>"},
      {"word/endnotes.xml", "<w:endnotes xmlns:w=\"w\"><w:endnote w:id=\"1\">" + para("not this one") + "</w:endnote></w:endnotes>"},
      {"word/header1.xml", "<w:hdr xmlns:w=\"w\"><w:p/></w:hdr>"},
      {"word/footer1.xml", "<w:ftr xmlns:w=\"w\"></w:ftr>"},
      {"word/comments.xml", "<w:comments xmlns:w=\"w\"><w:comment w:id=\"0\">" + para("note this") + "</w:comment></w:comments>"},
  };
  EXPECT_EQ(extract(parts),
            "Body\n## Footnotes\nfirst second\nt1 | t2\n## Endnotes\nend\n## Header\n\n## Comments\nnote this");
}

TEST(Docx, MainPartThroughPackageRelationships) {
  const std::string package_rels = rels_part({{"officeDocument", "/docs/main.xml"}});
  EXPECT_EQ(extract({{"_rels/.rels", package_rels}, {"docs/main.xml", document(para("found"))}}), "found");
  const std::string two = rels_part({{"officeDocument", "absent.xml"}, {"thumbnail", "docs/main.xml"},
                                     {"officeDocument", "docs/main.xml"}});
  EXPECT_EQ(extract({{"_rels/.rels", two}, {"docs/main.xml", document(para("second"))}}), "second");
  // Companion names default to the main part's folder.
  EXPECT_EQ(extract({{"_rels/.rels", package_rels},
                     {"docs/main.xml", document(styled("Big", "t"))},
                     {"docs/styles.xml", styles_part(style("Big", val("name", "Title")))}}),
            "# t");
  const std::string missing = "error: docx: main document part not found";
  EXPECT_EQ(extract({{"_rels/.rels", rels_part({{"officeDocument", "nowhere.xml"}})}}), missing);
  EXPECT_EQ(extract({{"Word/Document.xml", document(para("case"))}}), missing);
  EXPECT_EQ(extract({}), missing);
  EXPECT_EQ(extract({}, 0), "");
}

TEST(Docx, BudgetStopsEarly) {
  std::string body;
  for (int i = 0; i < 100; ++i) body += para("line " + std::to_string(i));
  const Parts parts{{"word/document.xml", document(body)},
                    {"word/footnotes.xml", "<w:footnotes xmlns:w=\"w\"><w:footnote w:id=\"1\">" + para("fn") + "</w:footnote></w:footnotes>"},
                    {"word/endnotes.xml", "<w:endnotes xmlns:w=\"w\"><w:endnote w:id=\"1\">" + para("en") + "</w:endnote></w:endnotes>"}};
  // "line 0\nline 1" uses 14 units; the line that reaches the budget stays whole.
  EXPECT_EQ(extract(parts, 13), "line 0\nline 1");
  EXPECT_EQ(extract(parts, 14), "line 0\nline 1");
  EXPECT_EQ(extract(parts, 15), "line 0\nline 1\nline 2");
  const std::string all = extract(parts);
  const std::string lines = all.substr(0, all.find("\n## Footnotes"));
  EXPECT_EQ(all, lines + "\n## Footnotes\nfn\n## Endnotes\nen");
  // The budget runs out at the footnotes' heading: its note and the endnotes are left out.
  EXPECT_EQ(extract(parts, utf16_length(lines) + 2), lines + "\n## Footnotes");
}

// Once the text holds more than the answer keeps, reading stops, and the
// answer, cut there, is what the whole text gives cut there.
TEST(Docx, StopsOnceTheTextPassesTheCut) {
  std::string body;
  for (int i = 0; i < 200; ++i) body += para("line " + std::to_string(i));
  const Parts parts{{"word/document.xml", document(body)},
                    {"word/footnotes.xml", "<w:footnotes xmlns:w=\"w\"><w:footnote w:id=\"1\">" + para("fn") + "</w:footnote></w:footnotes>"}};
  const std::string all = extract(parts);
  for (const uint64_t cut : {0u, 1u, 7u, 30u, 500u}) {
    for (const std::optional<uint64_t> max_chars : {std::optional<uint64_t>(), std::optional<uint64_t>(20), std::optional<uint64_t>(400)}) {
      const std::string whole = extract(parts, max_chars);
      const std::string stopped = extract_within(parts, TextBudget{max_chars, cut});
      EXPECT_LT(stopped.size(), all.size()) << cut;
      EXPECT_EQ(truncate_utf16_units(stopped, cut), truncate_utf16_units(whole, cut)) << cut;
    }
  }
  // A cut past the whole text reads it all.
  EXPECT_EQ(extract_within(parts, TextBudget{std::nullopt, utf16_length(all)}), all);
}

// Blank lines past the cut do not stop the body: its pictures still decide
// whether it becomes the image-only line, and with what count.
TEST(Docx, BlankLinesPastTheCutStillCountThePictures) {
  const std::string picture = "<w:p><w:r><w:drawing><wp:docPr id=\"1\" name=\"p\"/></w:drawing></w:r></w:p>";
  std::string blanks;
  for (int i = 0; i < 40; ++i) blanks += "<w:p/>";
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"pictures on both sides of the blank lines", picture + blanks + picture},
      {"text after the blank lines", picture + blanks + para("x")},
      {"blank lines only", blanks},
  };
  for (const auto& c : cases) {
    const Parts parts{{"word/document.xml", document(c.body)}};
    const std::string whole = extract(parts);
    for (const uint64_t cut : {5u, 20u}) {
      EXPECT_EQ(truncate_utf16_units(extract_within(parts, TextBudget{std::nullopt, cut}), cut),
                truncate_utf16_units(whole, cut))
          << c.what << ", cut " << cut;
    }
  }
  EXPECT_EQ(extract_within({{"word/document.xml", document(picture + blanks + picture)}}, TextBudget{std::nullopt, 5}),
            "[image-only document: 2 images, no extractable text]");
}

TEST(Docx, CancelledRequestsStop) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += para("words");
  EXPECT_EQ(extract_within({{"word/document.xml", document(body)}}, TextBudget{}, true), "cancelled");
  // Nothing to read once the budget is zero, so nothing to cancel either.
  EXPECT_EQ(extract_within({{"word/document.xml", document(body)}}, TextBudget{0, std::nullopt}, true), "");
}

// Depth limits keep every block a block: paragraphs nested in text boxes
// past any limit are still lines of their own, innermost first, and tables
// past the depth kept still give every paragraph, each set off by a space.
TEST(Docx, DeepNestingKeepsTextAndSeparators) {
  constexpr int kDepth = 100;
  std::string paragraphs;
  std::string lines;
  for (int i = 1; i <= kDepth; ++i) paragraphs += "<w:p>" + run("p" + std::to_string(i)) + "<w:r><w:txbxContent>";
  for (int i = kDepth; i >= 1; --i) {
    paragraphs += "</w:txbxContent></w:r></w:p>";
    lines += (i == kDepth ? "p" : "\np") + std::to_string(i);
  }
  EXPECT_EQ(extract_body(paragraphs), lines);

  std::string tables;
  std::string cells;
  for (int i = 1; i <= kDepth; ++i) {
    tables += "<w:tbl><w:tr><w:tc>" + para("c" + std::to_string(i));
    cells += (i == 1 ? "c" : " c") + std::to_string(i);
  }
  for (int i = 0; i < kDepth; ++i) tables += "</w:tc></w:tr></w:tbl>";
  EXPECT_EQ(extract_body(tables), cells);
}

// Rows and cells that open and close out of turn read as before: a cell
// outlives the row it opened in, a row ends inside a cell.
TEST(Docx, RowsAndCellsOutOfTurn) {
  expect_bodies({
      {"row ends inside a cell: the cell is dropped",
       "<w:tbl><w:tr>" + cell(para("a")) + "<w:tc>" + para("b") + "</w:tr></w:tc>" + row(cell(para("c"))) + "</w:tbl>",
       "a\nc"},
      {"rows open and end inside a cell, which joins the last one",
       "<w:tbl><w:tr>" + cell(para("a")) + "<w:tc>" + para("b") + "</w:tr><w:tr></w:tr><w:tr></w:tc></w:tr></w:tbl>",
       "a\n\nb"},
      {"a new cell replaces an open one", "<w:tbl><w:tr><w:tc>" + para("lost") + cell(para("kept")) + "</w:tr></w:tbl>",
       "kept"},
      {"line feeds around a nested table",
       table(row(cell("<w:p>" + run("x") + "<w:r><w:br/></w:r></w:p>" + table(row(cell(para(" y")))) + para("\tz")))),
       "x y \tz"},
  });
}

TEST(Docx, MalformedXmlKeepsWhatWasRead) {
  const std::string rows = row(cell(para("Name")) + cell(para("Dept"))) + row(cell(para("Ann")) + cell(para("Sales")));
  expect_bodies({
      {"broken reference", para("kept") + "<w:p><w:r><w:t>a & b</w:t></w:r></w:p>" + para("lost"), "kept\na "},
      {"stray end tag", para("kept") + "</w:body></w:document></w:p>" + para("lost"), "kept"},
      // The finished rows of an open table stand; the row the error cut is dropped.
      {"error inside a table", para("Intro") + "<w:tbl>" + rows + row(cell(para("Bob")) + cell(para("R&D"))) +
                                   "</w:tbl>" + para("After"),
       "Intro\nName | Dept\nAnn | Sales"},
      {"error inside a nested table",
       "<w:tbl>" + rows + "<w:tr>" + cell("<w:tbl>" + row(cell(para("inner"))) + "<w:tr>" + cell(para("x & y"))),
       "Name | Dept\nAnn | Sales"},
      {"part cut short", para("one") + "<w:tbl>" + rows + "<w:tr><w:tc><w:p><w:r><w:t>ha", "one\nName | Dept\nAnn | Sales"},
      {"open paragraph at the end", para("one") + "<w:p>" + run("two"), "one\ntwo"},
  });
  EXPECT_EQ(extract({{"word/document.xml", document(para("\xFF" "bad utf-8"))}}), "\xEF\xBF\xBD" "bad utf-8");
  EXPECT_EQ(extract({{"word/document.xml", document(para("x"))}, {"word/styles.xml", "<w:styles><w:style"}}), "x");
}

TEST(Docx, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 1000000;
  std::string tables;
  tables.reserve(kDepth * 40);
  for (int i = 0; i < kDepth; ++i) tables += "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p>";
  for (int i = 0; i < kDepth; ++i) tables += "</w:tc></w:tr></w:tbl>";
  const std::string text = extract_body(tables);
  EXPECT_EQ(text.size(), 2u * kDepth - 1);  // every level's "a", joined by spaces
  // Never closed: every open paragraph is written as an empty line of its own.
  std::string paras;
  for (int i = 0; i < kDepth; ++i) paras += "<w:p>";
  EXPECT_EQ(extract_body(paras + "</w:p>"), std::string(kDepth - 1, '\n'));
}

// Reading a package holds one part at a time, and what reading it builds
// stays within four times the part plus 16 MiB, whatever the part's shape;
// the text the extraction returns comes on top.
TEST(Docx, MemoryBoundedWhateverTheShape) {
  constexpr size_t kPart = 12 << 20;
  constexpr size_t kSlack = 16 << 20;
  const std::string rels_head = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const std::string words = para("some words of ordinary text in a paragraph");
  struct Shape {
    const char* name;
    Parts parts;
    std::string expected;
    bool whole = true;  // the text is `expected`, not just starts with it
  };
  const Shape shapes[] = {
      {"unclosed elements in the document relationships",
       {{"word/document.xml", document(para("body"))}, {"word/_rels/document.xml.rels", test::repeated_to(rels_head, "<a>", kPart)}},
       "body"},
      {"unclosed elements in the package relationships",
       {{"_rels/.rels", test::repeated_to(rels_head, "<a>", kPart)}, {"other.xml", "x"}},
       "error: docx: main document part not found"},
      {"unclosed elements in the main part", {{"word/document.xml", test::repeated_to("<w:document><w:body>", "<a>", kPart)}}, ""},
      {"millions of open paragraphs", {{"word/document.xml", test::repeated_to("<w:document><w:body>", "<w:p>", kPart)}},
       std::string((kPart - std::string_view("<w:document><w:body>").size() + 4) / 5 - 1, '\n')},
      {"control characters", {{"word/document.xml", document(para(std::string(kPart, '\x01') + "end"))}}, "end"},
      {"three large parts",
       {{"word/document.xml", document(test::repeated_to("", words, kPart))},
        {"word/footnotes.xml", "<w:footnotes><w:footnote>" + test::repeated_to("", words, kPart) + "</w:footnote></w:footnotes>"},
        {"word/styles.xml", styles_part(test::repeated_to("", style("S", val("name", "heading 1")), kPart))}},
       "some words", false},
  };
  for (const Shape& shape : shapes) {
    size_t largest = 0;
    for (const auto& part : shape.parts) largest = std::max(largest, part.second.size());
    ZipWriter writer;
    for (const auto& [name, content] : shape.parts) writer.add(name, content);
    auto archive = open_zip(writer.finish());
    ASSERT_TRUE(archive.ok()) << shape.name;
    std::string text;
    const size_t peak = test::peak_bytes_during([&] {
      auto extracted = extract_docx(archive.value(), TextBudget{std::nullopt, std::nullopt}, CancelFlag(false));
      text = extracted ? std::move(extracted).value() : "error: " + extracted.error().message();
    });
    EXPECT_LE(peak, 4 * largest + text.size() + kSlack) << shape.name;
    EXPECT_TRUE(std::string_view(text).starts_with(shape.expected)) << shape.name << ": " << text.substr(0, 80);
    if (shape.whole) {
      EXPECT_EQ(text.size(), shape.expected.size()) << shape.name;
    }
  }
}

// The same document written with the usual "w:" prefix, with Word's
// namespace as the default one (attributes, which a default namespace never
// covers, under another prefix), with other prefixes bound to the same
// namespaces, and in the strict form's namespace.
TEST(Docx, NamesMatchByNamespaceWhateverThePrefix) {
  constexpr std::string_view kWord = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  constexpr std::string_view kStrictWord = "http://purl.oclc.org/ooxml/wordprocessingml/main";
  constexpr std::string_view kDrawing = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
  const std::string body =
      styled("Heading2", "Title") + styled("Quote", "Styled") +
      "<w:p><w:r><w:t>one</w:t><w:tab/><w:t>two</w:t><w:br/><w:t>three</w:t></w:r>"
      "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
      "<w:r><w:rPr><w:vanish/></w:rPr><w:t>hidden</w:t></w:r>"
      "<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" descr=\"a chart\"/></wp:inline></w:drawing></w:r></w:p>" +
      table(row(cell(para("a")) + cell(para("b"))));
  const std::string styles = style("Quote", val("name", "heading 3"));
  const std::string expected = "## Title\n### Styled\none\ttwo\nthree[image: a chart]\na | b";

  // Element prefix, attribute prefix and the declarations that bind them.
  struct Spelling {
    const char* what;
    std::string element;
    std::string attribute;
    std::string declarations;
  };
  const std::string word(kWord);
  const std::vector<Spelling> spellings = {
      {"usual prefixes", "w:", "w:", "xmlns:w=\"" + word + "\""},
      {"default namespace", "", "wa:", "xmlns=\"" + word + "\" xmlns:wa=\"" + word + "\""},
      {"other prefix", "ns0:", "ns0:", "xmlns:ns0=\"" + word + "\""},
      {"strict namespace", "", "s:", "xmlns=\"" + std::string(kStrictWord) + "\" xmlns:s=\"" + std::string(kStrictWord) + "\""},
  };
  const auto respell = [](std::string xml, const Spelling& to) {
    std::string out;
    for (size_t i = 0; i < xml.size();) {
      if (xml.compare(i, 3, "<w:") == 0) {
        out += "<" + to.element;
        i += 3;
      } else if (xml.compare(i, 4, "</w:") == 0) {
        out += "</" + to.element;
        i += 4;
      } else if (xml.compare(i, 3, " w:") == 0) {
        out += " " + to.attribute;
        i += 3;
      } else {
        out += xml[i++];
      }
    }
    return out;
  };
  for (const Spelling& spelling : spellings) {
    const std::string document_xml = "<w:document " + spelling.declarations + " xmlns:d=\"" + std::string(kDrawing) +
                                     "\"><w:body>" + body + "</w:body></w:document>";
    std::string respelled = respell(document_xml, spelling);
    // The drawing namespace under a prefix of its own.
    for (size_t at = respelled.find("wp:"); at != std::string::npos; at = respelled.find("wp:", at)) {
      respelled.replace(at, 3, "d:");
    }
    const std::string styles_xml =
        "<w:styles " + spelling.declarations + ">" + styles + "</w:styles>";
    Parts parts{{"word/document.xml", respelled}, {"word/styles.xml", respell(styles_xml, spelling)}};
    EXPECT_EQ(extract(parts), expected) << spelling.what << "\n" << respelled;
  }

  // Declarations hold for their element's subtree only; a prefix bound to a
  // namespace that is not Word's, or not bound at all, is read as written.
  const std::vector<std::pair<std::string, std::string>> scoped = {
      {"<document xmlns=\"" + word + "\"><body><p><r><t>in</t></r></p></body></document>", "in"},
      {"<w:document xmlns:w=\"" + word + "\"><w:body><x:p xmlns:x=\"" + word +
           "\"><x:r><x:t>inner</x:t></x:r></x:p><x:p><x:r><x:t>outside</x:t></x:r></x:p></w:body></w:document>",
       "inner"},
      {"<document xmlns=\"" + word + "\"><body><p xmlns=\"urn:other\"><r><t>other</t></r></p>"
           "<p><r><t>word</t></r></p></body></document>",
       "word"},
      {"<w:document><w:body><w:p><w:r><w:t>undeclared</w:t></w:r></w:p></w:body></w:document>", "undeclared"},
      {"<w:document xmlns:w=\"urn:other\"><w:body><w:p><w:r><w:t>as written</w:t></w:r></w:p></w:body></w:document>",
       "as written"},
  };
  for (const auto& [xml, text] : scoped) EXPECT_EQ(extract({{"word/document.xml", xml}}), text) << xml;
}

TEST(Docx, CollapseCellNewlines) {
  const std::pair<std::string, std::string> cases[] = {
      {"no breaks  kept", "no breaks  kept"},
      {"a \t\n  b", "a b"},
      {"a\n\nb\n", "a b "},
      {"x\xE3\x80\x80\ny", "x y"},  // ideographic space joins the run
      {"tab\tonly\nend", "tab\tonly end"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(collapse_cell_newlines(in), out) << in;
}

TEST(Docx, ZipErrorsPassThrough) {
  // Verified, then the file loses its tail: every later read fails.
  ZipWriter writer;
  writer.add("word/document.xml", document(para("x")));
  const std::string bytes = writer.finish();
  TempFile file(bytes);
  auto opened = File::open_read(file.path());
  ASSERT_TRUE(opened);
  auto archive = open_and_verify(std::move(opened.value()), ZipLimits{}, CancelFlag(false));
  ASSERT_TRUE(archive);
  std::filesystem::resize_file(file.path(), 10);
  auto text = extract_docx(archive.value(), TextBudget{std::nullopt, std::nullopt}, CancelFlag(false));
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().kind, ZipGateError::Kind::Cancelled);
}

TEST(Docx, CorpusDocumentsGiveTheirPhrases) {
  const auto listed = corpus_manifest_by_path("docx/");
  ASSERT_FALSE(listed.empty());
  const std::vector<std::string> documents = corpus_documents("docx", ".docx");
  EXPECT_GE(documents.size(), listed.size());
  for (const std::string& name : documents) {
    auto archive = open_zip_file(corpus_path(name));
    ASSERT_TRUE(archive) << name << ": " << archive.error().message();
    auto text = extract_docx(archive.value(), TextBudget{std::nullopt, std::nullopt}, CancelFlag(false));
    ASSERT_TRUE(text) << name << ": " << text.error().message();
    const auto found = listed.find(name);
    if (found == listed.end()) continue;
    for (const std::string& fault : phrase_faults(found->second, text.value())) ADD_FAILURE() << fault;
  }
}
