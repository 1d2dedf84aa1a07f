#pragma once
// What a worksheet's drawing holds: its pictures, and the text of its
// shapes (text boxes and other shapes with a text body), which the sheet
// shows over its cells.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/common/xml_util.hpp"
#include "platform/zip_gate.hpp"

namespace tessel::xlsx {

struct DrawingContent {
  uint64_t pictures = 0;  // "pic" elements anywhere in the part
  // Each paragraph of the shapes' text bodies that holds more than white
  // space, untrimmed, in document order.
  std::vector<std::string> paragraphs;
};

// The shapes' paragraphs of a parsed drawing part. Shapes are "sp" elements
// with a "txBody" child, at any depth of groups; a shape marked hidden is
// left out. Of an AlternateContent element only the first "Choice" is read
// (what current spreadsheets show), or the "Fallback" when there is no
// choice. A paragraph ("p") gives the text of its "t" elements, a line feed
// for each "br" and a tab for each "tab".
std::vector<std::string> drawing_paragraphs(const XmlDocument& drawing);

// The drawings of one workbook's sheets, found through each worksheet's
// relationships: the "drawing" element's relationship id names the part
// (type and target mode are not examined). Each drawing part is read and
// parsed once, however many sheets name it.
class SheetDrawings {
 public:
  explicit SheetDrawings(const ZipArchive& archive) : archive_(archive) {}
  // Nothing (nullptr) when no relationship names a part that exists.
  ZipResult<const DrawingContent*> content(std::string_view worksheet, std::span<const XmlAttribute> drawing_attrs);

 private:
  ZipResult<const DrawingContent*> read_part(std::string name);

  const ZipArchive& archive_;
  std::unordered_map<std::string, DrawingContent> read_;  // by drawing entry name
};

}  // namespace tessel::xlsx
