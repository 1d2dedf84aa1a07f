/*
 * Builds small PowerPoint packages in memory from XML string helpers, runs the extractor over them
 * and compares the text that comes back with the text expected, headings and blank lines included.
 * The helpers nest: paragraphs go into shapes, shapes into slides or notes pages, and Deck or a
 * bare ZipWriter packs these parts with the relationships that link them. extract and text_of then
 * open the bytes and flatten text, redaction or error to one string. Tests that need the opened
 * archive itself, such as those for size bounds, for a file cut short on disk and for the corpus
 * documents, call extract_pptx directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "extract/pptx/pptx.hpp"
#include "support/hostile.hpp"
#include "support/manifest.hpp"
#include "support/paths.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"

using namespace tessel;
using namespace tessel::test;

namespace {

// The trailing slash matters: rels() appends a short type such as "slide" straight to this to form
// the full relationship type.
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// The strict form of the notes relationship type. It holds slashes, so rels() writes it as it
// stands.
constexpr std::string_view kNotesStrict = "http://purl.oclc.org/ooxml/officeDocument/relationships/notesSlide";
constexpr std::string_view kThreadedComments = "http://schemas.microsoft.com/office/2018/10/relationships/comments";
// A part the extractor reads that holds this text makes the whole deck come out as redacted, even
// with an empty redact list. The same text in lower case does not.
constexpr std::string_view kMarker = "{9F1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";

struct Rel {
  std::string id;
  std::string type;  // a full type, or the last segment of a transitional one
  std::string target;
  bool external = false;
};

// Values are pasted in without escaping, so callers pass text that is already legal inside an XML
// attribute. Order and repeated ids are kept as given, which the test of a repeated id relies on.
std::string rels(const std::vector<Rel>& list) {
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const Rel& rel : list) {
    // A slash tells the two forms apart: "chart" gets kRelNs put in front, while a full type such
    // as kThreadedComments goes through unchanged.
    const std::string type = rel.type.find('/') == std::string::npos ? std::string(kRelNs) + rel.type : rel.type;
    out += "<Relationship Id=\"" + rel.id + "\" Type=\"" + type + "\" Target=\"" + rel.target + "\"" +
           (rel.external ? " TargetMode=\"External\"" : "") + "/>";
  }
  return out + "</Relationships>";
}

// The ids are written in list order with no check that they resolve or differ, so a test can list
// unknown, repeated or blank-padded ids.
std::string presentation(const std::vector<std::string>& rel_ids) {
  std::string out =
      "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><p:sldIdLst>";
  // Counting up gives every entry a slide id of its own, even where two entries name the same
  // relationship: the second of them gets 257, not 256 again.
  uint32_t id = 256;
  for (const std::string& rel : rel_ids) out += "<p:sldId id=\"" + std::to_string(id++) + "\" r:id=\"" + rel + "\"/>";
  return out + "</p:sldIdLst></p:presentation>";
}

// The text is not escaped, so "&" or "<" has to arrive as an entity. Empty text still gives a
// paragraph with a run, which is how the tests make blank paragraphs.
std::string para(std::string_view text) { return "<a:p><a:r><a:t>" + std::string(text) + "</a:t></a:r></a:p>"; }
// `paragraphs` is raw XML and may hold several paragraphs joined together, or none. Leaving out
// `placeholder` gives an ordinary text box; passing a p:ph element makes the shape a placeholder
// of that type.
std::string shape(std::string_view paragraphs, std::string_view placeholder = "") {
  std::string nv = "<p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" + std::string(placeholder) +
                   "</p:nvPr></p:nvSpPr>";
  return "<p:sp>" + nv + "<p:spPr/><p:txBody><a:bodyPr/>" + std::string(paragraphs) + "</p:txBody></p:sp>";
}
// The picture names no image part, so the image counts expected in the tests rest on this element
// alone.
std::string picture() { return "<p:pic><p:nvPicPr/><p:blipFill/></p:pic>"; }

// The root declares the prefixes a and p for all the fragments inside it. It does not declare r,
// so the chart and SmartArt frames bring that declaration themselves.
std::string slide(std::string_view shapes) {
  return "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>" +
         std::string(shapes) + "</p:spTree></p:cSld></p:sld>";
}
// Differs from slide() in the root element alone, and that root decides whether a part counts as a
// notes page: the same shape inside slide() is expected to give no notes.
std::string notes(std::string_view shapes) {
  return "<p:notes xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>" +
         std::string(shapes) + "</p:spTree></p:cSld></p:notes>";
}
std::string body_placeholder() { return "<p:ph type=\"body\" idx=\"1\"/>"; }

// The namespace of r:id and r:dm attributes, without the trailing slash that kRelNs has. The two
// are not interchangeable: one names a namespace, the other is a prefix for building types.
constexpr std::string_view kRelAttrNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// `kind` is the last segment of the graphicData uri and `content` the element inside it that names
// the part to show.
std::string graphic_frame(std::string_view kind, std::string_view content) {
  return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"4\" name=\"g\"/></p:nvGraphicFramePr><a:graphic>"
         "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/" + std::string(kind) + "\">" +
         std::string(content) + "</a:graphicData></a:graphic></p:graphicFrame>";
}
// A SmartArt frame naming its data part by relationship id.
std::string diagram_frame(std::string_view rel) {
  // The layout, style and colour ids (rLo, rQs, rCs) have no matching relationship in these tests,
  // so r:dm is the one id here that can lead to a part.
  return graphic_frame("diagram", "<dgm:relIds xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
                                  "xmlns:r=\"" + std::string(kRelAttrNs) + "\" r:dm=\"" + std::string(rel) +
                                      "\" r:lo=\"rLo\" r:qs=\"rQs\" r:cs=\"rCs\"/>");
}
// The frame declares both prefixes it uses, so it can be put into any slide. The id may be wrong
// or repeated; nothing checks it here.
std::string chart_frame(std::string_view rel) {
  return graphic_frame("chart", "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
                                "xmlns:r=\"" + std::string(kRelAttrNs) + "\" r:id=\"" + std::string(rel) + "\"/>");
}
// A SmartArt data part whose points hold these text bodies, in order.
std::string diagram_data(const std::vector<std::string>& bodies) {
  std::string out = "<dgm:dataModel xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
                    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><dgm:ptLst>";
  // Each entry becomes one point whatever it holds, so one body may carry several paragraphs, and
  // an empty list gives a data part that is well-formed but has no points.
  for (size_t i = 0; i < bodies.size(); ++i) {
    out += "<dgm:pt modelId=\"{" + std::to_string(i) + "}\"><dgm:prSet/><dgm:spPr/><dgm:t><a:bodyPr/>" + bodies[i] +
           "</dgm:t></dgm:pt>";
  }
  return out + "</dgm:ptLst><dgm:cxnLst/><dgm:bg/><dgm:whole/></dgm:dataModel>";
}
// `chart` is the content of c:chart, so callers pass the title first and then the plot area. An
// empty string gives a chart without any text.
std::string chart_space(std::string_view chart) {
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:lang val=\"en-US\"/><c:chart>" +
         std::string(chart) + "</c:chart></c:chartSpace>";
}
// A string reference's cache of these values.
std::string str_ref(const std::vector<std::string>& values) {
  // The formula is the same for every reference and there is no workbook in these decks, so the
  // values can come from the cache alone.
  std::string out = "<c:strRef><c:f>Sheet1!$A$1</c:f><c:strCache><c:ptCount val=\"" + std::to_string(values.size()) + "\"/>";
  for (size_t i = 0; i < values.size(); ++i) {
    out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + values[i] + "</c:v></c:pt>";
  }
  return out + "</c:strCache></c:strRef>";
}
// A title typed into the chart, as opposed to one taken from a cell, which the tests build by
// putting str_ref() inside c:tx.
std::string rich_title(std::string_view paragraphs) {
  return "<c:title><c:tx><c:rich><a:bodyPr/>" + std::string(paragraphs) + "</c:rich></c:tx><c:overlay val=\"0\"/></c:title>";
}

// A deck whose presentation lists `slides` (each becomes ppt/slides/slide{i}.xml) in order.
class Deck {
 public:
  // Writes the slides and the parts that lead to them at once, so a Deck is readable without
  // further calls; notes, comments, charts and slide relationships are added afterwards. Index 0
  // becomes relationship rId1 and part ppt/slides/slide1.xml, so position and file number agree.
  // Tests where they must differ use ZipWriter instead.
  explicit Deck(const std::vector<std::string>& slides) {
    std::vector<Rel> list;
    std::vector<std::string> ids;
    for (size_t i = 0; i < slides.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      list.push_back({"rId" + n, "slide", "slides/slide" + n + ".xml"});
      ids.push_back("rId" + n);
      writer_.add("ppt/slides/slide" + n + ".xml", slides[i]);
    }
    // The package relationships lead to the presentation, the presentation lists the ids, and its
    // own relationships turn the ids into slide parts. The extractor needs all three links to
    // follow the list.
    writer_.add("_rels/.rels", rels({{"rId1", "officeDocument", "ppt/presentation.xml"}}));
    writer_.add("ppt/presentation.xml", presentation(ids));
    writer_.add("ppt/_rels/presentation.xml.rels", rels(list));
  }
  // Takes the full path inside the package, without a leading slash, and returns the deck so that
  // calls can be chained.
  Deck& add(std::string_view name, std::string_view content) {
    writer_.add(name, content);
    return *this;
  }
  // Slide `n`'s relationships.
  Deck& slide_rels(int n, const std::vector<Rel>& list) {
    // Slides count from 1. Targets resolve against ppt/slides/, which is why the tests write
    // "../charts/chart1.xml" to reach ppt/charts/chart1.xml. Call this once per slide with its
    // whole list, since each call stores a complete relationships part.
    return add("ppt/slides/_rels/slide" + std::to_string(n) + ".xml.rels", rels(list));
  }
  std::string bytes() const { return writer_.finish(); }

 private:
  ZipWriter writer_;
};

// Opening and extracting fail with the same error type, so a test can look at either failure in
// the same way. The inner optional is empty when the deck is redacted.
Result<PptxText, ZipGateError> extract(const std::string& bytes, const std::vector<std::string>& redact = {},
                                       bool cancelled = false, const TextBudget& budget = {}) {
  auto archive = open_zip(bytes);
  if (!archive) return archive.take_error();
  // The flag is set before extraction starts, so a cancelled run stops at the first place the
  // extractor looks at it, not at some moment that depends on timing.
  const CancelFlag cancel(cancelled);
  return extract_pptx(archive.value(), redact, budget, cancel);
}

// The text of a deck that must give one.
std::string text_of(const std::string& bytes, const std::vector<std::string>& redact = {}, const TextBudget& budget = {}) {
  // Turns the three outcomes into one string. A failure then shows up in EXPECT_EQ as readable
  // text, for example "error: ..." where slide text was expected.
  auto text = extract(bytes, redact, false, budget);
  if (!text) return "error: " + text.error().message();
  // An empty optional means redacted. A package without slides gives a present but empty string
  // and so stays distinct from it.
  if (!text.value()) return "redacted";
  return *text.value();
}

// The text when the answer keeps `units` UTF-16 units.
std::string text_cut(const std::string& bytes, uint64_t units, const std::vector<std::string>& redact = {}) {
  // Sets the second limit of TextBudget and leaves the first unset. The result may run past
  // `units`, because the extractor stops between sections and does not cut inside them, so callers
  // truncate both sides before they compare.
  return text_of(bytes, redact, TextBudget{std::nullopt, units});
}

// Headings carry the position in the list, not the number in the file name: rId1 stands first and
// leads to slide3.xml, which is headed "Slide 1". Entries that name no usable slide give no
// heading but still use up their position, so the last entry is headed "Slide 9".
TEST(Pptx, SlidesFollowTheListAndKeepTheirPositions) {
  ZipWriter w;
  w.add("_rels/.rels", rels({{"rId1", "officeDocument", "ppt/presentation.xml"}}));
  // Positions 2 to 8 name no usable slide: no relationship, external, outside
  // the package (resolves to a missing entry), the presentation itself, a
  // repeat of position 1, a layout, a missing part.
  w.add("ppt/presentation.xml", presentation({"rId1", "rId9", "rId2", "rId3", "rId4", "rId1", "rId5", "rId6", " rId7 "}));
  // rId9 is listed in the presentation but has no entry here, which makes position 2 the case
  // without a relationship. The blanks around " rId7 " are expected to be ignored.
  w.add("ppt/_rels/presentation.xml.rels", rels({{"rId1", "slide", "slides/slide3.xml"},
                                                 {"rId2", "slide", "http://example.com/s.xml", true},
                                                 {"rId3", "slide", "../../../slide1.xml"},
                                                 {"rId4", "slide", "presentation.xml"},
                                                 {"rId5", "slideLayout", "slideLayouts/slideLayout1.xml"},
                                                 {"rId6", "slide", "slides/slide9.xml"},
                                                 {"rId7", "slide", "slides/slide2.xml"},
                                                 // A repeated id: the later relationship wins.
                                                 {"rId7", "slide", "slides/slide1.xml"}}));
  w.add("ppt/slides/slide1.xml", slide(shape(para("First by name"))));
  w.add("ppt/slides/slide2.xml", slide(shape(para("Second by name"))));
  w.add("ppt/slides/slide3.xml", slide(shape(para("Third by name"))));
  w.add("ppt/slideLayouts/slideLayout1.xml", slide(shape(para("Layout"))));
  // Two sections remain out of nine entries. The second shows slide1.xml, not slide2.xml, because
  // the later rId7 replaced the earlier one. The layout's text must not appear although its part
  // exists.
  EXPECT_EQ(text_of(w.finish()), "## Slide 1\nThird by name\n\n## Slide 9\nFirst by name");
}

// Order is by numeric value, not by text: "slide10" would sort before "slide2" as text but has to
// come after it. Names without a number, or with letters in its place, are not slides.
TEST(Pptx, WithoutAPresentationSlidesGoByTheNumbersInTheirNames) {
  ZipWriter w;
  w.add("ppt/slides/slide10.xml", slide(shape(para("ten"))));
  w.add("ppt/slides/slide2.xml", slide(shape(para("two"))));
  w.add("ppt/slides/slideX.xml", slide(shape(para("not a slide name"))));
  w.add("ppt/slides/slide.xml", slide(shape(para("no number"))));
  w.add("ppt/slides/slide1.xml", slide(shape(para("one"))));
  // 001 and 1 are the same number, and both parts are kept. The heading shows the number without
  // its leading zeros.
  w.add("ppt/slides/slide001.xml", slide(shape(para("one again"))));
  // This number does not fit in 64 bits. It still has to sort last and appear in full in its
  // heading, so names cannot be handled by parsing into a built-in integer.
  w.add("ppt/slides/slide99999999999999999999999.xml", slide(shape(para("huge"))));
  // A directory entry, whose name ends in a slash, is not a slide; no "Slide 5" is expected.
  w.add_dir("ppt/slides/slide5.xml/");
  // A name stored twice is one slide: reads by name give its first entry.
  w.add("ppt/slides/slide2.xml", slide(shape(para("two, stored again"))));
  EXPECT_EQ(text_of(w.finish()),
            "## Slide 1\none\n\n## Slide 1\none again\n\n## Slide 2\ntwo\n\n## Slide 10\nten\n\n"
            "## Slide 99999999999999999999999\nhuge");

  // "_rels/.rels" may put the presentation elsewhere; its slides resolve against it.
  ZipWriter moved;
  // The leading slash makes the target start at the package root. The slide target "s/a.xml" is
  // relative and so resolves against deck/, giving deck/s/a.xml.
  moved.add("_rels/.rels", rels({{"rId1", "officeDocument", "/deck/main.xml"}}));
  moved.add("deck/main.xml", presentation({"rId1"}));
  moved.add("deck/_rels/main.xml.rels", rels({{"rId1", "slide", "s/a.xml"}}));
  moved.add("deck/s/a.xml", slide(shape(para("moved"))));
  // Has the default name but is not in the moved presentation's list. Names are a fallback for
  // packages without a presentation, so this slide must stay out.
  moved.add("ppt/slides/slide1.xml", slide(shape(para("default place"))));
  EXPECT_EQ(text_of(moved.finish()), "## Slide 1\nmoved");
}

TEST(Pptx, ParagraphsAndAlternateContent) {
  struct Case {
    std::string shapes;
    std::string expected;
  };
  // The two branches hold different text, so the result shows which one was read. Fallback wins
  // when both exist, Choice is read when it stands alone, and shapes outside both branches are
  // dropped.
  const std::string alternate =
      "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
      "<mc:Choice Requires=\"p14\">" + shape(para("choice")) + "</mc:Choice>"
      "<mc:Fallback>" + shape(para("fallback")) + "</mc:Fallback></mc:AlternateContent>";
  // In the first case the blank paragraph goes, the leading space of " a" stays, the break becomes
  // a newline and the tab element a tab character, which gives " a\nb\tc". In the last case "< >"
  // breaks the XML: the paragraph still open keeps its text, and the one after the fault is lost.
  const Case cases[] = {
      // Blank paragraphs go; breaks and tabs stay inside their line; text outside "t" is not shown.
      {shape(para("  ") + "<a:p><a:r><a:t> a</a:t></a:r><a:br/><a:r><a:t>b</a:t></a:r><a:tab/>"
                          "<a:fld><a:t>c</a:t><a:rPr>hidden</a:rPr></a:fld></a:p>"),
       "## Slide 1\n a\nb\tc"},
      {alternate, "## Slide 1\nfallback"},
      {"<mc:AlternateContent><mc:Choice>" + shape(para("only choice")) + "</mc:Choice></mc:AlternateContent>",
       "## Slide 1\nonly choice"},
      {"<mc:AlternateContent>" + shape(para("outside branches")) + "</mc:AlternateContent>", "## Slide 1"},
      // A paragraph is not searched for paragraphs inside it.
      {"<a:p><a:r><a:t>outer</a:t></a:r><a:p><a:r><a:t>inner</a:t></a:r></a:p></a:p>", "## Slide 1\nouterinner"},
      // Malformed XML keeps what was read before the fault.
      {shape(para("kept")) + "<a:p><a:r><a:t>also kept</a:t></a:r>< >" + para("after the fault"), "## Slide 1\nkept\nalso kept"},
  };
  // Streaming the shapes names the failing case, since every case runs through this one line.
  for (const Case& c : cases) EXPECT_EQ(text_of(Deck({slide(c.shapes)}).bytes()), c.expected) << c.shapes;
}

// Speaker notes are every shape of the notes page with text, in order, but
// for the placeholders the page repeats from its master.
TEST(Pptx, SpeakerNotesLeaveOutTheNotesMastersPlaceholders) {
  struct Case {
    std::string type;
    std::string notes_xml;
    std::string expected;
  };
  // Every one of these placeholders holds visible text, so leaving them out has to follow from the
  // placeholder type and cannot come from the shapes being empty.
  const std::string furniture = shape(para("42"), "<p:ph type=\"sldNum\" idx=\"5\"/>") +
                                shape(para("image"), "<p:ph type=\"sldImg\"/>") +
                                shape(para("Header"), "<p:ph type=\"hdr\" sz=\"quarter\"/>") +
                                shape(para("Footer"), "<p:ph type=\"ftr\" idx=\"11\"/>") +
                                shape(para("13/05/14"), "<p:ph type=\"dt\" idx=\"10\"/>");
  // Sits in a graphic frame and not in a p:sp shape, so a reader that looks at shapes alone would
  // lose it. Each cell's paragraph becomes a line of its own.
  const std::string table =
      "<p:graphicFrame><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\">"
      "<a:tbl><a:tr><a:tc><a:txBody>" + para("cell 1") + "</a:txBody></a:tc><a:tc><a:txBody>" + para("cell 2") +
      "</a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
  // The first case puts the master's placeholders on both sides of the body, so their place on the
  // page cannot matter. The blank paragraph after "Say this" goes as it does on slides. The
  // grouped case also uses the strict relationship type, and both of its nested shapes are
  // expected.
  const Case cases[] = {
      {"notesSlide", notes(furniture + shape(para("Say this") + para(" "), body_placeholder()) + furniture),
       "## Slide 1\nSlide text\n### Notes\nSay this"},
      // Text boxes, WordArt and tables count, in the order of the page.
      {"notesSlide", notes(shape(para("WordArt")) + furniture + shape(para("Body"), body_placeholder()) + table +
                           shape(para("typed placeholder"), "<p:ph type=\"obj\" idx=\"3\"/>")),
       "## Slide 1\nSlide text\n### Notes\nWordArt\nBody\ncell 1\ncell 2\ntyped placeholder"},
      {std::string(kNotesStrict), notes("<p:grpSp><p:grpSp>" + shape(para("grouped"), body_placeholder()) +
                                        shape(para("grouped box")) + "</p:grpSp></p:grpSp>"),
       "## Slide 1\nSlide text\n### Notes\ngrouped\ngrouped box"},
      // A page with only an empty body and its master's placeholders gives no notes block.
      {"notesSlide", notes(shape("", body_placeholder()) + furniture), "## Slide 1\nSlide text"},
      // Not a notes page: no notes.
      {"notesSlide", slide(shape(para("x"), body_placeholder())), "## Slide 1\nSlide text"},
      // The type is compared exactly.
      {"NotesSlide", notes(shape(para("wrong case"), body_placeholder())), "## Slide 1\nSlide text"},
  };
  for (const Case& c : cases) {
    Deck deck({slide(shape(para("Slide text")))});
    // The layout relationship comes first and its part is not stored. It must be passed over by
    // type, without an error and without hiding the notes relationship behind it.
    deck.slide_rels(1, {{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                        {"rId2", c.type, "../notesSlides/notesSlide1.xml"}});
    deck.add("ppt/notesSlides/notesSlide1.xml", c.notes_xml);
    EXPECT_EQ(text_of(deck.bytes()), c.expected) << c.notes_xml;
  }
}

// A slide-number field holds a stand-in until the application fills in the
// number; the stand-in is not text. Footers, dates and filled numbers stay.
TEST(Pptx, UnfilledFieldsAreNotText) {
  struct Case {
    std::string paragraphs;
    std::string expected;
  };
  // Builds a text field; the type defaults to a slide number. The tests vary type and text
  // separately, because the text decides whether a field is dropped.
  const auto field = [](std::string_view text, std::string_view type = "slidenum") {
    return "<a:fld id=\"{6D22F896-40B5-4ADD-8801-0D06FADFA095}\" type=\"" + std::string(type) +
           "\"><a:rPr lang=\"en-US\"/><a:t>" + std::string(text) + "</a:t></a:fld>";
  };
  const Case cases[] = {
      {"<a:p>" + field("\u2039#\u203A") + "<a:endParaRPr/></a:p>", "## Slide 1"},
      {"<a:p>" + field(" \u2039#\u203A ", "datetime1") + "</a:p>", "## Slide 1"},
      {"<a:p>" + field("7") + "</a:p>", "## Slide 1\n7"},
      {"<a:p>" + field("14/09/1995", "datetime1") + "</a:p>", "## Slide 1\n14/09/1995"},
      {"<a:p><a:r><a:t>Slide </a:t></a:r>" + field("\u2039#\u203A") + "<a:r><a:t> of 9</a:t></a:r></a:p>",
       "## Slide 1\nSlide  of 9"},
      // Typed by the author, not a field's stand-in.
      {para("\u2039#\u203A"), "## Slide 1\n\u2039#\u203A"},
      {"<a:p>" + field("Page \u2039#\u203A") + "</a:p>", "## Slide 1\nPage \u2039#\u203A"},
  };
  for (const Case& c : cases) {
    // The shape is a slide-number placeholder in each case, yet "7" is expected in the text. The
    // rule that drops such placeholders holds for notes pages and not for slides.
    const std::string placeholder = "<p:ph type=\"sldNum\" sz=\"quarter\" idx=\"12\"/>";
    EXPECT_EQ(text_of(Deck({slide(shape(c.paragraphs, placeholder))}).bytes()), c.expected) << c.paragraphs;
  }
  const std::string footer = shape(para("this is the footer"), "<p:ph type=\"ftr\" idx=\"11\"/>");
  const std::string date = shape("<a:p>" + field("14/09/1995", "datetime1") + "</a:p>", "<p:ph type=\"dt\"/>");
  const std::string number = shape("<a:p>" + field("\u2039#\u203A") + "</a:p>", "<p:ph type=\"sldNum\"/>");
  // Date, footer and number shapes are ordinary text on a slide and come in document order. The
  // number shape disappears because its one paragraph is left empty once the field is dropped.
  EXPECT_EQ(text_of(Deck({slide(shape(para("Title")) + date + footer + number)}).bytes()),
            "## Slide 1\nTitle\n14/09/1995\nthis is the footer");
}

// SmartArt text comes from the data part a frame names, point by point in
// document order, after the slide's shapes; every frame showing it writes it.
TEST(Pptx, SmartArtTextFollowsTheShapes) {
  // Five points give four lines: the empty paragraph and the one without a run vanish, and the
  // fourth point yields "first" and "second" with the blank paragraph between them dropped.
  const std::string data = diagram_data({para(""), para("smart1"), "<a:p><a:endParaRPr/></a:p>",
                                         para("first") + para("  ") + para("second"), para("Smart3")});
  // rId3 and rId4 have the wrong type for a SmartArt frame, rId5 names a part that is not stored,
  // and rId6 is external. rId9, used below, is not listed at all.
  const std::vector<Rel> graphics = {{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                                     {"rId2", "diagramData", "../diagrams/data1.xml"},
                                     {"rId3", "diagramLayout", "../diagrams/layout1.xml"},
                                     {"rId4", "chart", "../charts/chart1.xml"},
                                     {"rId5", "diagramData", "../diagrams/missing.xml"},
                                     {"rId6", "diagramData", "http://example.com/data.xml", true}};
  struct Case {
    std::string shapes;
    std::string expected;
  };
  // In the first case the frame stands between two shapes, yet its text comes after "After the
  // frame", because shape text is gathered first. Blanks around the id are ignored, as for slide
  // ids. The last case ends as a picture-only slide, so frames that resolve to nothing do not
  // count as text.
  const Case cases[] = {
      {shape(para("Title")) + "<p:grpSp>" + diagram_frame("rId2") + "</p:grpSp>" + shape(para("After the frame")),
       "## Slide 1\nTitle\nAfter the frame\nsmart1\nfirst\nsecond\nSmart3"},
      // A slide holding only a diagram carries text.
      {diagram_frame(" rId2 ") + picture(), "## Slide 1\nsmart1\nfirst\nsecond\nSmart3"},
      {diagram_frame("rId2") + diagram_frame("rId2"),
       "## Slide 1\nsmart1\nfirst\nsecond\nSmart3\nsmart1\nfirst\nsecond\nSmart3"},
      // Ids of other kinds, of missing parts, of external or no relationships show nothing.
      {diagram_frame("rId3") + diagram_frame("rId4") + diagram_frame("rId5") + diagram_frame("rId6") +
           diagram_frame("rId9") + picture(),
       "[No extractable text: none of the 1 slide carries text; the content is in embedded images, which this "
       "extraction does not read.]\n\n## Slide 1\n[picture-only slide: 1 image, no extractable text]"},
  };
  for (const Case& c : cases) {
    Deck deck({slide(c.shapes)});
    // The layout and chart parts hold text of their own, so following rId3 or rId4 from a SmartArt
    // frame would show in the result and not pass unnoticed.
    deck.slide_rels(1, graphics)
        .add("ppt/diagrams/data1.xml", data)
        .add("ppt/diagrams/layout1.xml", diagram_data({para("layout text")}))
        .add("ppt/charts/chart1.xml", chart_space(rich_title(para("A chart"))));
    EXPECT_EQ(text_of(deck.bytes()), c.expected) << c.shapes;
  }
}

// A chart shows its title, its series' names, their category labels (once
// while the series share them) and its axis titles, from the part's cached
// strings; numbers are not read.
TEST(Pptx, ChartTextComesFromTheCachedStrings) {
  // Used in the bar series so that 17.5 would turn up in the result if number caches were read.
  const std::string numbers =
      "<c:val><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>17.5</c:v></c:pt></c:numCache></c:numRef></c:val>";
  // The two series differ by one blank label and still count as sharing their categories, so Q1
  // and Q2 appear once. The second series is named by a plain c:v instead of a reference.
  const std::string bars =
      "<c:barChart><c:barDir val=\"col\"/>"
      "<c:ser><c:idx val=\"0\"/><c:tx>" + str_ref({"North"}) + "</c:tx><c:cat>" + str_ref({"Q1", " ", "Q2"}) + "</c:cat>" +
      numbers + "</c:ser>"
      "<c:ser><c:idx val=\"1\"/><c:tx><c:v>South</c:v></c:tx><c:cat>" + str_ref({"Q1", "Q2"}) + "</c:cat>" + numbers +
      "</c:ser><c:axId val=\"1\"/></c:barChart>";
  // Here the labels differ between series, so both sets appear after the series names: Jan, Feb
  // and 2024 from the two levels, then Mon from the literal list. The third series has no name and
  // numeric categories, and adds nothing; 1999 must not appear.
  const std::string lines =
      "<c:lineChart><c:ser><c:tx>" + str_ref({"Trend"}) + "</c:tx><c:cat><c:multiLvlStrRef><c:multiLvlStrCache>"
      "<c:lvl><c:pt idx=\"0\"><c:v>Jan</c:v></c:pt><c:pt idx=\"1\"><c:v>Feb</c:v></c:pt></c:lvl>"
      "<c:lvl><c:pt idx=\"0\"><c:v>2024</c:v></c:pt></c:lvl></c:multiLvlStrCache></c:multiLvlStrRef></c:cat></c:ser>"
      "<c:ser><c:tx>" + str_ref({"Literal"}) + "</c:tx><c:cat><c:strLit><c:pt idx=\"0\"><c:v>Mon</c:v></c:pt></c:strLit>"
      "</c:cat></c:ser><c:ser><c:cat><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>1999</c:v></c:pt></c:numCache>"
      "</c:numRef></c:cat></c:ser></c:lineChart>";
  // Covers a typed axis title, one cached from a cell, and one without any text, which must not
  // leave an empty line.
  const std::string axes = "<c:catAx><c:axId val=\"1\"/>" + rich_title(para("Quarter")) + "</c:catAx>"
                           "<c:valAx><c:axId val=\"2\"/><c:title><c:tx>" + str_ref({"Revenue"}) +
                           "</c:tx></c:title></c:valAx><c:valAx><c:title><c:overlay val=\"0\"/></c:title></c:valAx>";
  const std::string chart = chart_space(rich_title(para("Sales by") + para("region")) +
                                        "<c:autoTitleDeleted val=\"0\"/><c:plotArea><c:layout/>" + bars + lines + axes +
                                        "</c:plotArea><c:legend/>");
  // Both slides show the same part, one through the transitional relationship type and one through
  // the strict type. Slide 2 holds no shape text, so the chart alone fills its section.
  Deck deck({slide(shape(para("Results")) + chart_frame("rId2")), slide(chart_frame("rId7"))});
  deck.slide_rels(1, {{"rId2", "chart", "../charts/chart1.xml"}})
      .slide_rels(2, {{"rId7", "http://purl.oclc.org/ooxml/officeDocument/relationships/chart", "../charts/chart1.xml"}})
      .add("ppt/charts/chart1.xml", chart);
  // The order is the chart title, then for each plot its series names followed by their
  // categories, then the axis titles. The bar chart gives North, South, Q1, Q2 before the line
  // chart begins with Trend.
  const std::string shown = "Sales by\nregion\nNorth\nSouth\nQ1\nQ2\nTrend\nLiteral\nJan\nFeb\n2024\nMon\nQuarter\nRevenue";
  // A chart that two slides show is shown on both.
  EXPECT_EQ(text_of(deck.bytes()), "## Slide 1\nResults\n" + shown + "\n\n## Slide 2\n" + shown);

  // A title may be a cached reference too; a title the application makes up has no text.
  Deck titled({slide(chart_frame("rId2")), slide(chart_frame("rId2") + picture())});
  // The second chart has a title without text, so slide 2 is reported as picture-only despite its
  // chart frame. There is no banner, because slide 1 carries text.
  titled.slide_rels(1, {{"rId2", "chart", "../charts/chart1.xml"}})
      .slide_rels(2, {{"rId2", "chart", "../charts/chart2.xml"}})
      .add("ppt/charts/chart1.xml", chart_space("<c:title><c:tx>" + str_ref({"From a cell"}) + "</c:tx></c:title>"))
      .add("ppt/charts/chart2.xml", chart_space("<c:title><c:overlay val=\"0\"/></c:title><c:plotArea/>"));
  EXPECT_EQ(text_of(titled.bytes()),
            "## Slide 1\nFrom a cell\n\n## Slide 2\n[picture-only slide: 1 image, no extractable text]");
}

// A part reads the same whatever prefixes its names carry, the default
// namespace included.
TEST(Pptx, DefaultNamespacesReadLikePrefixes) {
  constexpr std::string_view kPml = "http://schemas.openxmlformats.org/presentationml/2006/main";
  constexpr std::string_view kDml = "http://schemas.openxmlformats.org/drawingml/2006/main";
  // Each paragraph switches the default namespace to the drawing one for itself and its children,
  // since the text body around it belongs to the presentation namespace.
  const auto p = [kDml](std::string_view text) {
    return "<p xmlns=\"" + std::string(kDml) + "\"><r><rPr lang=\"en-US\"/><t>" + std::string(text) + "</t></r></p>";
  };
  // The relationship prefix is "rel" here, so looking for the literal name "r:id" would fail.
  // These attributes keep a prefix because a default namespace does not apply to attributes. The
  // graphicData uris are just "c" and "d", so the chart and relIds elements themselves have to
  // identify the graphics.
  const std::string slide_xml =
      "<sld xmlns=\"" + std::string(kPml) + "\" xmlns:rel=\"" + std::string(kRelAttrNs) + "\"><cSld><spTree>"
      "<sp><nvSpPr><cNvPr id=\"2\" name=\"t\"/><cNvSpPr/><nvPr/></nvSpPr><spPr/><txBody>"
      "<bodyPr xmlns=\"" + std::string(kDml) + "\"/>" + p("Hello") + "</txBody></sp>"
      "<graphicFrame><graphic xmlns=\"" + std::string(kDml) + "\"><graphicData uri=\"c\">"
      "<chart xmlns=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" rel:id=\"rId3\"/></graphicData></graphic>"
      "</graphicFrame><graphicFrame><graphic xmlns=\"" + std::string(kDml) + "\"><graphicData uri=\"d\">"
      "<relIds xmlns=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" rel:dm=\"rId4\"/></graphicData>"
      "</graphic></graphicFrame></spTree></cSld></sld>";
  // The second shape is a slide-number placeholder, so the result also shows that notes
  // placeholders are recognised without prefixes: "9" must be missing.
  const std::string notes_xml =
      "<notes xmlns=\"" + std::string(kPml) + "\"><cSld><spTree><sp><nvSpPr><nvPr><ph type=\"body\"/></nvPr></nvSpPr>"
      "<txBody>" + p("A note") + "</txBody></sp><sp><nvSpPr><nvPr><ph type=\"sldNum\"/></nvPr></nvSpPr><txBody>" +
      p("9") + "</txBody></sp></spTree></cSld></notes>";
  const std::string chart_xml =
      "<chartSpace xmlns=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><chart><title><tx><rich>" +
      p("Chart title") + "</rich></tx></title><plotArea><pieChart><ser><tx><strRef><strCache><pt idx=\"0\"><v>Share</v>"
      "</pt></strCache></strRef></tx></ser></pieChart></plotArea></chart></chartSpace>";
  const std::string data_xml =
      "<dataModel xmlns=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\"><ptLst><pt modelId=\"1\"><t>" +
      p("Smart") + "</t></pt></ptLst></dataModel>";
  // The presentation itself has to be written without prefixes too, which Deck cannot do, so the
  // package is put together by hand.
  ZipWriter w;
  w.add("_rels/.rels", rels({{"rId1", "officeDocument", "ppt/presentation.xml"}}));
  w.add("ppt/presentation.xml", "<presentation xmlns=\"" + std::string(kPml) + "\" xmlns:rel=\"" +
                                    std::string(kRelAttrNs) + "\"><sldIdLst><sldId id=\"256\" rel:id=\"rId1\"/>"
                                    "</sldIdLst></presentation>");
  w.add("ppt/_rels/presentation.xml.rels", rels({{"rId1", "slide", "slides/slide1.xml"}}));
  w.add("ppt/slides/slide1.xml", slide_xml);
  w.add("ppt/slides/_rels/slide1.xml.rels", rels({{"rId2", "notesSlide", "../notesSlides/notesSlide1.xml"},
                                                  {"rId3", "chart", "../charts/chart1.xml"},
                                                  {"rId4", "diagramData", "../diagrams/data1.xml"}}));
  w.add("ppt/notesSlides/notesSlide1.xml", notes_xml);
  w.add("ppt/charts/chart1.xml", chart_xml);
  w.add("ppt/diagrams/data1.xml", data_xml);
  // The line order shows the path through one section: shape text, then the graphics in frame
  // order, then the notes.
  EXPECT_EQ(text_of(w.finish()), "## Slide 1\nHello\nChart title\nShare\nSmart\n### Notes\nA note");
}

TEST(Pptx, CommentsWithRepliesAuthorsAndDates) {
  // One comment has a known author and a date, the other an id found in no author list and no
  // date. "&amp;" must come out as "&".
  const std::string classic =
      "<p:cmLst xmlns:p=\"p\"><p:cm authorId=\"0\" dt=\"2020-01-02T03:04:05\" idx=\"1\"><p:pos x=\"1\" y=\"2\"/>"
      "<p:text>Classic &amp; plain</p:text></p:cm>"
      "<p:cm authorId=\"7\"><p:text>No date, no author</p:text></p:cm></p:cmLst>";
  // Threaded comments keep their date in "created" and their text in paragraphs. The second reply
  // also has an empty "dt", which must not hide the date in "created".
  const std::string threaded =
      "<p188:cmLst xmlns:p188=\"t\" xmlns:a=\"a\"><p188:cm id=\"{1}\" authorId=\"{A}\" created=\"2021-05-06\">"
      "<p188:txBody><a:bodyPr/>" + para("First line") + para("Second line") + "</p188:txBody>"
      "<p188:replyLst><p188:reply authorId=\"{B}\" created=\"2021-05-07\"><p188:txBody>" + para("Reply one") +
      "</p188:txBody></p188:reply><p188:reply authorId=\"{C}\" dt=\"\" created=\"2021-05-08\"><p188:txBody>" +
      para("Reply two") + "</p188:txBody></p188:reply></p188:replyLst></p188:cm></p188:cmLst>";
  // Ids from both author parts are looked up together. {A} stands in both lists and the threaded
  // name "Bea" is expected, while {C} exists in this list alone and still names a threaded reply.
  const std::string classic_authors =
      "<p:cmAuthorLst xmlns:p=\"p\"><p:cmAuthor id=\"0\" name=\"Ada\" initials=\"A\"/>"
      "<p:cmAuthor id=\"{A}\" name=\"Replaced\"/><p:cmAuthor id=\"{C}\" name=\"Cy\"/></p:cmAuthorLst>";
  // A name made of blanks counts as no name, so the reply by {B} is credited to "Unknown author".
  const std::string threaded_authors =
      "<p188:authorLst xmlns:p188=\"t\"><p188:author id=\"{A}\" name=\"Bea\"/>"
      "<p188:author id=\"{B}\" name=\"  \"/></p188:authorLst>";

  Deck deck({slide(shape(para("One"))), slide(shape(para("Two"))), slide(shape(para("Three")))});
  deck.slide_rels(1, {{"rId1", "comments", "../comments/comment1.xml"}});
  // Slide 2 also points at comment1.xml, which slide 1 has shown already, so the classic comments
  // are not repeated in its section.
  deck.slide_rels(2, {{"rId1", std::string(kThreadedComments), "../comments/modernComment_1.xml"},
                      {"rId2", "comments", "../comments/comment1.xml"}});
  // A comments part that is not well-formed leaves the slide without comments.
  deck.slide_rels(3, {{"rId1", "Comments", "../comments/broken.xml"}});
  deck.add("ppt/comments/comment1.xml", classic)
      .add("ppt/comments/modernComment_1.xml", threaded)
      .add("ppt/comments/broken.xml", "<p:cmLst><p:cm authorId=\"0\"><p:text>half</p:text></p:cm>")
      .add("ppt/commentAuthors.xml", classic_authors)
      .add("ppt/authors.xml", threaded_authors);
  // Replies follow their comment as entries of the same level. A comment with two paragraphs runs
  // over two lines, and the second line has no dash. Without a date, the parentheses go as well.
  EXPECT_EQ(text_of(deck.bytes()),
            "## Slide 1\nOne\n### Comments\n- Ada (2020-01-02T03:04:05): Classic & plain\n- Unknown author: No date, "
            "no author\n\n"
            "## Slide 2\nTwo\n### Comments\n- Bea (2021-05-06): First line\nSecond line\n"
            "- Unknown author (2021-05-07): Reply one\n- Cy (2021-05-08): Reply two\n\n"
            "## Slide 3\nThree");

  // Without author parts every comment is by "Unknown author".
  Deck bare({slide(shape(para("One")))});
  // Author id 0 cannot be looked up now, but the comment keeps its date: a missing name affects
  // the name alone.
  bare.slide_rels(1, {{"rId1", "comments", "../comments/comment1.xml"}}).add("ppt/comments/comment1.xml", classic);
  EXPECT_EQ(text_of(bare.bytes()),
            "## Slide 1\nOne\n### Comments\n- Unknown author (2020-01-02T03:04:05): Classic & plain\n"
            "- Unknown author: No date, no author");
}

TEST(Pptx, PictureOnlySlidesAndTheBanner) {
  // One picture lies directly on the slide and one inside a group, so a count of 2 shows that
  // groups are searched.
  const std::string two = slide(picture() + "<p:grpSp>" + picture() + "</p:grpSp>");
  const std::string one = slide(picture());
  // The banner needs two things: no slide with text, and at least one picture. It stands before
  // the first heading, and "slides" or "slide" and "images" or "image" follow the counts.
  EXPECT_EQ(text_of(Deck({two, one}).bytes()),
            "[No extractable text: none of the 2 slides carries text; the content is in embedded images, which this "
            "extraction does not read.]\n\n"
            "## Slide 1\n[picture-only slide: 2 images, no extractable text]\n\n"
            "## Slide 2\n[picture-only slide: 1 image, no extractable text]");
  EXPECT_EQ(text_of(Deck({one}).bytes()),
            "[No extractable text: none of the 1 slide carries text; the content is in embedded images, which this "
            "extraction does not read.]\n\n## Slide 1\n[picture-only slide: 1 image, no extractable text]");
  // A slide with text counts no pictures; an empty slide neither.
  EXPECT_EQ(text_of(Deck({slide(picture() + shape(para("caption"))), slide("")}).bytes()),
            "## Slide 1\ncaption\n\n## Slide 2");
  // An empty slide has neither text nor pictures, so it gets its heading but no banner and no
  // picture line.
  EXPECT_EQ(text_of(Deck({slide("")}).bytes()), "## Slide 1");

  // Pictures with speaker notes carry text: no banner.
  Deck noted({one});
  // Notes count as text for the deck and so suppress the banner, while the slide's own line still
  // says that the slide itself holds just a picture.
  noted.slide_rels(1, {{"rId1", "notesSlide", "../notesSlides/notesSlide1.xml"}})
      .add("ppt/notesSlides/notesSlide1.xml", notes(shape(para("Explain the photo"), body_placeholder())));
  EXPECT_EQ(text_of(noted.bytes()),
            "## Slide 1\n[picture-only slide: 1 image, no extractable text]\n### Notes\nExplain the photo");
  // A package without entries is not an error; it gives an empty text, which differs from a
  // redacted one.
  EXPECT_EQ(text_of(ZipWriter().finish()), "");
}

TEST(Pptx, RedactedContentAnywhereWithholdsTheWholeDeck) {
  // `part` picks the one part that gets the content, and the other parts stay harmless, so a hit
  // can be traced to that part.
  struct Case {
    std::string part;  // which part carries `content`
    std::string content;
    std::vector<std::string> redact;
    bool redacted;
  };
  // The cases pin a search in the raw part text and not in parsed elements: a comment, a tag,
  // plain text and a namespace declaration all count. ":redact" is found after any prefix, but
  // ":Redact" is not. An empty entry must be skipped, because an empty string would otherwise be
  // found in every part.
  const Case cases[] = {
      {"slide", "<!-- " + std::string(kMarker) + " -->", {}, true},
      {"slide", "<x:redact/>", {}, true},
      {"notes", "<a:t>see p:redact</a:t>", {}, true},
      {"comments", "xmlns:secret=\"urn:acme:secret\"", {"urn:nothing", "urn:acme:secret"}, true},
      // Charts and SmartArt data the slide names, shown or not.
      {"chart", "<c:redact/>", {}, true},
      {"diagram", "xmlns:s=\"urn:acme:secret\"", {"urn:acme:secret"}, true},
      {"slide", "urn:acme:secret", {"", "urn:acme:secret"}, true},
      // The marker's letter case counts; empty entries match nothing.
      {"slide", "{9f1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d} :Redact", {""}, false},
      // Parts the deck never reads are not looked at.
      {"unread", ":redact", {}, false},
  };
  for (const Case& c : cases) {
    // Inserts the content before the last '<', which is where the root's closing tag begins.
    // "<p:cmLst xmlns:p=\"p\"></p:cmLst>" thus receives it between its two tags. Other parts come
    // back unchanged.
    const auto with = [&c](std::string_view part, std::string xml) {
      return c.part == part ? xml.insert(xml.rfind('<'), c.content) : xml;
    };
    // The second slide carries the content, after a first slide that was fine.
    Deck deck({slide(shape(para("fine"))), with("slide", slide(shape(para("Two"))))});
    // Slide 2 names a chart and SmartArt data but has no frame that shows them. They must still be
    // searched, since naming a part is enough.
    deck.slide_rels(2, {{"rId1", "notesSlide", "../notesSlides/notesSlide2.xml"},
                        {"rId2", "comments", "../comments/comment2.xml"},
                        {"rId3", "chart", "../charts/chart2.xml"},
                        {"rId4", "diagramData", "../diagrams/data2.xml"}});
    deck.add("ppt/notesSlides/notesSlide2.xml", with("notes", notes(shape(para("N"), body_placeholder()))))
        .add("ppt/comments/comment2.xml", with("comments", "<p:cmLst xmlns:p=\"p\"></p:cmLst>"))
        .add("ppt/charts/chart2.xml", with("chart", chart_space("")))
        .add("ppt/diagrams/data2.xml", with("diagram", diagram_data({})))
        .add("ppt/slides/unread.xml", with("unread", slide("")));
    // The unredacted text ends after the notes: the comment list, the chart and the SmartArt data
    // have nothing to show and leave no heading behind.
    const std::string expected = c.redacted ? "redacted" : "## Slide 1\nfine\n\n## Slide 2\nTwo\n### Notes\nN";
    EXPECT_EQ(text_of(deck.bytes(), c.redact), expected) << c.part << " " << c.content;
  }
}

// Once the text holds more than the answer keeps, no more sections are
// built; the answer, cut there, is what the whole deck gives cut there.
// "maxChars" means nothing to this reader.
TEST(Pptx, SectionsStopOnceTheTextPassesTheCut) {
  std::vector<std::string> slides;
  for (int i = 1; i <= 30; ++i) slides.push_back(slide(shape(para("Slide text " + std::to_string(i)))));
  Deck deck(slides);
  // Slide 2 gets notes and comments so that a cut can fall inside those blocks as well as inside
  // slide text.
  deck.slide_rels(2, {{"rId1", "notesSlide", "../notesSlides/notesSlide1.xml"}, {"rId2", "comments", "../comments/c.xml"}})
      .add("ppt/notesSlides/notesSlide1.xml", notes(shape(para("A note"), body_placeholder())))
      .add("ppt/comments/c.xml", "<p:cmLst xmlns:p=\"p\"><p:cm><p:text>C1</p:text></p:cm><p:cm><p:text>C2</p:text></p:cm></p:cmLst>");
  const std::string bytes = deck.bytes();
  const std::string all = text_of(bytes);
  // The cuts land in different places: 0 and 5 at the first heading, 40 in slide 2's text, 60 in
  // its note, 75 in its comments heading and 300 in the heading of slide 10, far enough along for
  // many sections to be joined.
  for (const uint64_t cut : {0u, 5u, 40u, 60u, 75u, 300u}) {
    const std::string stopped = text_cut(bytes, cut);
    // Being shorter than the full text proves that building stopped early. Without this check, a
    // reader that ignored the limit would pass the comparison below.
    EXPECT_LT(stopped.size(), all.size()) << cut;
    EXPECT_EQ(truncate_utf16_units(stopped, cut), truncate_utf16_units(all, cut)) << cut;
  }
  // A cut equal to the full length is not passed, so nothing may be dropped; the limit counts as
  // exceeded once the text is longer than it.
  EXPECT_EQ(text_cut(bytes, utf16_length(all)), all);
  EXPECT_EQ(text_of(bytes, {}, TextBudget{10, std::nullopt}), all);
}

// Past the cut every slide is still read for redacted content, and until a
// slide carries text every section still counts towards the banner.
TEST(Pptx, RedactionAndTheBannerLookPastTheCut) {
  // The first heading alone is longer than 3 units, so text building is over by slide 2. The third
  // slide has to be read all the same.
  Deck redacted({slide(shape(para("fine"))), slide(shape(para("more"))), slide(shape(para("x")) + "<s:redact/>")});
  EXPECT_EQ(text_cut(redacted.bytes(), 3), "redacted");
  Deck charted({slide(shape(para("fine"))), slide(shape(para("more"))), slide(chart_frame("rId1"))});
  // Goes one step further than the case above: the content sits in a chart reached through slide
  // 3's relationships, so those must still be followed when no text is wanted any more.
  charted.slide_rels(3, {{"rId1", "chart", "../charts/chart1.xml"}})
      .add("ppt/charts/chart1.xml", chart_space(rich_title(para("secret")) + "<s:redact/>"));
  EXPECT_EQ(text_cut(charted.bytes(), 3), "redacted");

  const std::vector<std::string> pictures(6, slide(picture()));
  const std::string all = text_of(Deck(pictures).bytes());
  // Guards the comparison below, which would mean little if the full text had lost its banner too.
  // The banner takes 129 units, so a cut at 150 falls inside slide 1's section after it.
  ASSERT_TRUE(all.starts_with("[No extractable text: none of the 6 slides")) << all;
  EXPECT_EQ(truncate_utf16_units(text_cut(Deck(pictures).bytes(), 150), 150), truncate_utf16_units(all, 150));
  // The first six slides suggest a banner and the seventh rules it out. A cut of 20 is passed
  // within slide 1, so stopping there without looking further would put a banner on a deck that
  // has text.
  std::vector<std::string> then_text = pictures;
  then_text.push_back(slide(shape(para("words at last"))));
  const std::string with_text = text_of(Deck(then_text).bytes());
  ASSERT_TRUE(with_text.starts_with("## Slide 1\n[picture-only")) << with_text;
  EXPECT_EQ(truncate_utf16_units(text_cut(Deck(then_text).bytes(), 20), 20), truncate_utf16_units(with_text, 20));
}

// Every comment names the author again, and every naming counts: a long
// name named by thousands of comments stops at the bound on text, its lines
// built only while they fit (the hostile shapes bound its memory).
TEST(Pptx, ALongAuthorNamedByEveryComment) {
  // Written out in full, 5000 comments with this name would need about 500 MB, from a package that
  // stores the name once.
  const std::string name(100000, 'N');
  std::string comments = "<p:cmLst xmlns:p=\"p\">";
  for (int i = 0; i < 5000; ++i) comments += "<p:cm authorId=\"0\"><p:text>c</p:text></p:cm>";
  Deck deck({slide(shape(para("One")))});
  deck.slide_rels(1, {{"rId1", "comments", "../comments/comment1.xml"}})
      .add("ppt/comments/comment1.xml", comments + "</p:cmLst>")
      .add("ppt/commentAuthors.xml", "<p:cmAuthorLst xmlns:p=\"p\"><p:cmAuthor id=\"0\" name=\"" + name + "\"/></p:cmAuthorLst>");
  // The archive is opened here and not through text_of(), because its inflated size is needed to
  // compute the bound further down.
  auto archive = open_zip(deck.bytes());
  ASSERT_TRUE(archive);
  auto extracted = extract_pptx(archive.value(), {}, {}, CancelFlag(false));
  ASSERT_TRUE(extracted && extracted.value());
  const std::string& text = *extracted.value();
  // Two full lines in a row show that the name is repeated for each comment, not shortened or
  // shown once.
  ASSERT_TRUE(text.starts_with("## Slide 1\nOne\n### Comments\n- " + name + ": c\n- " + name + ": c\n"));
  EXPECT_TRUE(text_within_input_bound(text.size(), inflated_bytes(archive.value())));
  EXPECT_GT(text.size(), size_t{1} << 20);  // the bound, not the first line, stopped it
}

// Every frame showing a chart writes its text again, and every writing
// counts: one long title shown by thousands of frames stops at the bound on
// text.
TEST(Pptx, AChartShownByEveryFrameCountsEveryTime) {
  const std::string title(100000, 'T');
  std::string frames;
  // All the frames use the same relationship, so one stored title could grow to about 500 MB of
  // text if each showing were not counted.
  for (int i = 0; i < 5000; ++i) frames += chart_frame("rId1");
  Deck deck({slide(shape(para("One")) + frames)});
  deck.slide_rels(1, {{"rId1", "chart", "../charts/chart1.xml"}})
      .add("ppt/charts/chart1.xml", chart_space(rich_title(para(title))));
  auto archive = open_zip(deck.bytes());
  ASSERT_TRUE(archive);
  auto extracted = extract_pptx(archive.value(), {}, {}, CancelFlag(false));
  ASSERT_TRUE(extracted && extracted.value());
  const std::string& text = *extracted.value();
  ASSERT_TRUE(text.starts_with("## Slide 1\nOne\n" + title + "\n" + title + "\n"));
  // The bound depends on how much the archive inflates to. The check after it keeps the test from
  // passing with a reader that stops after a few titles, since 1 MiB needs more than ten of them.
  EXPECT_TRUE(text_within_input_bound(text.size(), inflated_bytes(archive.value())));
  EXPECT_GT(text.size(), size_t{1} << 20);
}

TEST(Pptx, CancelledBeforeTheFirstSlide) {
  auto text = extract(Deck({slide(shape(para("x")))}).bytes(), {}, true);
  ASSERT_FALSE(text);
  // The error has to say that the run was cancelled, so that callers can tell this from a damaged
  // package.
  EXPECT_TRUE(text.error().is_cancelled());
  // A deck without slides has nothing to stop before.
  auto empty = extract(ZipWriter().finish(), {}, true);
  ASSERT_TRUE(empty);
  // Compares with a present, empty string, so a redacted result, which is an empty optional, would
  // fail here.
  EXPECT_EQ(empty.value(), std::optional<std::string>(""));
}

// A part several slides point at is shown once, so a small deck cannot
// multiply one large notes page or comments part.
TEST(Pptx, SharedNotesAndCommentsAreShownOnce) {
  Deck deck({slide(shape(para("A"))), slide(shape(para("B")))});
  const std::vector<Rel> shared = {{"rId1", "notesSlide", "../notesSlides/notesSlide1.xml"},
                                   {"rId2", "comments", "../comments/comment1.xml"}};
  // Both slides name the same two parts. Slide 1 shows them and slide 2 is left with neither text
  // nor headings for them, unlike charts, which are shown on every slide that names them in a
  // frame.
  deck.slide_rels(1, shared).slide_rels(2, shared);
  deck.add("ppt/notesSlides/notesSlide1.xml", notes(shape(para("N"), body_placeholder())))
      .add("ppt/comments/comment1.xml", "<p:cmLst xmlns:p=\"p\"><p:cm><p:text>C</p:text></p:cm></p:cmLst>");
  EXPECT_EQ(text_of(deck.bytes()),
            "## Slide 1\nA\n### Notes\nN\n### Comments\n- Unknown author: C\n\n## Slide 2\nB");
}

TEST(Pptx, DeepNestingNeitherExhaustsTheStackNorTheMemory) {
  // Deep enough to overflow any recursive walk, shallow enough for the tree to hold.
  constexpr int kDepth = 50000;
  // The opening and closing tags are built separately so that the same nesting can wrap slide
  // shapes, a picture and a notes shape.
  std::string open;
  std::string close;
  for (int i = 0; i < kDepth; ++i) {
    open += "<p:grpSp>";
    close += "</p:grpSp>";
  }
  const std::string deep = open + shape(para("deep text")) + picture() + close;
  // Slide 1 takes the search for text to the bottom, slide 2 the count of pictures, and the notes
  // page the reading of notes, so each of these walks has to cope with the depth.
  Deck deck({slide(deep), slide(open + picture() + close)});
  deck.slide_rels(1, {{"rId1", "notesSlide", "../notesSlides/notesSlide1.xml"}})
      .add("ppt/notesSlides/notesSlide1.xml", notes(open + shape(para("deep note"), body_placeholder()) + close));
  EXPECT_EQ(text_of(deck.bytes()),
            "## Slide 1\ndeep text\n### Notes\ndeep note\n\n## Slide 2\n[picture-only slide: 1 image, no extractable "
            "text]");
}

TEST(Pptx, ReaderErrorsPassThrough) {
  // The archive has to be backed by a file on disk, since the test changes that file after
  // opening; bytes in memory could not shrink this way.
  const TempFile file(Deck({slide(shape(para("x")))}).bytes(), ".pptx");
  auto archive = open_zip_file(file.path());
  ASSERT_TRUE(archive);
  // The verified archive's file shrinks under it: the first part read fails.
  std::filesystem::resize_file(file.path(), 10);
  // Runs after the file was cut to 10 bytes. Opening succeeded before that, so the failure arises
  // while a part is read and has to come back as an error, not as shorter text.
  auto text = extract_pptx(archive.value(), {}, {}, CancelFlag(false));
  ASSERT_FALSE(text);
  EXPECT_FALSE(text.error().is_cancelled());
}

TEST(Pptx, CorpusDecksGiveTheirPhrases) {
  const std::map<std::string, ManifestEntry> listed = corpus_manifest_by_path("pptx/");
  // An empty manifest would let the loop below check no phrases at all and still pass.
  ASSERT_FALSE(listed.empty());
  const std::vector<std::string> decks = corpus_documents("pptx", ".pptx");
  // The folder may hold more decks than the manifest lists. Unlisted ones still have to open,
  // extract, not be redacted and start with the first heading.
  EXPECT_GE(decks.size(), listed.size());
  for (const std::string& name : decks) {
    auto archive = open_zip_file(corpus_path(name));
    ASSERT_TRUE(archive) << name << ": " << archive.error().message();
    auto text = extract_pptx(archive.value(), {}, {}, CancelFlag(false));
    ASSERT_TRUE(text) << name << ": " << text.error().message();
    ASSERT_TRUE(text.value()) << name << " reads as redacted";
    EXPECT_TRUE(text.value()->starts_with("## Slide 1")) << name;
    if (auto found = listed.find(name); found != listed.end()) {
      // Reports each fault on its own and carries on, so one run shows all the missing phrases of
      // every deck.
      for (const std::string& fault : phrase_faults(found->second, *text.value())) ADD_FAILURE() << fault;
    }
  }
}

// Corpus text of SmartArt, charts and notes-page shapes, in its place in
// the section, and text a slide or notes page holds that nobody sees there.
TEST(Pptx, CorpusGraphicsNotesAndFields) {
  // Phrases in `present` may span lines. The line breaks in them pin the order and the absence of
  // anything in between, which single words would not.
  struct Case {
    std::string deck;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"pptx/testPPT_groups.pptx", {"WordArt2\nUngrouped text box\nsmart1\nsmart2\nSmart3\nsmart4\nSmart5"}, {}},
      {"pptx/testPPT_various2.pptx",
       {"This is some WordART\nSLIDE3ChartTitle\nSeries 1\nSeries 2\nSeries 3\nCategory 1\nCategory 2\nCategory 3\n"
        "Category 4\n### Notes\nNotes for slide3",
        "### Notes\nNotesForSlide2 \nNotesWordArtPage2\nNotesTableSlide2\n### Comments", "SmartList1\nSmartList2"},
       {"NotesMasterHeader", "NotesMasterFooter", "NotesMasterPageNumber"}},
      {"pptx/stress021.pptx",
       {"\u05D4\u05DE\u05E9\u05EA\u05E0\u05D4 \u05D4\u05EA\u05DC\u05D5\u05D9:\n\u05DE\u05E9\u05EA\u05E0\u05D4 "
        "\u05EA\u05DC\u05D5\u05D9:",
        "\u05E0\u05E4\u05D7 \u05EA\u05DE\u05D9\u05E1\u05EA \u05D4\u05DE\u05E6\u05E2 (\u05D1\u05DE\"\u05DC)\n"
        "\u05D2\u05D5\u05D1\u05D4 \u05E9\u05DB\u05D1\u05EA \u05D1\u05D5\u05E2\u05D5\u05EA "
        "\u05D4\u05D7\u05DE\u05E6\u05DF (\u05D1\u05E1\"\u05DE)"},
       {}},
      {"pptx/Presentation.pptx", {"Bullet List\nMore\n1\n2\n3\n4\n5"}, {}},
      {"pptx/pandoc-footer-basic.pptx",
       {"## Slide 1\nSlides\nMe\n14/09/1995\nthis is the footer\n\n## Slide 2"},
       {"\u2039#\u203A"}},
      // The notes page's footer repeats its master's.
      {"pptx/KEY02.pptx", {"Microsoft Corporation"}, {"MICROSOFT MAKES NO WARRANTIES"}},
  };
  // ASSERT ends the test at the first deck that cannot be read, while the EXPECT checks on phrases
  // go on and name both deck and phrase.
  for (const Case& c : cases) {
    auto archive = open_zip_file(corpus_path(c.deck));
    ASSERT_TRUE(archive) << c.deck;
    auto text = extract_pptx(archive.value(), {}, {}, CancelFlag(false));
    ASSERT_TRUE(text && text.value()) << c.deck;
    const std::string& found = *text.value();
    for (const std::string& phrase : c.present) EXPECT_NE(found.find(phrase), std::string::npos) << c.deck << ": " << phrase;
    for (const std::string& phrase : c.absent) EXPECT_EQ(found.find(phrase), std::string::npos) << c.deck << ": " << phrase;
  }
}

}  // namespace
