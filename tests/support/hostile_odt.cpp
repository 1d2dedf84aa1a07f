// OpenDocument text files built to blow up: space runs that promise a
// thousand spaces in a few bytes, one long paragraph deep inside nested
// tables (whose text each level would copy again), and tables nested far
// deeper than any real document.

#include <string>

#include "support/hostile.hpp"
#include "support/repeated.hpp"
#include "support/zip_writer.hpp"

namespace tessel::test {

namespace {

constexpr std::string_view kTextType = "application/vnd.oasis.opendocument.text";

std::string content(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><office:body><office:text>" +
         std::string(body) + "</office:text></office:body></office:document-content>";
}

HostileShape odt_shape(std::string name, std::string_view body) {
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
      "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\"><manifest:file-entry "
      "manifest:full-path=\"/\" manifest:media-type=\"" + std::string(kTextType) + "\"/></manifest:manifest>";
  const std::string xml = content(body);
  ZipWriter writer;
  writer.add_stored("mimetype", kTextType);
  writer.add("META-INF/manifest.xml", manifest);
  writer.add("content.xml", xml);
  return zip_shape(std::move(name), "odt", writer.finish(), kTextType.size() + manifest.size() + xml.size());
}

// Paragraphs of `unit` repeated, until the body holds `bytes`.
std::string paragraphs_of(std::string_view unit, size_t units_per_paragraph, size_t bytes) {
  std::string paragraph = "<text:p>";
  for (size_t i = 0; i < units_per_paragraph; ++i) paragraph += unit;
  paragraph += "</text:p>";
  return repeated_to("", paragraph, bytes);
}

// `levels` tables, each holding the next in its only cell, around `inner`.
std::string nested_tables(size_t levels, std::string_view inner) {
  std::string body;
  for (size_t i = 0; i < levels; ++i) body += "<table:table><table:table-row><table:table-cell>";
  body += inner;
  for (size_t i = 0; i < levels; ++i) body += "</table:table-cell></table:table-row></table:table>";
  return body;
}

// Tables nested `levels` deep, every cell holding a short paragraph before
// the next table.
std::string deep_tables(size_t levels) {
  std::string body;
  for (size_t i = 0; i < levels; ++i) {
    body += "<table:table><table:table-row><table:table-cell><text:p>cell " + std::to_string(i) + "</text:p>";
  }
  for (size_t i = 0; i < levels; ++i) body += "</table:table-cell></table:table-row></table:table>";
  return body;
}

}  // namespace

std::vector<HostileShape> hostile_odt(int scale) {
  const size_t bytes = static_cast<size_t>(scale) * 100000;
  std::vector<HostileShape> shapes;
  shapes.push_back(odt_shape("odt: paragraphs of words between text:s of 1000 spaces",
                             paragraphs_of("w<text:s text:c=\"1000\"/>", 40, bytes)));
  shapes.push_back(odt_shape("odt: one paragraph of nothing but text:s of 1000 spaces, then a word",
                             "<text:p>" + repeated_to("", "<text:s text:c=\"1000\"/>", bytes) + "end</text:p>"));
  shapes.push_back(odt_shape("odt: one long paragraph inside 31 nested tables",
                             nested_tables(31, "<text:p>" +
                                                   repeated_to("", "some words <text:s text:c=\"1000\"/>", bytes) +
                                                   "</text:p>")));
  const size_t levels = static_cast<size_t>(scale) * 1000;
  shapes.push_back(odt_shape("odt: tables nested " + std::to_string(levels) + " deep, a paragraph in every cell",
                             deep_tables(levels)));
  return shapes;
}

}  // namespace tessel::test
