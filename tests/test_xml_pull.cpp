#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/xml_pull.hpp"
#include "utf8.hpp"

using namespace tessel;

namespace {

// Events as a compact trace: S=start, M=empty, E=end, T=text, C=CDATA,
// R=reference, !=comment, D=declaration, P=processing instruction,
// Y=document type, X=error (which ends the trace).
std::string trace(std::string_view xml, bool strict = false) {
  XmlPullParser parser(xml, XmlPullOptions{strict});
  std::string out;
  for (int guard = 0; guard < 1000; ++guard) {
    XmlEvent ev = parser.next();
    auto add = [&](char tag, std::string_view body) {
      out += tag;
      out += '(';
      out += body;
      out += ')';
    };
    switch (ev.kind) {
      case XmlEventKind::Start: add('S', ev.name); break;
      case XmlEventKind::Empty: add('M', ev.name); break;
      case XmlEventKind::End: add('E', ev.name); break;
      case XmlEventKind::Text: add('T', ev.value); break;
      case XmlEventKind::CData: add('C', ev.value); break;
      case XmlEventKind::Reference: add('R', ev.value); break;
      case XmlEventKind::Comment: add('!', ev.value); break;
      case XmlEventKind::Declaration: add('D', ev.value); break;
      case XmlEventKind::ProcessingInstruction: add('P', ev.value); break;
      case XmlEventKind::DocType: add('Y', ev.value); break;
      case XmlEventKind::Error: out += 'X'; return out;
      case XmlEventKind::Eof: return out;
    }
  }
  return out + "...";
}

}  // namespace

TEST(XmlPull, EventsInBothModes) {
  struct Case {
    std::string_view xml;
    std::string_view lenient;
    std::string_view strict;
  };
  const Case cases[] = {
      {"<a>x&amp;y</a>", "S(a)T(x)R(amp)T(y)E(a)", "S(a)T(x)R(amp)T(y)E(a)"},
      // Text is never trimmed; whitespace-only runs are events too.
      {"<a> \n <b/> </a>", "S(a)T( \n )M(b)T( )E(a)", "S(a)T( \n )M(b)T( )E(a)"},
      // BOM skipped, declaration, comment, PI and doctype delivered as such.
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"]>\">]><!--c--><?pi x?><d/>",
       "D(xml version=\"1.0\")Y( d [<!ENTITY e \"]>\">])!(c)P(pi x)M(d)",
       "D(xml version=\"1.0\")Y( d [<!ENTITY e \"]>\">])!(c)P(pi x)M(d)"},
      {"<a><![CDATA[<&>]]></a>", "S(a)C(<&>)E(a)", "S(a)C(<&>)E(a)"},
      // End-tag names: trailing whitespace ignored, compared only when strict.
      {"<a><b></a  >", "S(a)S(b)E(a)", "S(a)S(b)X"},
      {"<a></a \t>", "S(a)E(a)", "S(a)E(a)"},
      // An end tag with nothing open is an error in both modes.
      {"<a/></b><c/>", "M(a)X", "M(a)X"},
      // Unclosed elements are not the parser's business.
      {"<a>", "S(a)", "S(a)"},
      // A '&' must close with ';' inside its own text run.
      {"<a>AT&T</a>", "S(a)T(AT)X", "S(a)T(AT)X"},
      {"<a>&x</a>;", "S(a)X", "S(a)X"},
      {"<a>&;&#x41;&nbsp;</a>", "S(a)R()R(#x41)R(nbsp)E(a)", "S(a)R()R(#x41)R(nbsp)E(a)"},
      // A quoted '>' does not end the tag; "/>" makes it empty.
      {"<a t=\"x>y\" u='/>'/>", "M(a)", "M(a)"},
      {"<w:p a=\"1\"/><x:y:z/>", "M(w:p)M(x:y:z)", "M(w:p)M(x:y:z)"},
      // Long tags, scanned a word at a time: a '>' inside a value, after an
      // even or an odd count of quotation marks, and apostrophes either way.
      {"<abcdefgh attribute=\"value>with gt\" other=\"12345678\">t</abcdefgh>",
       "S(abcdefgh)T(t)E(abcdefgh)", "S(abcdefgh)T(t)E(abcdefgh)"},
      {"<w:rPr w:a=\"12345678\" w:b=\"x\" w:c='1>2' w:d=\"y\"/>", "M(w:rPr)", "M(w:rPr)"},
      {"<longname attr='it\"s > fine' more=\"x\"/>", "M(longname)", "M(longname)"},
      {"<longname attr=\"don't > stop\" b=\"c\"/>", "M(longname)", "M(longname)"},
      {"<longname a=\"1\" b=\"2\" c=\"3\" d=\"4\">", "S(longname)", "S(longname)"},
      // Damage.
      {"<a", "X", "X"},
      {"<", "X", "X"},
      {"< a>", "X", "X"},
      {"<a t=\"x>", "X", "X"},
      {"<!-- open", "X", "X"},
      {"<![CDATA[ open", "X", "X"},
      {"<?pi", "X", "X"},
      {"<!DOCTYPE [", "X", "X"},
      {"<!ELEMENT x>", "X", "X"},
      {"text only", "T(text only)", "T(text only)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trace(c.xml, false), c.lenient) << "lenient: " << c.xml;
    EXPECT_EQ(trace(c.xml, true), c.strict) << "strict: " << c.xml;
  }
}

