#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cancel.hpp"
#include "extract/common/xml_names.hpp"
#include "extract/common/xml_util.hpp"
#include "extract/ooxml/drawing_text.hpp"
#include "extract/ooxml/package.hpp"
#include "platform/file.hpp"
#include "support/alloc_counter.hpp"
#include "support/paths.hpp"
#include "support/repeated.hpp"
#include "support/xml_dump.hpp"
#include "platform/zip_gate.hpp"

using namespace tessel;
using namespace std::literals;

namespace {

std::string dump(std::string_view xml, bool strict) { return test::dump_xml(xml, strict); }

}  // namespace

TEST(XmlTree, SmallDocumentsInBothModes) {
  struct Case {
    std::string_view xml;
    std::string_view strict;
    std::string_view lenient;
  };
  const Case cases[] = {
      // References are runs of their own; unknown entities stay literal.
      {"<a>x&amp;y</a>", "a(\"x\"\"&\"\"y\")", "a(\"x\"\"&\"\"y\")"},
      {"<a>&nbsp;</a>", "a(\"&nbsp;\")", "a(\"&nbsp;\")"},
      // Controls that XML does not allow in text are dropped, as written or as references.
      {"<a>&#65;&#x42;&#X43;&#0;&#9;</a>", "a(\"A\"\"B\"\"C\"\"\t\")", "a(\"A\"\"B\"\"C\"\"\t\")"},
      // A lone CR is a line end, read as one LF.
      {"<a>x\x01y\x1Fz\rw</a>", "a(\"xyz\nw\")", "a(\"xyz\nw\")"},
      {"<a><![CDATA[<b>&amp;]]></a>", "a(\"<b>&amp;\")", "a(\"<b>&amp;\")"},
      // Attributes: the fallback keeps unknown references, a repeat keeps the
      // first value, malformed ones are skipped.
      {"<a v=\"&nbsp;&amp;\"/>", "a{v=&nbsp;&}()", "a{v=&nbsp;&}()"},
      {"<a k=\"1\" k=\"2\"/>", "a{k=1}()", "a{k=1}()"},
      {"<a x=1 y=\"2\" z w:v='&lt;&#x263A;' q=\"a'b\"/>", "a{y=2;w:v=<\xE2\x98\xBA;q=a'b}()",
       "a{y=2;w:v=<\xE2\x98\xBA;q=a'b}()"},
      {"<a v=\"\xFF&amp;\"/>", "a{v=\xEF\xBF\xBD&}()", "a{v=\xEF\xBF\xBD&}()"},
      // Nesting faults.
      {"<a><b></a>", "error: mismatched closing tag </a>", "a(b())"},
      {"<a/></b><c/>", "error: unexpected closing tag </b>", "a()"},
      {"<a>", "error: unclosed XML element", "a()"},
      {"<r><a>1</a><b x=\"1>", "error: XML error at byte 11: unclosed tag", "r(a(\"1\"))"},
      {"<r>a & b</r>", "error: XML error at byte 5: '&' without a closing ';'", "r(\"a \")"},
      // Whitespace is kept; text and references outside elements are dropped.
      {"<a> <b/>\n</a>", "a(\" \"b()\"\n\")", "a(\" \"b()\"\n\")"},
      {"hi&amp;<a/>bye<b/>", "a() b()", "a() b()"},
      {"", "", ""},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!--c--><?p?><!DOCTYPE r><r/>", "r()", "r()"},
      // Invalid UTF-8 in names and text becomes U+FFFD.
      {"<a\xFF>t\xFEx</a\xFF>", "a\xEF\xBF\xBD(\"t\xEF\xBF\xBDx\")", "a\xEF\xBF\xBD(\"t\xEF\xBF\xBDx\")"},
      {"<w:p a:b:c=\"1\"><w:r/></w:p>", "w:p{a:b:c=1}(w:r())", "w:p{a:b:c=1}(w:r())"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(c.xml, true), c.strict) << "strict: " << c.xml;
    EXPECT_EQ(dump(c.xml, false), c.lenient) << "lenient: " << c.xml;
  }
}

