/*
 * Builds whole input files in memory and returns each as a string of bytes. Each generator starts
 * its own random source from its own fixed seed and shares no state with the others, so they can
 * be called in any order without changing each other's text. For the ZIP kinds, sentences pass
 * through the XML escaping into markup, and the markup goes into a ZIP writer as named parts whose
 * finish() gives the archive. The CSV table takes the sentences directly and is returned as plain
 * text.
 */
#pragma once
// Large documents of every ZIP kind and a large CSV, generated for the floor
// benchmark: a Word body of about 62 MB, a workbook of 1,000,000 cells, a
// deck of 500 slides with notes, an OpenDocument text and an EPUB book of
// about 30 MB of text each, and a CSV table of about 50 MB. Text is drawn
// from a small vocabulary by a fixed pseudo-random sequence, so runs compare.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/zip_writer.hpp"

namespace tessel::bench {

// Sentences of words from a fixed vocabulary, with an occasional number and
// a character that JSON or Markdown must escape.
class Prose {
 public:
  explicit Prose(uint32_t seed) : rng_(seed) {}

  // The standard fixes the output of mt19937 but not that of its distributions, so values are
  // taken by remainder. The draws come in a set order: the separator (except before the first
  // word), the word, then whether a number follows. Changing that order changes the text of every
  // document generated. Zero words give just a full stop.
  std::string sentence(size_t words) {
    static constexpr std::string_view kWords[] = {
        "the",     "ledger", "quarterly", "revenue", "north",  "region", "growth",  "forecast", "shipping",
        "delayed", "client", "invoice",   "total",   "review", "draft",  "summary", "café",     "naïve",
        "\"quoted\"", "a|b", "notes",     "approved", "pending", "final"};
    std::string out;
    for (size_t i = 0; i < words; ++i) {
      if (i > 0) out += (rng_() % 9 == 0) ? ", " : " ";
      out += kWords[rng_() % std::size(kWords)];
      if (rng_() % 13 == 0) out += " " + std::to_string(rng_() % 100000);
    }
    return out + ".";
  }
  uint32_t next() { return rng_(); }

