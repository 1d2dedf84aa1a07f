// Word and PowerPoint packages built to blow up: one long comment author
// named by every comment, one slide listed again and again, one chart shown
// by every frame of a slide, and text deep inside nested tables (each level
// once copied all the text inside it).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/hostile.hpp"
#include "support/zip_writer.hpp"

namespace tessel::test {
namespace {

constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string relationships(const std::vector<std::pair<std::string, std::string>>& type_and_target) {
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int id = 1;
  for (const auto& [type, target] : type_and_target) {
    out += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + std::string(kRelNs) + type +
           "\" Target=\"" + target + "\"/>";
  }
  return out + "</Relationships>";
}

// A package of `entries`, with the inflated sizes added up.
HostileShape package(std::string name, std::string ext, const std::vector<std::pair<std::string, std::string>>& entries) {
  ZipWriter writer;
  size_t inflated = 0;
  for (const auto& [entry, content] : entries) {
    writer.add(entry, content);
    inflated += content.size();
  }
  return zip_shape(std::move(name), std::move(ext), writer.finish(), inflated);
}

std::string slide_xml(std::string_view text) {
  return "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + std::string(text) +
         "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// A deck whose presentation lists slide1 `listings` times.
std::vector<std::pair<std::string, std::string>> deck(size_t listings, std::string_view slide_text) {
  std::string list;
  for (size_t i = 0; i < listings; ++i) list += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId1\"/>";
  return {
      {"_rels/.rels", relationships({{"officeDocument", "ppt/presentation.xml"}})},
      {"ppt/presentation.xml", "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst>" + list +
                                   "</p:sldIdLst></p:presentation>"},
      {"ppt/_rels/presentation.xml.rels", relationships({{"slide", "slides/slide1.xml"}})},
      {"ppt/slides/slide1.xml", slide_xml(slide_text)},
  };
}

// One author whose name is 30 KB per unit of scale, named by 2,000 comments
// per unit (at scale 10 the 54 KB file that took 4 GB and ended in
// std::bad_alloc).
HostileShape one_author_for_every_comment(int scale) {
  const size_t comments = 2000 * static_cast<size_t>(scale);
  std::string list;
  for (size_t i = 0; i < comments; ++i) list += "<p:cm authorId=\"0\" dt=\"2020-01-01T00:00:00\"><p:text>c</p:text></p:cm>";
  auto entries = deck(1, "slide");
  entries.emplace_back("ppt/slides/_rels/slide1.xml.rels", relationships({{"comments", "../comments/comment1.xml"}}));
  entries.emplace_back("ppt/comments/comment1.xml", "<p:cmLst xmlns:p=\"p\">" + list + "</p:cmLst>");
  entries.emplace_back("ppt/commentAuthors.xml", "<p:cmAuthorLst xmlns:p=\"p\"><p:cmAuthor id=\"0\" name=\"" +
                                                     std::string(30000 * static_cast<size_t>(scale), 'N') +
                                                     "\"/></p:cmAuthorLst>");
  return package("pptx: one long comment author named by every comment", "pptx", entries);
}

// One slide of 100 KB per unit of scale, listed 1,000 times per unit.
HostileShape one_slide_listed_again_and_again(int scale) {
  const std::string text(100000 * static_cast<size_t>(scale), 's');
  return package("pptx: one long slide listed again and again", "pptx", deck(1000 * static_cast<size_t>(scale), text));
}

// One chart whose title is 30 KB per unit of scale, shown by 2,000 frames
// per unit on one slide: every frame writes the title again.
HostileShape one_chart_in_every_frame(int scale) {
  const size_t frames = 2000 * static_cast<size_t>(scale);
  std::string slide = "<p:sld xmlns:a=\"a\" xmlns:p=\"p\" xmlns:c=\"c\" xmlns:r=\"r\"><p:cSld><p:spTree>";
  for (size_t i = 0; i < frames; ++i) {
    slide += "<p:graphicFrame><a:graphic><a:graphicData><c:chart r:id=\"rId1\"/></a:graphicData></a:graphic>"
             "</p:graphicFrame>";
  }
  slide += "</p:spTree></p:cSld></p:sld>";
  auto entries = deck(1, "slide");
  entries[3].second = slide;
  entries.emplace_back("ppt/slides/_rels/slide1.xml.rels", relationships({{"chart", "../charts/chart1.xml"}}));
  entries.emplace_back("ppt/charts/chart1.xml",
                       "<c:chartSpace xmlns:c=\"c\" xmlns:a=\"a\"><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>" +
                           std::string(30000 * static_cast<size_t>(scale), 'C') +
                           "</a:t></a:r></a:p></c:rich></c:tx></c:title></c:chart></c:chartSpace>");
  return package("pptx: one long chart title shown by every frame", "pptx", entries);
}

// 5 MB of text per unit of scale in the innermost cell of 64 nested tables
// (at scale 10, 7 s where a flat table takes 0.5).
HostileShape text_deep_in_nested_tables(int scale) {
  constexpr int kLevels = 64;
  const std::string paragraph = "<w:p><w:r><w:t>" + std::string(50000, 'w') + "</w:t></w:r></w:p>";
  std::string body;
  for (int i = 0; i < kLevels; ++i) body += "<w:tbl><w:tr><w:tc>";
  for (size_t i = 0; i < 100 * static_cast<size_t>(scale); ++i) body += paragraph;
  for (int i = 0; i < kLevels; ++i) body += "</w:tc></w:tr></w:tbl>";
  return package("docx: text deep in nested tables", "docx",
                 {{"word/document.xml", "<w:document xmlns:w=\"w\"><w:body>" + body + "</w:body></w:document>"}});
}

}  // namespace

std::vector<HostileShape> hostile_ooxml(int scale) {
  std::vector<HostileShape> shapes;
  shapes.push_back(one_author_for_every_comment(scale));
  shapes.push_back(one_slide_listed_again_and_again(scale));
  shapes.push_back(one_chart_in_every_frame(scale));
  shapes.push_back(text_deep_in_nested_tables(scale));
  return shapes;
}

}  // namespace tessel::test