// Literal CR LF and a lone CR are one LF in text and CDATA, wherever the
// run ends (at a reference, a tag or the input's end); "&#13;" is a
// reference, never rewritten. Attribute regions stay as written.
TEST(XmlPull, LineEndsAsXmlReadsThem) {
  struct Case {
    std::string_view xml;
    std::string_view events;
  };
  const Case cases[] = {
      {"<t>one\r\ntwo</t>", "S(t)T(one\ntwo)E(t)"},
      {"<t>one\rtwo</t>", "S(t)T(one\ntwo)E(t)"},
      {"<t>one&#13;two</t>", "S(t)T(one)R(#13)T(two)E(t)"},
      {"<t>\r\n\r\r\n\n\r</t>", "S(t)T(\n\n\n\n\n)E(t)"},
      {"<t>x\r&amp;\r\n</t>\r", "S(t)T(x\n)R(amp)T(\n)E(t)T(\n)"},
      {"<t>_x000D_\r\n</t>", "S(t)T(_x000D_\n)E(t)"},
      {"<t><![CDATA[a\r\nb\rc]]>d\r\n</t>", "S(t)C(a\nb\nc)T(d\n)E(t)"},
      {"<t a=\"x\r\ny\">z</t>", "S(t)T(z)E(t)"},
  };
  for (const Case& c : cases) {
    for (bool strict : {false, true}) EXPECT_EQ(trace(c.xml, strict), c.events) << c.xml;
  }
}

// A long run whose line ends are rewritten comes in pieces: each a whole
// number of characters, none splitting a CR LF pair, together the whole run.
TEST(XmlPull, LongRunsWithLineEndsComeInPieces) {
  for (const std::string_view open : {"<t>", "<t><![CDATA["}) {
    std::string body;
    // A CR LF pair across the first piece's end, then characters of two to
    // four bytes across the next ones.
    body.append(kLineEndPiece - 1, 'a');
    body += "\r\n";
    while (body.size() < 5 * kLineEndPiece) body += "\xC3\xA9\r\xE2\x82\xAC\r\n\xF0\x9F\x98\x80 ";
    const std::string xml = std::string(open) + body + (open.size() > 3 ? "]]>" : "") + "</t>";
    std::string expected;
    append_xml_line_ends(expected, body);

    XmlPullParser parser(xml);
    std::string joined;
    size_t pieces = 0;
    for (XmlEvent ev = parser.next(); ev.kind != XmlEventKind::Eof; ev = parser.next()) {
      ASSERT_NE(ev.kind, XmlEventKind::Error);
      if (ev.kind != XmlEventKind::Text && ev.kind != XmlEventKind::CData) continue;
      ++pieces;
      EXPECT_EQ(ev.value.find('\r'), std::string_view::npos);
      EXPECT_LE(ev.value.size(), kLineEndPiece + 1);
      EXPECT_TRUE(is_valid_utf8(ev.value)) << pieces;
      joined.append(ev.value);
    }
    EXPECT_GT(pieces, 4u) << open;
    EXPECT_EQ(joined, expected) << open;
  }
}

TEST(XmlPull, ErrorIsFinalAndDescribed) {
  XmlPullParser parser("<a></b>", XmlPullOptions{true});
  EXPECT_EQ(parser.next().kind, XmlEventKind::Start);
  XmlEvent ev = parser.next();
  ASSERT_EQ(ev.kind, XmlEventKind::Error);
  EXPECT_EQ(ev.value, "mismatched closing tag </b>");
  EXPECT_EQ(ev.offset, 3u);
  EXPECT_EQ(parser.next().kind, XmlEventKind::Error);
  EXPECT_EQ(parser.error(), "mismatched closing tag </b>");

  XmlPullParser lone("</x >");
  EXPECT_EQ(lone.next().value, "unexpected closing tag </x>");
}