TEST(XmlTree, Queries) {
  auto doc = parse_xml_tree("<p:x:root id=\"plain\" r:id=\"rId7\"><a>1</a><q:b>2<c>3</c>4</q:b><b/></p:x:root>",
                            true);
  ASSERT_TRUE(doc.ok());
  ASSERT_EQ(doc.value().elements().size(), 1u);
  const XmlElement& root = doc.value().elements()[0];
  EXPECT_EQ(root.local_name(), "root");
  EXPECT_EQ(root.text_content(), "1234");
  const XmlElement* b = root.first_child_local("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name(), "q:b");
  EXPECT_EQ(b->text_content(), "234");
  EXPECT_EQ(root.first_child_local("c"), nullptr);  // direct children only
  EXPECT_EQ(root.attr("id"), "plain");
  EXPECT_EQ(root.attr("r:id"), "rId7");
  EXPECT_EQ(root.attr("Id"), std::nullopt);
  EXPECT_EQ(get_rel_id(root.attrs()), "rId7");
}

namespace {

// Names of the elements a walk gives, and "'text'" for text runs; elements
// named "skip" are not walked into.
std::string walk_trace(XmlWalk walk) {
  std::string out;
  while (const std::optional<XmlNode> node = walk.next()) {
    if (!out.empty()) out += ' ';
    const XmlElement* el = node->element();
    if (el == nullptr) {
      out += "'" + std::string(node->text()) + "'";
      continue;
    }
    out += el->name();
    if (el->name() != "skip") walk.enter(*el);
  }
  return out;
}

}  // namespace

TEST(XmlTree, WalkGivesDocumentOrderWhereEntered) {
  auto doc = parse_xml_tree("<a>1<b><c/>2</b><skip><d/>3</skip><e><f><g/></f></e></a><h>4</h>", true);
  ASSERT_TRUE(doc.ok());
  const XmlDocument& d = doc.value();
  EXPECT_EQ(walk_trace(XmlWalk(d.elements())), "a '1' b c '2' skip e f g h '4'");
  EXPECT_EQ(walk_trace(XmlWalk(d.elements()[0])), "a '1' b c '2' skip e f g");
  EXPECT_EQ(walk_trace(XmlWalk(d.elements()[0].children())), "'1' b c '2' skip e f g");
  EXPECT_EQ(walk_trace(XmlWalk(std::span<const XmlNode>())), "");
  // Elements only, text runs passed over; a walk not entered stays on its level.
  XmlWalk top(d.elements()[0].children());
  std::string names;
  while (const XmlElement* el = top.next_element()) names += el->name();
  EXPECT_EQ(names, "bskipe");
}

TEST(XmlTree, DrawingParagraphRules) {
  struct Case {
    std::string_view paragraph;
    std::string_view slide;    // fallback first, unfilled fields dropped
    std::string_view drawing;  // choice first, fields as written
  };
  const Case cases[] = {
      {"<a:p><a:r><a:t>x</a:t></a:r><a:br/><a:r><a:t>y</a:t></a:r><a:tab/>z</a:p>", "x\ny\t", "x\ny\t"},
      {"<a:p><a:fld type=\"slidenum\"><a:t> \u2039#\u203A </a:t></a:fld><a:r><a:t>.</a:t></a:r></a:p>", ".",
       " \u2039#\u203A ."},
      {"<a:p><a:fld><a:t>7</a:t></a:fld></a:p>", "7", "7"},
      {"<a:p><mc:AlternateContent><mc:Choice><a:t>c</a:t></mc:Choice><mc:Fallback><a:t>f</a:t></mc:Fallback>"
       "</mc:AlternateContent></a:p>",
       "f", "c"},
      {"<a:p><mc:AlternateContent><mc:Choice><a:t>c</a:t></mc:Choice></mc:AlternateContent></a:p>", "c", "c"},
  };
  const ooxml::ParagraphRules slide{ooxml::AlternateBranch::Fallback, true};
  const ooxml::ParagraphRules drawing{ooxml::AlternateBranch::Choice, false};
  for (const auto& c : cases) {
    auto doc = parse_xml_tree(c.paragraph, true);
    ASSERT_TRUE(doc.ok()) << c.paragraph;
    EXPECT_EQ(ooxml::collect_text(doc.value().elements()[0], slide), c.slide) << c.paragraph;
    EXPECT_EQ(ooxml::collect_text(doc.value().elements()[0], drawing), c.drawing) << c.paragraph;
  }
}

TEST(XmlTree, RelIdLookup) {
  struct Case {
    std::string_view tag;
    std::optional<std::string_view> id;
  };
  const Case cases[] = {
      {"<e id=\"plain\" r:id=\"rId1\"/>", "rId1"},
      {"<e id=\"plain\"/>", "plain"},
      {"<e :id=\"x\" id=\"y\"/>", "y"},  // a prefix must not be empty
      {"<e a:b:id=\"x\"/>", std::nullopt},
      {"<e r:Id=\"x\" ID=\"y\"/>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto doc = parse_xml_tree(c.tag, true);
    ASSERT_TRUE(doc.ok()) << c.tag;
    EXPECT_EQ(get_rel_id(doc.value().elements()[0].attrs()), c.id) << c.tag;
    XmlPullParser parser(c.tag);
    XmlAttrList list = attr_map(parser.next());
    EXPECT_EQ(get_rel_id(list), c.id) << c.tag;
  }
}

TEST(XmlTree, StreamingAttributeHelpersMatchTheTree) {
  const std::string_view tag =
      "<w:sym w:char=\"&#x46;&amp;\" w:font=\"A&nbsp;B\" bad=1 w:char=\"again\" x\xFF=\"v\xFE\"/>";
  XmlPullParser parser(tag);
  XmlEvent ev = parser.next();
  XmlAttrList list = attr_map(ev);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].key, "w:char");
  EXPECT_EQ(list[0].value, "F&");
  EXPECT_EQ(list[1].value, "A&nbsp;B");
  EXPECT_EQ(list[2].key, "x\xEF\xBF\xBD");
  EXPECT_EQ(list[2].value, "v\xEF\xBF\xBD");
  EXPECT_EQ(get_attr(list, "w:font"), "A&nbsp;B");
  EXPECT_EQ(attr_value(ev, "w:char"), "F&");
  EXPECT_EQ(attr_value_local(ev, "font"), "A&nbsp;B");
  EXPECT_EQ(attr_value(ev, "bad"), std::nullopt);

  auto doc = parse_xml_tree(tag, true);
  ASSERT_TRUE(doc.ok());
  const XmlElement& el = doc.value().elements()[0];
  ASSERT_EQ(el.attrs().size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(el.attrs()[i].key(), list[i].key);
    EXPECT_EQ(el.attrs()[i].value(), list[i].value);
  }
}

