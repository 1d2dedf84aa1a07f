/*
 * Checks how an XMind archive becomes a Markdown-like outline, from single titles up to whole
 * files. Small builders make JSON maps, which are packed into a zip as content.json and sent
 * through the same extraction call that real archives take; the result comes back as one record
 * holding either the outline or the error message. The sections go from title folding and
 * escaping, through the layout of the outline, to refusals, nesting limits, text budgets and
 * cancellation. A further check runs two JSON parsers on the same bytes and wants equal trees or
 * equal messages. The last test runs maps from the corpus against the phrases its manifest lists.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "extract/common/read_budget.hpp"
#include "extract/xmind/content.hpp"
#include "extract/xmind/outline.hpp"
#include "extract/xmind/title.hpp"
#include "extract/xmind/xmind.hpp"
#include "support/manifest.hpp"
#include "support/paths.hpp"
#include "support/xmind_tree.hpp"
#include "support/zip_writer.hpp"

using namespace tessel;
using namespace tessel::test;
using nlohmann::json;

namespace {

// --- Map builders --------------------------------------------------------

json topic(std::string_view id, std::string_view title) { return {{"id", id}, {"title", title}}; }

// Works on its own copy of the parent and returns it, so a caller that adds several groups must
// assign the result back each time. A second call with the same group name replaces the first
// list.
json with_group(json parent, std::string_view group, std::vector<json> children) {
  parent["children"][std::string(group)] = children;
  return parent;
}

json sheet(std::string_view title, json root) { return {{"title", title}, {"rootTopic", std::move(root)}}; }

// A chain of topics at depths 0 to `deepest`, each the only attached child
// of the one before.
std::string chain_json(size_t deepest) {
  // With `deepest` 1 this gives [{"rootTopic":{"id":"t0","children":{"attached":[{"id":"t1"}]}}}].
  // The text is put together by hand, so building it needs no nested JSON values even for ten
  // thousand levels.
  std::string text = "[{\"rootTopic\":";
  for (size_t depth = 0; depth <= deepest; ++depth) {
    text += "{\"id\":\"t" + std::to_string(depth) + "\"";
    if (depth < deepest) text += ",\"children\":{\"attached\":[";
  }
  // The innermost topic has no children and closes with one brace; each of the others closes its
  // attached list, its children object and itself.
  for (size_t depth = 0; depth <= deepest; ++depth) {
    text += depth == 0 ? "}" : "]}}";
  }
  return text + "}]";
}

struct Outcome {
  bool ok = false;
  std::string text;  // the outline, or the error's message
  // Has a meaning only when ok is false; a success leaves it at its zero value.
  RejectCode code = RejectCode::Corrupt;
};

// A failure to open the zip gets the prefix "zip: ", so a test that expects an extraction message
// cannot pass on an archive that was refused earlier.
Outcome extract_archive(const ZipWriter& writer) {
  auto archive = open_zip(writer.finish());
  if (!archive) return {false, "zip: " + archive.error().message(), RejectCode::Corrupt};
  auto text = extract_xmind(archive.value(), {}, CancelFlag(false));
  if (!text) return {false, text.error().message(), text.error().reject_code()};
  return {true, text.value(), {}};
}

Outcome extract_content(std::string_view content) {
  ZipWriter writer;
  writer.add("content.json", content);
  return extract_archive(writer);
}

// Goes through nlohmann's serialiser, which writes object keys sorted and once each. Tests that
// depend on key order or repeated keys must pass raw text to extract_content instead.
Outcome extract_map(const json& document) { return extract_content(document.dump()); }

// The outline of one sheet, or the error's message.
std::string outline(const json& one_sheet) { return extract_map(json::array({one_sheet})).text; }

// Opens the messages about a document that parses but has the wrong structure; parse errors are
// worded differently, with "cannot be parsed".
constexpr std::string_view kUnreadable = "Cannot read mind map (unreadable): content.json: ";

// --- Title folding and escaping -----------------------------------------

TEST(XmindTitles, FoldingJoinsTrimmedLines) {
  // Besides \n and \r, the vertical tab, form feed, U+0085, U+2028 and U+2029 end a line. Each
  // line is trimmed, the wide space U+3000 included, empty lines vanish and the rest are joined by
  // one space. Spaces within a line stay as they are.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"first\n    second", "first second"},
      {" \n\r\n\t \n", ""},
      {"a\rb\vc\fd", "a b c d"},
      {"a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", "a b c d"},
      {"  inner  spaces stay  ", "inner  spaces stay"},
      {"\xE3\x80\x80wide space\xE3\x80\x80", "wide space"},
  };
  for (const auto& [title, folded] : cases) {
    const xmind::Value value = xmind::Value::string(title);
    EXPECT_EQ(xmind::one_line(&value), folded) << title;
  }
  // A title of another type, or none at all, folds to an empty text, so callers need no check of
  // their own.
  const xmind::Value number = xmind::Value::number(5);
  EXPECT_EQ(xmind::one_line(&number), "");
  EXPECT_EQ(xmind::one_line(nullptr), "");
}

TEST(XmindTitles, EscapingKeepsTitlesInsideTheirItem) {
  // A "<" is escaped when what follows could open a tag, comment or closing tag, so "a < b" stays.
  // List numbers have at most nine digits in Markdown, so "1234567890. x" needs no backslash, and
  // seven hashes make no heading. Titles that begin with one of the outline's own marks, such as
  // (summary), get a backslash so that they cannot be mistaken for a mark the writer put there.
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Inline escapes.
      {"[x]", "\\[x\\]"},
      {"a\\b", "a\\\\b"},
      {"a<b", "a\\<b"},
      {"<!-- c", "\\<!-- c"},
      {"</x", "\\</x"},
      {"<?p", "\\<?p"},
      {"a < b", "a < b"},
      {"a<", "a<"},
      {"x, y", "x, y"},
      // Ordered-list starts get the backslash before the delimiter only.
      {"1. word", "1\\. word"},
      {"1.", "1\\."},
      {"12) x", "12\\) x"},
      {"123456789.\tx", "123456789\\.\tx"},
      {"1.5 kg", "1.5 kg"},
      {"1234567890. x", "1234567890. x"},
      // Starts that take a leading backslash.
      {"- x", "\\- x"},
      {"+", "\\+"},
      {"*", "\\*"},
      {"# x", "\\# x"},
      {"###", "\\###"},
      {"###### x", "\\###### x"},
      {">", "\\>"},
      {"> quoted", "\\> quoted"},
      {"```", "\\```"},
      {"~~~ code", "\\~~~ code"},
      {"***", "\\***"},
      {"___", "\\___"},
      {"_ _ _", "\\_ _ _"},
      {"--", "\\--"},
      {"(summary)", "\\(summary)"},
      {"(relationship) x", "\\(relationship) x"},
      {"(boundary)\t", "\\(boundary)\t"},
      // Starts that stay.
      {"#word", "#word"},
      {"####### x", "####### x"},
      {"(summary)x", "(summary)x"},
      {"-x", "-x"},
      {"**", "**"},
      {"``", "``"},
      {"", ""},
  };
  for (const auto& [title, escaped] : cases) EXPECT_EQ(xmind::escape_title(title), escaped) << title;
  // The flag adds the comma to the escaped characters, which labels need because they are written
  // as a comma-separated list.
  EXPECT_EQ(xmind::escape_inline_impl("y, z", true), "y\\, z");
  EXPECT_EQ(xmind::escape_inline_impl("y, z", false), "y, z");
}

TEST(XmindTitles, RulesAndMarkers) {
  // A rule takes at least three of one character out of *, - and _, with spaces or tabs allowed
  // around and between them. Two dashes, or a mix such as "**-", are none.
  const std::pair<std::string_view, bool> rules[] = {
      {"***", true},  {" * * * ", true}, {"- - -", true}, {"\t___", true}, {"--", false},
      {"**-", false}, {"", false},       {"   ", false},   {"-- x", false},
  };
  for (const auto& [text, rule] : rules) EXPECT_EQ(xmind::is_rule_line(text), rule) << text;
  // The length takes in the blanks after the mark: "(summary)  x" gives 9 + 2 = 11. It is 0 when
  // text follows the bracket directly or the mark is not at the start.
  const std::pair<std::string_view, size_t> marks[] = {
      {"(summary)", 9},  {"(summary)  x", 11}, {"(summary)x", 0},          {"(other)\t", 8},
      {"(floating) y", 11}, {"(callout)", 9},  {"(relationship)", 14}, {"x (summary)", 0},
  };
  for (const auto& [text, length] : marks) EXPECT_EQ(xmind::kind_mark_length(text), length) << text;
}

// --- Outline writer ------------------------------------------------------

TEST(XmindOutline, SheetTopicsAndMarkers) {
  EXPECT_EQ(outline(sheet("Plan", with_group(topic("r", "Goal"), "attached", {topic("a", "A"), topic("b", "B")}))),
            "# Plan\n\n- Goal\n  - A\n  - B\n");

  // The groups are added in a different order from the one expected: the outline puts attached
  // topics first, then summaries, callouts, floating topics and other groups. In a group of
  // unknown name, entries that are not topics are skipped, and "bar" is ignored because it is not
  // a list.
  json root = topic("r", "Root");
  root = with_group(root, "detached", {topic("d", "Floating")});
  root = with_group(root, "foo", {topic("f", "Extra"), json("not a topic"), json{{"title", "no id"}}});
  root = with_group(root, "callout", {topic("c", "Call")});
  root = with_group(root, "summary", {topic("s", "Sum")});
  root = with_group(root, "attached", {with_group(topic("a", "Kid"), "attached", {topic("g", "Grandkid")})});
  root["children"]["bar"] = "ignored";
  EXPECT_EQ(outline(sheet("", root)),
            "#\n\n- Root\n  - Kid\n    - Grandkid\n  - (summary) Sum\n  - (callout) Call\n  - (floating) Floating\n"
            "  - (other) Extra\n");

  // A topic with nothing to show is a bare item; titles never pass for markers.
  EXPECT_EQ(outline(sheet("S", with_group(json{{"id", "r"}}, "attached", {topic("a", "(summary)"), topic("b", "- x")}))),
            "# S\n\n-\n  - \\(summary)\n  - \\- x\n");
}

TEST(XmindOutline, SheetHeadings) {
  // A run of # at the end of a heading would be taken by Markdown as its closing marks, so it is
  // escaped when a space stands before it or it is the whole title. "C#" has no such space and
  // stays. Since the title already follows "# ", a hash at its start needs no backslash.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Plan #", "# Plan \\#"}, {"###", "# \\###"}, {"C#", "# C#"},   {"a\tb ##", "# a\tb \\##"},
      {"", "#"},                {"[x]\n y", "# \\[x\\] y"},            {"# lead", "# # lead"},
  };
  for (const auto& [title, heading] : cases) {
    EXPECT_EQ(outline(sheet(title, topic("r", "T"))), std::string(heading) + "\n\n- T\n") << title;
  }
}

TEST(XmindOutline, LabelsAndLinks) {
  json labelled = topic("r", "T");
  // Blank labels and the number are dropped. The comma inside "y, z" is escaped, or one label
  // would read as two.
  labelled["labels"] = {"x", "y, z", " \n ", 7, "[b]"};
  EXPECT_EQ(outline(sheet("S", labelled)), "# S\n\n- T [x, y\\, z, \\[b\\]]\n");

  // Web and mail links are written and the rest are left out, including the incomplete "http:/".
  // The scheme is matched without regard to case but kept as typed. Spaces, angle brackets and the
  // wide space are percent-encoded, since they would break a link set in angle brackets.
  const std::pair<std::string_view, std::string_view> links[] = {
      {"HTTPS://Example.com/a b", " <HTTPS://Example.com/a%20b>"},
      {"http://x.org/<tag>\xE3\x80\x80", " <http://x.org/%3Ctag%3E%E3%80%80>"},
      {"mailto:me@example.com", " <mailto:me@example.com>"},
      {"xmind:#abc", ""},
      {"file:///home/a.txt", ""},
      {"/home/a.txt", ""},
      {"http:/", ""},
  };
  for (const auto& [href, written] : links) {
    json linked = topic("r", "T");
    linked["href"] = href;
    EXPECT_EQ(outline(sheet("S", linked)), "# S\n\n- T" + std::string(written) + "\n") << href;
  }
  // Labels and link follow the dash directly when there is no title, without a doubled space.
  json untitled = json{{"id", "r"}, {"href", "http://a"}, {"labels", {"l"}}};
  EXPECT_EQ(outline(sheet("S", untitled)), "# S\n\n- [l] <http://a>\n");
}

TEST(XmindOutline, NotesOfEveryKind) {
  // Puts the note on a child topic at depth 1, so its lines are indented by four spaces, one step
  // further than the item itself.
  const auto noted = [](json notes) {
    json child = topic("a", "A");
    child["notes"] = std::move(notes);
    return outline(sheet("S", with_group(topic("r", "R"), "attached", {child})));
  };
  // \r\n counts as one line end, and empty lines at the end are dropped.
  EXPECT_EQ(noted({{"plain", {{"content", "first\r\nsecond\n\n"}}}}), "# S\n\n- R\n  - A\n    > first\n    > second\n");
  // Empty lines at the start and in the middle are kept as a bare ">", while the blank line at the
  // end goes, though it holds a space and a tab.
  EXPECT_EQ(noted({{"plain", {{"content", "\na\r\rb\n \t\n"}}}}), "# S\n\n- R\n  - A\n    >\n    > a\n    >\n    > b\n");
  // The plain form wins over the HTML form.
  EXPECT_EQ(noted({{"plain", {{"content", "plain"}}}, {"realHTML", {{"content", "<p>html</p>"}}}}),
            "# S\n\n- R\n  - A\n    > plain\n");
  EXPECT_EQ(noted({{"realHTML", {{"content", "<p>One</p><p>Two<br/></p>"}}}}),
            "# S\n\n- R\n  - A\n    > One\n    > Two\n");
  // Spans can hold further spans, and their texts are joined into one line per paragraph: "Hello "
  // and the nested "world" give "Hello world". The plain string is no paragraph and is skipped.
  // The dash of "- second" gets no backslash, as note text is not escaped the way titles are.
  const json paragraphs = json::array(
      {json{{"spans", json::array({json{{"text", "Hello "}}, json{{"spans", json::array({json{{"text", "world"}}})}}})}},
       json("skipped"), json{{"spans", json::array({json{{"text", "- second"}}})}}});
  EXPECT_EQ(noted({{"html", {{"content", {{"paragraphs", paragraphs}}}}}}),
            "# S\n\n- R\n  - A\n    > Hello world\n    > - second\n");
  // Nothing usable: no note lines.
  EXPECT_EQ(noted({{"plain", {{"content", 5}}}, {"html", {{"content", {{"paragraphs", {1, 2}}}}}}}),
            "# S\n\n- R\n  - A\n");
}

TEST(XmindOutline, HtmlNoteConversion) {
  // A closing block tag ends the line if it is not ended yet, so </td></tr></table> adds one
  // break, while each <br> after text adds its own. A <br> with nothing before it adds none.
  // Entities need their semicolon, and a number that names no character, such as 0, a surrogate or
  // a value past 10FFFF, stays as written. Decoding does not run over its own result: in "&lt<b>;"
  // the tag goes and "&lt;" remains.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<div>hello<br><br></div>", "hello\n\n"},
      {"<div>a<BR />b</div><div>c</div>", "a\nb\nc\n"},
      {"a<br  //>b< / P >c", "a\nb\nc"},
      {"<h1>T</h1><ul><li>x</li></ul><table><tr><td>1</td></tr></table>", "T\nx\n1\n"},
      {"<p class=\"x\">kept</p class><span style=\"a\">s</span>", "kepts"},
      {"<h7>no</h7>", "no"},
      {"x&lt;&GT;&amp;&nbsp;&quot;&apos;", "x<>& \"'"},
      {"&#65;&#x42;&#X43;&#+68;&#x+45;&#0000070;", "ABCDEF"},
      {"&#0;&#xD800;&#x110000;&#;&#x;&bogus;", "&#0;&#xD800;&#x110000;&#;&#x;&bogus;"},
      {"a & b; &&amp; &lt", "a & b; && &lt"},
      {"&lt<b>;", "&lt;"},
      {"<br>  </P>tail", "  \ntail"},
      {"before<p unclosed", "before"},
      {"  spaced\ttext  ", "  spaced\ttext  "},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(xmind::html_note_text(html), text) << html;
}

TEST(XmindOutline, BoundariesAndRelationships) {
  json a = topic("a", "A");
  // The entry with an empty title and the one that is not an object give no line; the other two
  // are written beneath topic A.
  a["boundaries"] = {json{{"title", "Group"}}, json{{"title", ""}}, json("x"), json{{"title", "# hash"}}};
  json root = with_group(topic("r", "Root"), "attached", {a, topic("b", "B")});
  json map = sheet("S", root);
  // A relationship is listed under the topic at its first end. If that topic does not exist, as
  // with "nowhere", it goes beneath the central topic. The title of the second end follows the
  // arrow when it can be found; a missing end or the number 3 leaves the title alone. A
  // relationship without a title is left out.
  map["relationships"] = {
      json{{"title", "depends"}, {"end1Id", "a"}, {"end2Id", "b"}},
      json{{"title", "orphan"}, {"end1Id", "nowhere"}, {"end2Id", "a"}},
      json{{"end1Id", "a"}, {"end2Id", "b"}},
      json{{"title", "one end"}, {"end1Id", "b"}},
      json{{"title", "[x]"}, {"end1Id", "b"}, {"end2Id", 3}},
  };
  EXPECT_EQ(outline(map),
            "# S\n\n- Root\n  - A\n    - (boundary) Group\n    - (boundary) \\# hash\n"
            "    - (relationship) depends -> B\n  - B\n    - (relationship) one end\n    - (relationship) \\[x\\]\n"
            "  - (relationship) orphan -> A\n");
}

TEST(XmindOutline, ExtraGroupsInByteOrderAndRepeatedKeysKeepTheLast) {
  // Written by hand: the keys arrive unsorted and repeated.
  const std::string content =
      R"([{"rootTopic":{"title":"first","id":"r","title":"Root","children":{)"
      R"("zeta":[{"id":"z","title":"Z"}],"\u00e9t\u00e9":[{"id":"e","title":"E"}],"Alpha":[{"id":"a","title":"A"}],)"
      R"("beta":[{"id":"b","title":"B"}],"beta":[{"id":"b2","title":"B2"}],"plain":{"content":"x"},)"
      R"("realHTML":[{"id":"h","title":"H"}],"attached":[{"id":"k","title":"K",)"
      R"("notes":{"realHTML":{"content":"<p>html</p>"},"plain":{"content":5},"plain":{"content":"plain"}}}]}}}])";
  // Byte order puts "Alpha" before the lower-case names and the group starting with é last, since
  // its first UTF-8 byte is 0xC3. The second "beta" list replaces the first, so B2 appears and B
  // does not. The same rule makes the later "plain" note count in place of the one holding 5,
  // which is why the HTML form is not used.
  EXPECT_EQ(extract_content(content).text,
            "#\n\n- Root\n  - K\n    > plain\n  - (other) A\n  - (other) B2\n  - (other) H\n  - (other) Z\n  - (other) E\n");
}

TEST(XmindOutline, RelationshipsQuoteEndTitlesWithinAnAllowance) {
  // Two thousand relationships point at one title of 1000 bytes: the quotes
  // stop once they add up to more than the size of content.json (at least
  // 1 MiB), and the rest name their own title only.
  json map = sheet("S", with_group(topic("r", "R"), "attached", {topic("t", std::string(1000, 'x'))}));
  for (int i = 0; i < 2000; ++i) map["relationships"].push_back(json{{"title", "rel"}, {"end1Id", "r"}, {"end2Id", "t"}});
  const std::string content = json::array({map}).dump();
  // Keeps the sample below 1 MiB, so that the minimum allowance applies and not the size of the
  // content.
  ASSERT_LT(content.size(), 1u << 20);
  const std::string text = extract_content(content).text;
  size_t quoted = 0;
  size_t plain = 0;
  for (size_t pos = 0; (pos = text.find("- (relationship) rel", pos)) != std::string::npos; ++pos) {
    // The searched text is 20 bytes long, so the arrow, if there is one, starts at pos + 20.
    const bool with_end = text.compare(pos + 20, 4, " -> ") == 0;
    ++(with_end ? quoted : plain);
  }
  // 1048576 / 1000 gives 1048 quotes; one more would bring the sum to 1049000 and pass the
  // allowance.
  EXPECT_EQ(quoted, (1u << 20) / 1000);
  EXPECT_EQ(quoted + plain, 2000u);
  EXPECT_LT(text.size(), 2u << 20);
}

// Both central topics have the id "x", which is allowed because ids need to be unique within one
// sheet.
TEST(XmindOutline, SheetsAreSeparatedByAnEmptyLine) {
  const json map = json::array({sheet("One", topic("x", "a")), sheet("Two", topic("x", "b"))});
  EXPECT_EQ(extract_map(map).text, "# One\n\n- a\n\n# Two\n\n- b\n");
}

// --- Archive and structure checks ---------------------------------------

TEST(XmindArchive, LegacyMissingAndEncrypted) {
  ZipWriter legacy;
  legacy.add("content.xml", "<xmap-content/>");
  const Outcome old = extract_archive(legacy);
  EXPECT_EQ(old.text, "Cannot read mind map (legacy-format): the file has content.xml but no content.json");
  EXPECT_EQ(old.code, RejectCode::Corrupt);

  ZipWriter empty;
  EXPECT_EQ(extract_archive(empty).text, "Cannot read mind map (unreadable): the archive has no content.json");
  // Neither entry counts as the content: names are compared with their case, and a directory
  // called content.json/ is no file.
  ZipWriter other;
  other.add("Content.json", "[]");
  other.add_dir("content.json/");
  EXPECT_EQ(extract_archive(other).text, "Cannot read mind map (unreadable): the archive has no content.json");

  const std::string valid = json::array({sheet("S", topic("r", "R"))}).dump();
  ZipWriter encrypted;
  encrypted.add("content.json", valid);
  // The key "encryption-data" is enough to mark the file as encrypted, even with a null value. The
  // content itself is readable here, which shows that the manifest alone decides.
  encrypted.add("manifest.json", R"({"file-entries":{"content.json":{"encryption-data":null},"x":{}}})");
  const Outcome locked = extract_archive(encrypted);
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.text, "Cannot read mind map (encrypted): manifest.json marks the content as encrypted");
  EXPECT_EQ(locked.code, RejectCode::PasswordProtected);

  // Manifests that say nothing about encryption do not stop the extraction.
  for (const std::string_view manifest : {"not json", R"({"file-entries":[{"encryption-data":1}]})",
                                          R"({"file-entries":{"a":"encryption-data"}})", "[]"}) {
    ZipWriter writer;
    writer.add("content.json", valid);
    writer.add("manifest.json", manifest);
    EXPECT_EQ(extract_archive(writer).text, "# S\n\n- R\n") << manifest;
  }
}

// Both parsers of content.json, simdjson's and the JSON library's: the same
// tree, or the same message.
void expect_same_parse(std::string_view content) {
  auto fast = xmind::parse_content(content);
  auto reference = xmind::parse_content_reference(content);
  // A fatal assertion leaves this helper but not the calling test, so the documents after a
  // mismatch are still compared.
  ASSERT_EQ(fast.ok(), reference.ok()) << content;
  if (!fast) {
    // The wording must match too, because users see the message whichever parser found the fault.
    EXPECT_EQ(fast.error(), reference.error()) << content;
    return;
  }
  EXPECT_EQ(tree_difference(fast.value().root(), reference.value().root()), "") << content;
}

TEST(XmindContent, BothParsersAgree) {
  const std::string deep_style =
      "[{\"rootTopic\":{\"id\":\"r\"},\"style\":" + std::string(1100, '[') + std::string(1100, ']') + "}]";
  // The samples aim at places where two parsers may differ: repeated keys at several depths, a key
  // written with an escape that equals a plain one, integers on both sides of the 64-bit limits, a
  // bare string at the top level, and 1100 nested lists under an unread key.
  const std::string_view documents[] = {
      R"([{"rootTopic":{"title":"first","id":"r","title":"Root","children":{"zeta":[{"id":"z"}],"plain":{"content":"x"},)"
      R"("realHTML":[{"id":"h"}],"attached":[{"id":"k","notes":{"realHTML":{"content":"<p>h</p>"},"plain":{"content":5},)"
      R"("plain":{"content":"plain"},"html":{}}}]}},"class":"sheet","position":{"x":-0.5,"y":1e-400}}])",
      R"([{"rootTopic":{"id":"r","notes":{"plain":{"content":"p","content":7},"realHTML":{"content":"kept"}}}}])",
      R"([1, -0, 18446744073709551615, 18446744073709551616, -9223372036854775809, 2.5e3, true, false, null, "\u00e9\ud83d\ude00"])",
      R"({"a":{"b":{"title":[{"title":{}}]}},"\u0074itle":"escaped key","title":"last"})",
      R"("just a string")",
      deep_style,
  };
  for (const std::string_view content : documents) expect_same_parse(content);
}

TEST(XmindArchive, ParseFailures) {
  // Byte order marks at the start are skipped, even two of them, as is white space after the end.
  EXPECT_EQ(extract_content("\xEF\xBB\xBF\xEF\xBB\xBF[{\"rootTopic\":{\"id\":\"r\"}}] \n").text, "#\n\n-\n");
  // The position counts bytes from 0: seven bytes, [{"x":", stand before the bad one. Parse
  // errors, in contrast, count lines and columns from 1.
  EXPECT_EQ(extract_content("[{\"x\":\"\xFF\"}]").text,
            "Cannot read mind map (unreadable): content.json cannot be parsed: invalid UTF-8 at byte 7");
  // In order: a text cut short, extra text after the end, an empty file, a comma before the
  // closing brace and half of a surrogate pair.
  const std::string_view broken[] = {"[{\"rootTopic\":", "[] x", "", "{\"a\":1,}", "[\"\\ud800\"]"};
  for (const std::string_view content : broken) {
    const Outcome outcome = extract_content(content);
    EXPECT_TRUE(outcome.text.starts_with("Cannot read mind map (unreadable): content.json cannot be parsed: parse error"))
        << content << ": " << outcome.text;
    EXPECT_NE(outcome.text.find("line 1, column"), std::string::npos) << outcome.text;
    EXPECT_EQ(outcome.code, RejectCode::Corrupt);
    expect_same_parse(content);
  }
  // The words of each fault: where it is and what was expected there,
  // whatever member it sits in.
  const std::pair<std::string_view, std::string_view> faults[] = {
      {"[1,]",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected ']'; expected '[', '{', or a "
       "literal"},
      {"[\n  {\"rootTopic\": {\"id\": \"r\", \"title\": tru}}\n]",
       "parse error at line 2, column 41: syntax error while parsing value - invalid literal; last read: '\"title\": "
       "tru}'"},
      {R"([{"rootTopic":{"id":"r"},"style":{"x":1e400}}])", "number overflow parsing '1e400'"},
      {R"([{"rootTopic":{"id":"r"},"class":"\udc00"}])",
       "parse error at line 1, column 40: syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF "
       "must follow U+D800..U+DBFF; last read: '\"\\udc00'"},
      {"[\"a\tb\"]",
       "parse error at line 1, column 4: syntax error while parsing value - invalid string: control character U+0009 "
       "(HT) must be escaped to \\u0009 or \\t; last read: '\"a<U+0009>'"},
      {R"([{"rootTopic":{"id":"r"}}] {})",
       "parse error at line 1, column 28: syntax error while parsing value - unexpected '{'; expected end of input"},
  };
  for (const auto& [content, detail] : faults) {
    EXPECT_EQ(extract_content(content).text,
              "Cannot read mind map (unreadable): content.json cannot be parsed: " + std::string(detail))
        << content;
    expect_same_parse(content);
  }
}

TEST(XmindArchive, StructureProblems) {
  const json r = topic("r", "R");
  // Replaces the children of the central topic as a whole, so a case can give them a wrong type,
  // which with_group cannot do.
  const auto children_of_root = [&](json children) {
    json root = r;
    root["children"] = std::move(children);
    return json::array({sheet("S", root)});
  };
  // Sheets are counted from 0, so a bad second entry is "sheet 1". Ids must be text that is not
  // empty, and they are compared across groups: a summary topic named r clashes with the central
  // topic r. For the groups the outline knows, a wrong type is an error, not something to skip.
  const std::pair<json, std::string_view> cases[] = {
      {json::object(), "the top level is not a list of sheets"},
      {json::array(), "the file has no sheet"},
      {json::array({sheet("S", r), 5}), "sheet 1 is not an object"},
      {json::array({json{{"title", "S"}}}), "sheet 0: no central topic"},
      {json::array({sheet("S", json("root"))}), "sheet 0: a topic is not an object"},
      {json::array({sheet("S", json{{"id", ""}})}), "sheet 0: a topic has no id"},
      {json::array({sheet("S", json{{"id", 4}})}), "sheet 0: a topic has no id"},
      {json::array({sheet("S", with_group(r, "attached", {topic("x", "1"), topic("x", "2")}))}),
       "sheet 0: topic id x is used more than once"},
      {json::array({sheet("S", with_group(r, "summary", {topic("r", "again")}))}),
       "sheet 0: topic id r is used more than once"},
      {children_of_root(nullptr), "sheet 0: the children of topic r are not an object"},
      {children_of_root({{"attached", "text"}}), "sheet 0: children.attached of topic r is not a list"},
      {children_of_root({{"callout", {{"id", "c"}}}}), "sheet 0: children.callout of topic r is not a list"},
      {children_of_root({{"detached", {1}}}), "sheet 0: a topic is not an object"},
      {json::array({sheet("S", r), sheet("T", with_group(r, "attached", {json::object()}))}),
       "sheet 1: a topic has no id"},
  };
  for (const auto& [document, problem] : cases) {
    const Outcome outcome = extract_map(document);
    EXPECT_EQ(outcome.text, std::string(kUnreadable) + std::string(problem)) << document.dump();
    EXPECT_EQ(outcome.code, RejectCode::Corrupt);
  }
  // Ids are unique per sheet only; extra groups skip what is not a topic.
  EXPECT_TRUE(extract_map(json::array({sheet("S", r), sheet("T", r)})).ok);
  EXPECT_TRUE(extract_map(children_of_root({{"foo", "text"}, {"bar", {1, json::object(), json{{"id", ""}}}}})).ok);
}

TEST(XmindArchive, NestingLimit) {
  // The central topic is depth 0, so 256 is the deepest allowed and its item is indented by 2 *
  // 256 = 512 spaces. It has no title, which leaves a bare dash.
  const Outcome deepest = extract_content(chain_json(256));
  ASSERT_TRUE(deepest.ok) << deepest.text;
  EXPECT_NE(deepest.text.find("\n" + std::string(512, ' ') + "-\n"), std::string::npos);
  EXPECT_EQ(extract_content(chain_json(257)).text,
            std::string(kUnreadable) + "sheet 0: topics are nested deeper than 256 levels");
  // Ten thousand levels (thirty thousand JSON levels) are parsed and refused
  // without deep recursion anywhere.
  EXPECT_EQ(extract_content(chain_json(10000)).text,
            std::string(kUnreadable) + "sheet 0: topics are nested deeper than 256 levels");
}

TEST(XmindArchive, DeepValuesOutsideTheTopicsCostNoStack) {
  constexpr size_t kLevels = 100000;
  // Deep arrays under an unread key, as the sheet list itself, and as note spans.
  const std::string deep_array = std::string(kLevels, '[') + std::string(kLevels, ']');
  EXPECT_TRUE(extract_content("[{\"style\":" + deep_array + ",\"rootTopic\":{\"id\":\"r\"}}]").ok);
  // The deep list is refused for not being an object, which needs no look inside it.
  EXPECT_EQ(extract_content("[" + deep_array + "]").text, std::string(kUnreadable) + "sheet 0 is not an object");
  std::string spans;
  for (size_t i = 0; i < kLevels; ++i) spans += "[{\"spans\":";
  spans += "[{\"text\":\"deep\"}]";
  for (size_t i = 0; i < kLevels; ++i) spans += "}]";
  const std::string content = "[{\"rootTopic\":{\"id\":\"r\",\"notes\":{\"html\":{\"content\":{\"paragraphs\":[{\"spans\":" +
                              spans + "}]}}}}}]";
  // All hundred thousand levels of spans are followed down to the one text, and the note still
  // comes out as a single line.
  EXPECT_EQ(extract_content(content).text, "#\n\n-\n  > deep\n");
}

// A note of a hundred thousand one-letter lines on the deepest topic: each
// line carries 514 spaces of indent, which count as text, so the outline
// stops at the bound the bytes of content.json allow; with a body cut it
// stops within a line of it.
TEST(XmindArchive, DeepNoteStopsAtTheBudget) {
  std::string note;
  for (int i = 0; i < 100000; ++i) note += "a\\n";
  std::string content = chain_json(256);
  const std::string deepest = "{\"id\":\"t256\"";
  // Inserts the note right behind the id of the innermost topic, still inside its braces.
  content.insert(content.find(deepest) + deepest.size(), ",\"notes\":{\"plain\":{\"content\":\"" + note + "\"}}");
  ZipWriter writer;
  writer.add("content.json", content);
  const std::string zip = writer.finish();
  // The indent is two spaces for each of the 256 levels and two more for the note.
  const std::string note_line = std::string(514, ' ') + "> a\n";

  auto archive = open_zip(zip);
  ASSERT_TRUE(archive);
  auto whole = extract_xmind(archive.value(), {}, CancelFlag(false));
  ASSERT_TRUE(whole) << whole.error().message();
  // The size is met exactly, so the bound may fall in the middle of a line; the first three note
  // lines are compared below to show that the text before it is intact.
  EXPECT_EQ(whole.value().size(), kTextBytesPerInputByte * content.size() + kTextAllowanceBytes);
  const size_t notes = whole.value().find(note_line);
  ASSERT_NE(notes, std::string::npos);
  EXPECT_EQ(whole.value().substr(notes, 3 * note_line.size()), note_line + note_line + note_line);

  auto again = open_zip(zip);
  ASSERT_TRUE(again);
  // Here 1000 is the body cut. The line that crosses it is finished, so the size lies between 1001
  // and 1000 plus one note line.
  auto cut = extract_xmind(again.value(), TextBudget{std::nullopt, 1000}, CancelFlag(false));
  ASSERT_TRUE(cut);
  EXPECT_GT(cut.value().size(), 1000u);
  EXPECT_LE(cut.value().size(), 1000u + note_line.size());
  // A cut must change nothing in the text before it.
  EXPECT_TRUE(whole.value().starts_with(cut.value()));
}

TEST(XmindArchive, CancelledRequestStops) {
  ZipWriter writer;
  writer.add("content.json", json::array({sheet("S", topic("r", "R"))}).dump());
  auto archive = open_zip(writer.finish());
  ASSERT_TRUE(archive);
  auto text = extract_xmind(archive.value(), {}, CancelFlag(true));
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().is_cancelled());
  EXPECT_EQ(text.error().message(), "Request was cancelled by the client.");
  // The parse and the structure check look at the flag too.
  const CancelFlag cancel(true);
  // A valid list of 10001 numbers, long enough for a parser that looks at the flag now and then.
  // With nothing wrong in the text, a failure comes from the flag.
  std::string many = "[";
  for (int i = 0; i < 10000; ++i) many += "1,";
  EXPECT_FALSE(xmind::parse_content(many + "1]", &cancel));
  // Parsed without the flag, so that the structure check gets a good tree and has no other reason
  // to fail.
  auto tree = xmind::parse_content(json::array({sheet("S", topic("r", "R"))}).dump());
  ASSERT_TRUE(tree);
  EXPECT_FALSE(xmind::check_content_structure(tree.value().root(), &cancel));
}

// The repeated entry is not the content, which is readable, yet the archive is refused: with two
// entries of one name, a name no longer says which is meant.
TEST(XmindArchive, EntriesThatASaveCannotCarry) {
  const std::string valid = json::array({sheet("S", topic("r", "R"))}).dump();
  ZipWriter twice;
  twice.add("content.json", valid);
  twice.add("metadata.json", "{}");
  twice.add("metadata.json", "{}");
  EXPECT_EQ(extract_archive(twice).text,
            "Cannot read mind map (unreadable): the archive has entries a save could not carry over by name");
}

TEST(XmindArchive, ErrorsMapToRejectCodes) {
  // Both the cancelled and the failed read map to IoError, so code that must tell them apart needs
  // is_cancelled() and not the reject code.
  const std::pair<XmindError, RejectCode> cases[] = {
      {XmindError::encrypted("e"), RejectCode::PasswordProtected},
      {XmindError::unreadable("u"), RejectCode::Corrupt},
      {XmindError::from_zip(ZipGateError::rejected("r")), RejectCode::ZipRejected},
      {XmindError::from_zip(ZipGateError::corrupt("c")), RejectCode::Corrupt},
      {XmindError::from_zip(ZipGateError::io(IoError{2, "gone"})), RejectCode::IoError},
      {XmindError::from_zip(ZipGateError::cancelled()), RejectCode::IoError},
  };
  for (const auto& [error, code] : cases) EXPECT_EQ(error.reject_code(), code) << error.message();
  // Errors from the zip layer keep their own message, without the "Cannot read mind map" opening.
  EXPECT_EQ(XmindError::from_zip(ZipGateError::corrupt("zip: broken")).message(),
            ZipGateError::corrupt("zip: broken").message());

  // Verified, then the file loses its tail: reading content.json fails.
  ZipWriter writer;
  writer.add("content.json", json::array({sheet("S", topic("r", "R"))}).dump());
  const TempFile file(writer.finish());
  auto archive = open_zip_then_cut(file, 10);
  ASSERT_TRUE(archive);
  auto text = extract_xmind(archive.value(), {}, CancelFlag(false));
  ASSERT_FALSE(text);
  // The kind shows that the failure was passed on from the archive and not taken for bad content.
  EXPECT_EQ(text.error().kind, XmindError::Kind::Zip);
}

TEST(XmindArchive, CorpusMapsGiveTheirPhrases) {
  const std::vector<ManifestEntry> listed = corpus_manifest("xmind/");
  // An empty listing would let the loop below succeed without checking a single map.
  ASSERT_FALSE(listed.empty());
  size_t legacy = 0;
  for (const ManifestEntry& entry : listed) {
    const std::string& name = entry.path;
    auto archive = open_zip_file(corpus_path(name));
    ASSERT_TRUE(archive) << name << ": " << archive.error().message();
    auto text = extract_xmind(archive.value(), {}, CancelFlag(false));
    // The note of a manifest entry decides what is expected: a phrase after this marker means an
    // old XML map that must be refused, and the entry then skips the checks on text.
    const std::vector<std::string> unread = phrases_after(entry.note, "unread phrase (legacy XML mind maps are refused): ");
    if (!unread.empty()) {
      ++legacy;
      ASSERT_FALSE(text) << name;
      EXPECT_EQ(text.error().message(),
                "Cannot read mind map (legacy-format): the file has content.xml but no content.json")
          << name;
      continue;
    }
    ASSERT_TRUE(text) << name << ": " << text.error().message();
    EXPECT_TRUE(text.value().starts_with("# ")) << name;
    // These faults are not fatal, so the missing phrases of one map are reported together and the
    // remaining maps are still read.
    for (const std::string& fault : phrase_faults(entry, text.value())) ADD_FAILURE() << fault;
  }
  // Makes sure that the corpus still holds a legacy map and the branch for refusals was taken.
  EXPECT_GT(legacy, 0u);
}

}  // namespace