TEST(XmlPull, NamesSplitAtLastColon) {
  XmlPullParser parser("<a:b:c/><plain/>");
  XmlEvent ev = parser.next();
  EXPECT_EQ(ev.local_name(), "c");
  EXPECT_EQ(ev.prefix(), "a:b");
  ev = parser.next();
  EXPECT_EQ(ev.local_name(), "plain");
  EXPECT_EQ(ev.prefix(), "");
}

TEST(XmlPull, AttributeReaderReportsMalformedAndRepeated) {
  XmlPullParser parser("<e a=\"1\" b c=2 a='3' =\"4\" d = \"5\" w:val=\"6\" e=/>");
  XmlEvent ev = parser.next();
  ASSERT_EQ(ev.kind, XmlEventKind::Empty);
  struct Seen {
    XmlAttrStatus status;
    std::string key;
    std::string value;
  };
  std::vector<Seen> seen;
  XmlAttrReader reader = ev.attributes();
  XmlRawAttr a;
  while (reader.next(a)) seen.push_back({a.status, std::string(a.key), std::string(a.value)});
  const std::vector<std::tuple<XmlAttrStatus, std::string, std::string>> expected = {
      {XmlAttrStatus::Ok, "a", "1"},           {XmlAttrStatus::MissingEquals, "b", ""},
      {XmlAttrStatus::UnquotedValue, "c", "2"}, {XmlAttrStatus::Duplicate, "a", "3"},
      {XmlAttrStatus::MissingKey, "", "4"},     {XmlAttrStatus::Ok, "d", "5"},
      {XmlAttrStatus::Ok, "w:val", "6"},        {XmlAttrStatus::MissingValue, "e", ""},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].status, std::get<0>(expected[i])) << i;
    EXPECT_EQ(seen[i].key, std::get<1>(expected[i])) << i;
    EXPECT_EQ(seen[i].value, std::get<2>(expected[i])) << i;
  }
  EXPECT_EQ(ev.raw_attr("a"), "1");
  EXPECT_EQ(ev.raw_attr("c"), std::nullopt);  // unquoted: not a usable attribute
  EXPECT_EQ(ev.raw_attr("val"), std::nullopt);
  EXPECT_EQ(ev.raw_attr_local("val"), "6");
}

TEST(XmlPull, RepeatCheckHoldsBeyondTheInlineKeys) {
  std::string tag = "<e";
  for (int i = 0; i < 40; ++i) tag += " k" + std::to_string(i) + "=\"v\"";
  tag += " k3=\"again\" k39=\"again\"/>";
  XmlPullParser parser(tag);
  XmlEvent ev = parser.next();
  XmlAttrReader reader = ev.attributes();
  XmlRawAttr a;
  int ok = 0, repeated = 0;
  while (reader.next(a)) (a.status == XmlAttrStatus::Ok ? ok : repeated) += 1;
  EXPECT_EQ(ok, 40);
  EXPECT_EQ(repeated, 2);
}

// A tag that never closes, full of quoted values, is one linear scan.
TEST(XmlPull, UnclosedTagWithManyQuotesFailsOnce) {
  std::string xml = "<a";
  for (int i = 0; i < 500000; ++i) xml += " k=\"v\"";
  XmlPullParser parser(xml);
  EXPECT_EQ(parser.next().kind, XmlEventKind::Error);
}