// Each start and empty tag's name and "w:val" attribute as XmlNames gives
// them, read from events and from a tree.
TEST(XmlNames, UsualPrefixesInScope) {
  constexpr std::string_view kWord = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  const std::string xml = "<document xmlns=\"" + std::string(kWord) + "\" xmlns:v=\"" + std::string(kWord) +
                          "\"><p v:val=\"1\" val=\"plain\"/><x:p xmlns:x=\"" + std::string(kWord) +
                          "\" x:val=\"2\"/><x:p/><p xmlns=\"urn:other\"><r xmlns=\"\"/></p><p xmlns:v=\"urn:other\" "
                          "v:val=\"3\"/><w:t/></document>";
  const std::string expected =
      "w:document -; w:p 1; w:p 2; x:p -; p -; r -; w:p -; w:t -; ";
  std::string seen;
  XmlNames names(kOoxmlNamespaces);
  XmlPullParser parser(xml);
  for (XmlEvent ev = parser.next(); ev.kind != XmlEventKind::Eof && ev.kind != XmlEventKind::Error; ev = parser.next()) {
    if (ev.kind == XmlEventKind::End) {
      names.leave();
      continue;
    }
    if (ev.kind != XmlEventKind::Start && ev.kind != XmlEventKind::Empty) continue;
    names.enter(ev);
    seen += std::string(names.name(ev)) + " " + names.attr(ev, "w:val").value_or("-") + "; ";
    if (ev.kind == XmlEventKind::Empty) names.leave();
  }
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(names.renames());

  // The same walk over a tree.
  auto doc = parse_xml_tree(xml, true);
  ASSERT_TRUE(doc);
  std::string from_tree;
  XmlNames tree_names(kOoxmlNamespaces);
  const auto visit = [&](const XmlElement& el, auto&& self) -> void {
    tree_names.enter(el.attrs());
    std::string val = "-";
    for (const XmlAttribute& a : el.attrs()) {
      if (tree_names.key(a.key()) == "w:val") {
        val = a.value();
        break;
      }
    }
    from_tree += std::string(tree_names.name(el.name())) + " " + val + "; ";
    for (const XmlNode& child : el.children()) {
      if (const XmlElement* c = child.element()) self(*c, self);
    }
    tree_names.leave();
  };
  for (const XmlElement& root : doc.value().elements()) visit(root, visit);
  EXPECT_EQ(from_tree, expected);
}

