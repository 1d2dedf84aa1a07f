// Line ends inside the text of the three Office Open XML readers: the pull
// parser reads them once for all of them, as XML does.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/docx/docx.hpp"
#include "extract/pptx/pptx.hpp"
#include "extract/xlsx/xlsx.hpp"
#include "support/zip_writer.hpp"

using namespace tessel;
using namespace tessel::test;

namespace {

using Parts = std::vector<std::pair<std::string, std::string>>;

// This URI serves as the r: namespace of the workbook and, with "/worksheet" or "/sharedStrings"
// appended, as the Type of its relationships.
constexpr std::string_view kRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Builds the zip in memory from the parts in the order given and opens it again, so the readers
// get a real archive without a file on disk.
ZipArchive package(const Parts& parts) {
  ZipWriter writer;
  for (const auto& [name, content] : parts) writer.add(name, content);
  auto archive = open_zip(writer.finish());
  EXPECT_TRUE(archive);
  return std::move(archive).value();
}

// Each reader given `text` as the content of one text element.
std::string docx_text(std::string_view text) {
  // The package holds the main document part alone, with no content types and no relationships.
  // The text is pasted in as raw XML, so the references and line ends of a case reach the parser
  // unescaped.
  ZipArchive archive = package(
      {{"word/document.xml",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
        "<w:t>" + std::string(text) + "</w:t></w:r></w:p></w:body></w:document>"}});
  auto out = extract_docx(archive, TextBudget{}, CancelFlag(false));
  // An error comes back as text, so a failed extraction shows up in the caller's comparison with
  // its message.
  return out ? out.value() : "error: " + out.error().message();
}

// The reader's result has two layers: a failure becomes the error text, and a success that holds
// no string becomes "redacted". Neither can equal an expected slide.
std::string pptx_text(std::string_view text) {
  ZipArchive archive = package(
      {{"ppt/slides/slide1.xml",
        "<p:sld xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><p:cSld><p:spTree><p:sp><p:txBody>"
        "<a:p><a:r><a:t>" + std::string(text) + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>"}});
  auto out = extract_pptx(archive, {}, TextBudget{}, CancelFlag(false));
  if (!out) return "error: " + out.error().message();
  return out.value().value_or("redacted");
}

// The text as a shared string and as an inline string, in two cells.
std::string xlsx_text(std::string_view text) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  // The cells reach the text by two routes. The workbook's rId1 leads to sheet.xml, where A1 holds
  // index 0 into the shared strings and B1 carries the same text inline. One row therefore shows
  // both results side by side.
  ZipArchive archive = package({
      {"xl/workbook.xml", "<workbook xmlns=\"" + main + "\" xmlns:r=\"" + std::string(kRels) +
                              "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" + std::string(kRels) + "/worksheet\" Target=\"sheet.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"" + std::string(kRels) + "/sharedStrings\" Target=\"strings.xml\"/>"
       "</Relationships>"},
      {"xl/strings.xml", "<sst xmlns=\"" + main + "\"><si><t>" + std::string(text) + "</t></si></sst>"},
      {"xl/sheet.xml", "<worksheet xmlns=\"" + main + "\"><sheetData><row><c r=\"A1\" t=\"s\"><v>0</v></c>"
                       "<c r=\"B1\" t=\"inlineStr\"><is><t>" + std::string(text) + "</t></is></c></row></sheetData>"
                       "</worksheet>"},
  });
  auto out = extract_xlsx(archive, TextBudget{}, CancelFlag(false));
  return out ? out.value() : "error: " + out.error().message();
}

}  // namespace

TEST(OoxmlLineEnds, OneLineEndWhateverTheReader) {
  struct Case {
    const char* what;
    std::string_view written;
    std::string_view text;  // DOCX and PPTX
    std::string_view cell;  // XLSX, which also decodes its _xHHHH_ escapes
  };
  // A literal CR LF or lone CR becomes one LF before references are expanded, so a CR written as
  // &#13; survives. In the escape case the parser first turns CR LF into LF, then the XLSX reader
  // decodes _x000D_ to CR, which leaves "\r\n" in the cell; DOCX and PPTX keep the escape as
  // written.
  const Case cases[] = {
      {"literal CR LF", "one\r\ntwo", "one\ntwo", "one\ntwo"},
      {"lone CR", "one\rtwo", "one\ntwo", "one\ntwo"},
      {"CR reference", "one&#13;two", "one\rtwo", "one\rtwo"},
      {"CR LF reference pair", "one&#13;&#10;two", "one\r\ntwo", "one\r\ntwo"},
      {"escape before a CR LF", "one_x000D_\r\ntwo", "one_x000D_\ntwo", "one\r\ntwo"},
      {"blank lines", "one\r\n\r\n\rtwo\n", "one\n\n\ntwo\n", "one\n\n\ntwo\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(docx_text(c.written), std::string(c.text)) << c.what;
    EXPECT_EQ(pptx_text(c.written), "## Slide 1\n" + std::string(c.text)) << c.what;
    // The sheet's heading comes first, then A1 and B1 joined by " | ", so both string routes must
    // give the same text.
    EXPECT_EQ(xlsx_text(c.written), "# S\n" + std::string(c.cell) + " | " + std::string(c.cell)) << c.what;
  }
}

// Attribute values read their line ends the same way (here an image's
// description in a Word document).
TEST(OoxmlLineEnds, AttributeValuesToo) {
  // The literal CR LF and the lone CR each become one LF and stay line breaks, not the spaces that
  // XML attribute normalisation would make of them. The CR written as a reference stays a CR.
  ZipArchive docx = package(
      {{"word/document.xml",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\"><w:body><w:p><w:r>"
        "<w:drawing><wp:inline><wp:docPr id=\"1\" descr=\"a\r\nb\rc&#13;d\"/></wp:inline></w:drawing>"
        "</w:r></w:p></w:body></w:document>"}});
  auto text = extract_docx(docx, TextBudget{}, CancelFlag(false));
  ASSERT_TRUE(text);
  EXPECT_EQ(text.value(), "[image: a\nb\nc\rd]");
}