TEST(XmlPull, ReferenceCharacters) {
  struct Case {
    std::string_view name;
    std::optional<char32_t> expected;
  };
  const Case cases[] = {
      {"lt", U'<'},          {"gt", U'>'},          {"amp", U'&'},
      {"quot", U'"'},        {"apos", U'\''},       {"#65", U'A'},
      {"#x41", U'A'},        {"#X41", U'A'},        {"#+65", U'A'},
      {"#x+41", U'A'},       {"#0", U'\0'},         {"#x10FFFF", U'\U0010FFFF'},
      {"#x110000", {}},      {"#xD800", {}},        {"#", {}},
      {"#x", {}},            {"#-1", {}},           {"#4294967296", {}},
      {"#x100000000", {}},   {"#12a", {}},          {"nbsp", {}},
      {"", {}},              {"AMP", {}},           {"#++1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_reference_char(c.name), c.expected) << c.name;
}

TEST(XmlPull, StrictUnescape) {
  EXPECT_EQ(xml_unescape_strict("a&lt;b&#x263A;"), "a<b\xE2\x98\xBA");
  // Literal line ends are one LF each; a reference to a CR stays one.
  EXPECT_EQ(xml_unescape_strict("a\r\nb&#13;c\rd\r&#10;"), "a\nb\rc\nd\n\n");
  EXPECT_EQ(xml_unescape_strict("\r\r\n"), "\n\n");
  EXPECT_EQ(xml_unescape_strict("plain"), "plain");
  EXPECT_EQ(xml_unescape_strict("&nbsp;"), std::nullopt);
  EXPECT_EQ(xml_unescape_strict("a & b"), std::nullopt);
  EXPECT_EQ(xml_unescape_strict("\xFF"), std::nullopt);
}

TEST(XmlPull, DeepNestingNeedsNoStack) {
  const size_t levels = 1000000;
  std::string xml;
  xml.reserve(levels * 7);
  for (size_t i = 0; i < levels; ++i) xml += "<a>";
  for (size_t i = 0; i < levels; ++i) xml += "</a>";
  for (bool strict : {false, true}) {
    XmlPullParser parser(xml, XmlPullOptions{strict});
    size_t events = 0, max_depth = 0;
    for (;;) {
      XmlEvent ev = parser.next();
      if (ev.kind == XmlEventKind::Eof || ev.kind == XmlEventKind::Error) {
        EXPECT_EQ(ev.kind, XmlEventKind::Eof);
        break;
      }
      ++events;
      max_depth = std::max(max_depth, parser.depth());
    }
    EXPECT_EQ(events, 2 * levels);
    EXPECT_EQ(max_depth, levels);
    EXPECT_EQ(parser.depth(), 0u);
  }
}

namespace {

// Levels as scan_xml_events hands them over: "S0a" a start at level 0,
// "M" empty, "E" end, "T" text, "U" an element left open at the end.
struct LevelTrace {
  std::string out;
  void on_start(const XmlEvent& ev, size_t level) { add('S', level, ev.name); }
  void on_empty(const XmlEvent& ev, size_t level) { add('M', level, ev.name); }
  void on_end(const XmlEvent& ev, size_t level) { add('E', level, ev.name); }
  void on_text(const XmlEvent& ev, size_t level) { add('T', level, ev.value); }
  void on_unclosed(size_t level) { add('U', level, ""); }
  void add(char kind, size_t level, std::string_view what) {
    out += kind + std::to_string(level) + std::string(what) + ' ';
  }
};

// open/close pairs through XmlOpenClose.
struct OpenCloseTrace {
  std::string out;
  size_t limit = SIZE_MAX;
  void on_text(const XmlEvent& ev) { out += std::string(ev.value) + ' '; }
  bool done() const { return out.size() >= limit; }

 private:
  friend class XmlOpenClose<OpenCloseTrace>;
  void open(const XmlEvent& ev, size_t level) { out += "<" + std::to_string(level) + std::string(ev.name) + ' '; }
  void close(size_t level) { out += std::to_string(level) + "> "; }
};

}  // namespace

TEST(XmlPull, ScanGivesLevelsAndWhatStaysOpen) {
  struct Case {
    std::string_view xml;
    XmlScanEnd end;
    std::string_view levels;
    std::string_view pairs;
  };
  const Case cases[] = {
      {"x<a>1<b/><c>2</c></a>y", XmlScanEnd::Eof, "T0x S0a T11 M1b S1c T22 E1c E0a T0y ",
       "x <0a 1 <1b 1> <1c 2 1> 0> y "},
      // Cut short: what is open is closed innermost first.
      {"<a><b>1", XmlScanEnd::Eof, "S0a S1b T21 U1 U0 ", "<0a <1b 1 1> 0> "},
      {"<a><b></c>", XmlScanEnd::Eof, "S0a S1b E1c U0 ", "<0a <1b 1> 0> "},
      {"<a><b x='1>", XmlScanEnd::Error, "S0a U0 ", "<0a 0> "},
  };
  for (const auto& c : cases) {
    LevelTrace levels;
    EXPECT_EQ(scan_xml_events(c.xml, levels), c.end) << c.xml;
    EXPECT_EQ(levels.out, c.levels) << c.xml;
    OpenCloseTrace pairs;
    EXPECT_EQ(scan_xml_elements(c.xml, pairs), c.end) << c.xml;
    EXPECT_EQ(pairs.out, c.pairs) << c.xml;
  }
  // A reader that is done still closes what is open.
  OpenCloseTrace stopped;
  stopped.limit = 1;
  EXPECT_EQ(scan_xml_elements("<a><b>1</b></a>", stopped), XmlScanEnd::Stopped);
  EXPECT_EQ(stopped.out, "<0a 0> ");
}