 private:
  std::mt19937 rng_;
};

// XML text: the sentence with "&" and "<" written as references.
inline std::string xml_text(std::string_view text) {
  // Quotation marks stay as they are, because the callers put the result between tags and not
  // inside an attribute. Multi-byte characters pass through whole: none of their UTF-8 bytes
  // equals an ampersand or a less-than sign.
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

// A relationships part: one relationship of each (type, target), with ids rId1, rId2, ...
inline std::string relationships_xml(const std::vector<std::pair<std::string, std::string>>& type_and_target) {
  std::string xml =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // The id depends on position alone, so callers must list the targets in the order their own
  // markup refers to them: the first pair gets rId1. Types and targets are inserted unescaped.
  for (size_t i = 0; i < type_and_target.size(); ++i) {
    xml += "<Relationship Id=\"rId" + std::to_string(i + 1) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           type_and_target[i].first + "\" Target=\"" + type_and_target[i].second + "\"/>";
  }
  return xml + "</Relationships>";
}

inline std::string large_docx() {
  Prose prose(1);
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  // The size is checked before each paragraph, so the body ends at most one paragraph and the
  // closing tags past 62 MiB.
  for (size_t i = 0; body.size() < (62u << 20); ++i) {
    // Paragraphs 0, 40, 80 and so on are headings with sentences of 4 and 6 words; the others have
    // 14 and 6. The second run is bold, so each paragraph's text is split over two runs.
    const bool heading = i % 40 == 0;
    body += "<w:p w:rsidR=\"00A1B2C3\"><w:pPr>";
    body += heading ? "<w:pStyle w:val=\"Heading1\"/>" : "<w:spacing w:after=\"120\"/>";
    body += "</w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">";
    body += xml_text(prose.sentence(heading ? 4 : 14));
    body += "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>";
    body += xml_text(prose.sentence(6));
    body += "</w:t></w:r></w:p>";
  }
  body += "<w:sectPr/></w:body></w:document>";
  test::ZipWriter w;
  w.add("[Content_Types].xml",
        "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
  w.add("_rels/.rels", relationships_xml({{"officeDocument", "word/document.xml"}}));
  // Targets resolve against the folder of the part that owns the relationships, so styles.xml here
  // means word/styles.xml, where Heading1 is defined.
  w.add("word/_rels/document.xml.rels", relationships_xml({{"styles", "styles.xml"}}));
  w.add("word/styles.xml",
        "<?xml version=\"1.0\"?><w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style></w:styles>");
  w.add("word/document.xml", body);
  return w.finish();
}

// Column letters of a zero-based column index below 26.
inline char column_letter(size_t column) { return static_cast<char>('A' + column); }

inline std::string large_xlsx() {
  constexpr size_t kRows = 100000;
  constexpr size_t kColumns = 10;
  constexpr size_t kStrings = 2000;
  Prose prose(2);
  std::string strings = "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (size_t i = 0; i < kStrings; ++i) strings += "<si><t>" + xml_text(prose.sentence(3)) + "</t></si>";
  strings += "</sst>";
  std::string sheet =
      "<?xml version=\"1.0\"?><worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  // Rows count from 1 and columns from 0, so the fourth cell of row 1 is D1.
  for (size_t row = 1; row <= kRows; ++row) {
    const std::string r = std::to_string(row);
    sheet += "<row r=\"" + r + "\">";
    for (size_t column = 0; column < kColumns; ++column) {
      const std::string ref = column_letter(column) + r;
      // Columns 0, 3, 6 and 9 hold shared strings and the other six hold numbers: 400,000 string
      // cells and 600,000 numeric ones. The remainder by kStrings keeps each index inside the
      // table of 2,000 strings.
      if (column % 3 == 0) {
        sheet += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(prose.next() % kStrings) + "</v></c>";
      } else {
        sheet += "<c r=\"" + ref + "\"><v>" + std::to_string(prose.next() % 1000000) + "." +
                 std::to_string(prose.next() % 100) + "</v></c>";
      }
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";
  test::ZipWriter w;
  w.add("_rels/.rels", relationships_xml({{"officeDocument", "xl/workbook.xml"}}));
  w.add("xl/workbook.xml",
        "<?xml version=\"1.0\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  // The worksheet must come first, since the workbook part names its sheet by rId1.
  w.add("xl/_rels/workbook.xml.rels",
        relationships_xml({{"worksheet", "worksheets/sheet1.xml"}, {"sharedStrings", "sharedStrings.xml"}}));
  w.add("xl/sharedStrings.xml", strings);
  w.add("xl/worksheets/sheet1.xml", sheet);
  return w.finish();
}

// A slide or notes page: one shape per paragraph list.
inline std::string pptx_part(std::string_view root, const std::vector<std::string>& paragraphs) {
  // root names the outer element and is used again to close it: sld gives a slide, notes a notes
  // page. Each string becomes a shape of its own with a single paragraph, and shape ids run from 2
  // upwards.
  std::string xml = "<?xml version=\"1.0\"?><p:" + std::string(root) +
                    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"><p:cSld><p:spTree>";
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    xml += "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::to_string(i + 2) +
           "\" name=\"Text\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r>"
           "<a:rPr lang=\"en-US\" dirty=\"0\"/><a:t>" +
           xml_text(paragraphs[i]) + "</a:t></a:r></a:p></p:txBody></p:sp>";
  }
  return xml + "</p:spTree></p:cSld></p:" + std::string(root) + ">";
}

inline std::string large_pptx() {
  constexpr size_t kSlides = 500;
  Prose prose(3);
  test::ZipWriter w;
  std::string list;
  std::vector<std::pair<std::string, std::string>> presentation_rels;
  for (size_t i = 1; i <= kSlides; ++i) {
    const std::string n = std::to_string(i);
    // Slide ids in this format start at 256, hence 255 + i. The slide list and the relationships
    // grow in the same pass, which keeps their numbering in step: slide 1 has id 256 and rId1.
    list += "<p:sldId id=\"" + std::to_string(255 + i) + "\" r:id=\"rId" + n + "\"/>";
    presentation_rels.push_back({"slide", "slides/slide" + n + ".xml"});
    w.add("ppt/slides/slide" + n + ".xml",
          pptx_part("sld", {prose.sentence(5), prose.sentence(20), prose.sentence(20), prose.sentence(12)}));
    w.add("ppt/slides/_rels/slide" + n + ".xml.rels",
          relationships_xml({{"notesSlide", "../notesSlides/notesSlide" + n + ".xml"}}));
    w.add("ppt/notesSlides/notesSlide" + n + ".xml", pptx_part("notes", {prose.sentence(30)}));
  }
  w.add("_rels/.rels", relationships_xml({{"officeDocument", "ppt/presentation.xml"}}));
  w.add("ppt/presentation.xml",
        "<?xml version=\"1.0\"?><p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><p:sldIdLst>" +
            list + "</p:sldIdLst></p:presentation>");
  w.add("ppt/_rels/presentation.xml.rels", relationships_xml(presentation_rels));
  return w.finish();
}

inline std::string large_odt() {
  Prose prose(4);
  std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\"><office:body><office:text>";
  for (size_t i = 0; content.size() < (30u << 20); ++i) {
    // Every fortieth block is a heading, starting with the first; the others hold a sentence
    // followed by a nested span, so paragraph text lies at two depths.
    if (i % 40 == 0) {
      content += "<text:h text:outline-level=\"1\">" + xml_text(prose.sentence(4)) + "</text:h>";
    } else {
      content += "<text:p text:style-name=\"P1\">" + xml_text(prose.sentence(14)) + "<text:span text:style-name=\"T1\">" +
                 xml_text(prose.sentence(6)) + "</text:span></text:p>";
    }
  }
  content += "</office:text></office:body></office:document-content>";
  test::ZipWriter w;
  // The package format wants this entry first and uncompressed, so that a reader can recognise the
  // type from the first bytes of the file. Keep it ahead of the other entries.
  w.add_stored("mimetype", "application/vnd.oasis.opendocument.text");
  w.add("META-INF/manifest.xml",
        "<?xml version=\"1.0\"?><manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/></manifest:manifest>");
  w.add("content.xml", content);
  return w.finish();
}

inline std::string large_epub() {
  constexpr size_t kChapters = 120;
  // 120 chapters of 256 KiB make 30 MiB of markup in all (31,457,280 bytes), plus what the last
  // paragraph and the closing tags of each chapter add.
  constexpr size_t kChapterBytes = 256 << 10;
  Prose prose(5);
  test::ZipWriter w;
  // As in the OpenDocument file, the type entry comes first and is stored.
  w.add_stored("mimetype", "application/epub+zip");
  w.add("META-INF/container.xml",
        "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
        "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
        "</rootfiles></container>");
  std::string manifest, spine;
  for (size_t i = 1; i <= kChapters; ++i) {
    const std::string n = std::to_string(i);
    // The id c1, c2 and so on ties a manifest item to its place in the spine, which sets the
    // reading order; href is relative to the OEBPS folder that holds content.opf.
    manifest += "<item id=\"c" + n + "\" href=\"chapter" + n + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"c" + n + "\"/>";
    std::string chapter =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Chapter " +
        n + "</title></head><body><h1>Chapter " + n + "</h1>";
    while (chapter.size() < kChapterBytes) chapter += "<p class=\"body\">" + xml_text(prose.sentence(16)) + "</p>";
    w.add("OEBPS/chapter" + n + ".xhtml", chapter + "</body></html>");
  }
  w.add("OEBPS/content.opf",
        "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Generated</dc:title></metadata><manifest>" +
            manifest + "</manifest><spine>" + spine + "</spine></package>");
  return w.finish();
}

inline std::string large_csv() {
  Prose prose(6);
  std::string csv = "id,date,customer,amount,status,note\n";
  for (size_t row = 1; csv.size() < (50u << 20); ++row) {
    // Days stop at 28 so that each one exists in any month. Month and day are written without
    // leading zeros, such as 2024-3-7, and about a third of the rows are paid.
    csv += std::to_string(row) + ",2024-" + std::to_string(1 + prose.next() % 12) + "-" +
           std::to_string(1 + prose.next() % 28) + ",\"" + prose.sentence(2) + "\"," +
           std::to_string(prose.next() % 100000) + ".00," + (prose.next() % 3 == 0 ? "paid" : "open") + "," +
           prose.sentence(6) + "\n";
  }
  return csv;
}

}  // namespace tessel::bench
