// Text of the graphics a slide places in graphic frames: charts, from the
// strings their parts cache (the workbook behind a chart is not read), and
// SmartArt diagrams, from the points of their data parts.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/common/xml_util.hpp"
#include "extract/pptx/parts.hpp"
#include "extract/pptx/text.hpp"

namespace tessel::pptx {
namespace {

using Lines = std::vector<std::string>;

void add_line(Lines& lines, std::string text) {
  if (!is_blank(text)) lines.push_back(std::move(text));
}

// The values of a string cache's points ("pt"/"v") in document order.
void add_points(Lines& lines, const XmlElement& cache) {
  for_each_child_named(cache, "pt", [&lines](const XmlElement& point) {
    if (const XmlElement* value = point.first_child_local("v")) add_line(lines, direct_text(*value));
  });
}

// The strings a series name or category reference caches: a string
// reference's cache, every level of a multi-level one, or a literal list.
Lines cached_strings(const XmlElement& data) {
  Lines lines;
  if (const XmlElement* cache = descend(&data, {"strRef", "strCache"})) add_points(lines, *cache);
  if (const XmlElement* cache = descend(&data, {"multiLvlStrRef", "multiLvlStrCache"})) {
    for_each_child_named(*cache, "lvl", [&lines](const XmlElement& level) { add_points(lines, level); });
  }
  if (const XmlElement* literal = data.first_child_local("strLit")) add_points(lines, *literal);
  return lines;
}

void append(Lines& lines, Lines more) {
  for (std::string& line : more) lines.push_back(std::move(line));
}

// A chart or axis title: rich text, or a reference's cached string. A title
// without text (one the application makes up) gives nothing.
void add_title(Lines& lines, const XmlElement& owner) {
  const XmlElement* text = descend(&owner, {"title", "tx"});
  if (text == nullptr) return;
  if (const XmlElement* rich = text->first_child_local("rich")) {
    append(lines, collect_paragraphs(rich->children()));
    return;
  }
  append(lines, cached_strings(*text));
}

// A series' name: a cached string, or a literal value.
void add_series_name(Lines& lines, const XmlElement& series) {
  const XmlElement* name = series.first_child_local("tx");
  if (name == nullptr) return;
  if (const XmlElement* value = name->first_child_local("v")) {
    add_line(lines, direct_text(*value));
    return;
  }
  append(lines, cached_strings(*name));
}

// One chart type of the plot area (bars, lines, ...): its series' names,
// then their category labels. Series usually share their categories, which
// are written once while they repeat.
void add_series(Lines& lines, const XmlElement& chart) {
  for_each_child_named(chart, "ser", [&lines](const XmlElement& series) { add_series_name(lines, series); });
  Lines last_categories;
  for_each_child_named(chart, "ser", [&](const XmlElement& series) {
    const XmlElement* categories = series.first_child_local("cat");
    if (categories == nullptr) return;
    Lines labels = cached_strings(*categories);
    if (labels.empty() || labels == last_categories) return;
    lines.insert(lines.end(), labels.begin(), labels.end());
    last_categories = std::move(labels);
  });
}

}  // namespace

std::vector<std::string> chart_lines(std::string_view chart_xml) {
  Lines lines;
  auto doc = parse_xml_tree(chart_xml, false);
  if (!doc) return lines;
  const XmlElement* chart = descend(first_root_local(doc.value(), "chartSpace"), {"chart"});
  if (chart == nullptr) return lines;
  add_title(lines, *chart);
  const XmlElement* plot = chart->first_child_local("plotArea");
  if (plot == nullptr) return lines;
  // Chart types and axes in the order the plot area lists them.
  for (const XmlNode& node : plot->children()) {
    const XmlElement* el = node.element();
    if (el == nullptr) continue;
    if (el->first_child_local("ser") != nullptr) {
      add_series(lines, *el);
    } else {
      add_title(lines, *el);
    }
  }
  return lines;
}

std::vector<std::string> diagram_lines(std::string_view data_xml) {
  Lines lines;
  auto doc = parse_xml_tree(data_xml, false);
  if (!doc) return lines;
  const XmlElement* points = descend(first_root_local(doc.value(), "dataModel"), {"ptLst"});
  if (points == nullptr) return lines;
  for_each_child_named(*points, "pt", [&lines](const XmlElement& point) {
    if (const XmlElement* text = point.first_child_local("t")) append(lines, collect_paragraphs(text->children()));
  });
  return lines;
}

}  // namespace tessel::pptx