TEST(XmlEntities, ResolveAndDecode) {
  EXPECT_EQ(resolve_xml_entity("amp"), "&");
  EXPECT_EQ(resolve_xml_entity("#x263a"), "\xE2\x98\xBA");
  EXPECT_EQ(resolve_xml_entity("#xD800"), std::nullopt);
  EXPECT_EQ(resolve_xml_entity("nbsp"), std::nullopt);
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a &lt; b &amp;&amp; c", "a < b && c"},
      {"&nbsp;&amp;", "&nbsp;&"},
      {"AT&T", "AT&T"},
      {"a & b;", "a & b;"},
      // The name runs to the next ';' however far: "&x &amp;" is not one.
      {"&x &amp;", "&x &"},
      {"&&amp;", "&&"},
      {"&#65;&#x42;&#+67;", "ABC"},
      {"trailing &", "trailing &"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_xml_entities(c.in), c.out) << c.in;
}

// Hostile shapes that a naive search would make quadratic.
TEST(XmlEntities, LongRunsStayLinear) {
  const std::string amps = std::string(1000000, '&') + ";";
  EXPECT_EQ(decode_xml_entities(amps), amps);
  const std::string digits = "&#" + std::string(1000000, '0') + "65;";
  EXPECT_EQ(decode_xml_entities(digits), "A");
  std::string tag = "<e";
  for (int i = 0; i < 100000; ++i) tag += " a" + std::to_string(i) + "=\"\"";
  tag += " a7=\"x\"/>";
  auto doc = parse_xml_tree(tag, true);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc.value().elements()[0].attrs().size(), 100000u);
  EXPECT_EQ(doc.value().elements()[0].attr("a7"), "");
}

TEST(XmlEntities, EventText) {
  XmlPullParser parser("<t>a\xFF&amp;&nbsp;<![CDATA[&lt;]]></t>");
  std::string text;
  for (XmlEvent ev = parser.next(); ev.kind != XmlEventKind::Eof; ev = parser.next()) {
    ASSERT_NE(ev.kind, XmlEventKind::Error);
    append_event_text(text, ev);
  }
  EXPECT_EQ(text, "a\xEF\xBF\xBD&&nbsp;&lt;");
}

TEST(XmlTree, DeepNestingBuildsWalksAndFrees) {
  const size_t levels = 50000;
  std::string closed;
  closed.reserve(levels * 8);
  for (size_t i = 0; i < levels; ++i) closed += "<a>";
  closed += "x";
  for (size_t i = 0; i < levels; ++i) closed += "</a>";
  {
    auto doc = parse_xml_tree(closed, true);
    ASSERT_TRUE(doc.ok());
    ASSERT_EQ(doc.value().elements().size(), 1u);
    EXPECT_EQ(doc.value().elements()[0].text_content(), "x");
    size_t walked = 0;
    XmlWalk walk(doc.value().elements());
    while (const XmlElement* el = walk.next_element()) {
      ++walked;
      walk.enter(*el);
    }
    EXPECT_EQ(walked, levels);
  }
  // Never closed: lenient closes every open element at the end, strict refuses.
  std::string open = closed.substr(0, levels * 3 + 1);
  auto lenient = parse_xml_tree(open, false);
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(lenient.value().elements()[0].text_content(), "x");
  auto strict = parse_xml_tree(open, true);
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().message(), "unclosed XML element");
}

std::string distinct_attributes(size_t bytes) {
  std::string out = "<r";
  for (size_t i = 0; out.size() < bytes; ++i) out += " k" + std::to_string(i) + "=''";
  return out;
}

// Whatever the shape of a part, building its tree never holds more than four
// bytes per input byte plus 16 MiB; a part that would need more is cut where
// the bound is reached (lenient) or refused (strict).
TEST(XmlTree, MemoryBoundedWhateverTheShape) {
  constexpr size_t kInput = 12 << 20;
  constexpr size_t kSlack = 16 << 20;
  struct Shape {
    const char* name;
    std::string xml;
    bool fits;  // built whole within the bound
  };
  const Shape shapes[] = {
      {"unclosed elements", test::repeated_to("<r>", "<a>", kInput), false},
      {"empty elements", test::repeated_to("<r>", "<a/>", kInput) + "</r>", false},
      {"many attributes", distinct_attributes(kInput) + "/>", false},
      {"long names", test::repeated_to("<r>", "<" + std::string(200, 'n') + "/>", kInput) + "</r>", true},
      {"text and references", test::repeated_to("<r>", "ab&amp;&#1;", kInput) + "</r>", false},
      {"paragraphs", test::repeated_to("<w:body>", "<w:p><w:r><w:t xml:space='preserve'>some words here</w:t></w:r></w:p>", kInput) +
                         "</w:body>", true},
  };
  for (const Shape& shape : shapes) {
    for (const bool strict : {false, true}) {
      bool ok = false;
      std::string message;
      const size_t peak = test::peak_bytes_during([&] {
        auto doc = parse_xml_tree(shape.xml, strict);
        ok = doc.ok();
        if (!ok) message = doc.error().message();
      });
      EXPECT_LE(peak, 4 * shape.xml.size() + kSlack) << shape.name << (strict ? " strict" : " lenient");
      if (!strict) {
        EXPECT_TRUE(ok) << shape.name;
      } else if (shape.fits) {
        EXPECT_TRUE(ok) << shape.name << ": " << message;
      } else {
        EXPECT_EQ(message, "XML part too large to hold in memory") << shape.name;
      }
    }
  }
}

TEST(Relationships, ParsedLikeThePackageWritesThem) {
  const std::string_view plain =
      "<?xml version=\"1.0\"?><Relationships xmlns=\"x\">"
      "<Relationship Id=\" rId1 \" Type=\"t/officeDocument\" Target=\"word/document.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"t/hyperlink\" Target=\"https://e.example/\" TargetMode=\" eXternal\n\"/>"
      "<Relationship Id=\"rId2\" Target=\"&#x41;&amp;b\" TargetMode=\"Internal\"/>"
      "<Other Id=\"rId9\"/></Relationships>";
  std::vector<Relationship> rels = parse_relationships(plain);
  ASSERT_EQ(rels.size(), 3u);
  EXPECT_EQ(rels[0].id, "rId1");
  EXPECT_EQ(rels[0].rel_type, "t/officeDocument");
  EXPECT_EQ(rels[0].target, "word/document.xml");
  EXPECT_FALSE(rels[0].external);
  EXPECT_TRUE(rels[1].external);
  EXPECT_EQ(rels[2].id, "rId2");  // duplicates are kept
  EXPECT_EQ(rels[2].rel_type, "");
  EXPECT_EQ(rels[2].target, "A&b");
  EXPECT_FALSE(rels[2].external);

  const std::string_view prefixed =
      "<pr:Relationships xmlns:pr=\"x\"><pr:Relationship Id=\"rId1\" Type=\"t\" Target=\"a.xml\"/>"
      "</pr:Relationships>";
  rels = parse_relationships(prefixed);
  ASSERT_EQ(rels.size(), 1u);
  EXPECT_EQ(rels[0].target, "a.xml");

  // Damage keeps what came before it; nothing usable gives nothing.
  rels = parse_relationships("<Relationships><Relationship Id=\"a\"/><Relationship Id=\"b");
  ASSERT_EQ(rels.size(), 1u);
  EXPECT_EQ(rels[0].id, "a");
  EXPECT_TRUE(parse_relationships("not xml at all").empty());
  EXPECT_TRUE(parse_relationships("").empty());
}

// Every XML part of the real packages in the corpus is well-formed: strict
// mode accepts it and lenient mode builds the same tree; OOXML packages name
// their main part in _rels/.rels.
TEST(XmlTree, CorpusPartsParseStrictly) {
  const std::string_view kinds[] = {"docx", "xlsx", "pptx", "odt", "epub", "xmind"};
  const std::string_view xml_suffixes[] = {".xml", ".rels", ".opf", ".ncx", ".xhtml", ".html"};
  size_t parts = 0;
  for (std::string_view kind : kinds) {
    std::filesystem::path dir = test::corpus_path(std::string(kind));
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& file : std::filesystem::directory_iterator(dir)) {
      auto opened = File::open_read(file.path().string());
      ASSERT_TRUE(opened.ok()) << file.path();
      CancelFlag cancel{false};
      auto archive = open_and_verify(std::move(opened.value()), ZipLimits::standard(), cancel);
      if (!archive.ok()) continue;  // refusing archives is the ZIP reader's business
      for (const ZipEntryInfo& entry : archive.value().entries()) {
        bool is_xml = false;
        for (std::string_view suffix : xml_suffixes) is_xml = is_xml || entry.name.ends_with(suffix);
        // Resource forks that macOS archivers add are binary, whatever their names.
        if (!is_xml || entry.is_dir || entry.name.starts_with("__MACOSX/")) continue;
        auto bytes = archive.value().read_entry_bytes(entry.name);
        ASSERT_TRUE(bytes.ok() && bytes.value().has_value()) << file.path() << " " << entry.name;
        const std::string& xml = *bytes.value();
        // Parts are read as UTF-8; the odd UTF-16 custom-XML part is not one.
        if (xml.starts_with("\xFF\xFE") || xml.starts_with("\xFE\xFF")) continue;
        auto strict = parse_xml_tree(xml, true);
        ASSERT_TRUE(strict.ok()) << file.path() << " " << entry.name << ": " << strict.error().message();
        auto lenient = parse_xml_tree(xml, false);
        ASSERT_TRUE(lenient.ok());
        ASSERT_EQ(strict.value().elements().size(), lenient.value().elements().size());
        for (size_t i = 0; i < strict.value().elements().size(); ++i) {
          EXPECT_EQ(strict.value().elements()[i].text_content(), lenient.value().elements()[i].text_content());
        }
        ++parts;
      }
      if (kind == "docx" || kind == "xlsx" || kind == "pptx") {
        auto rels = archive.value().read_entry_string("_rels/.rels");
        ASSERT_TRUE(rels.ok() && rels.value().has_value()) << file.path();
        bool main_part = false;
        for (const Relationship& rel : parse_relationships(*rels.value())) {
          main_part = main_part || rel.rel_type.ends_with("/officeDocument");
        }
        EXPECT_TRUE(main_part) << file.path();
      }
    }
  }
  EXPECT_GT(parts, 100u);
}
