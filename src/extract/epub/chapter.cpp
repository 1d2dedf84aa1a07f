#include "extract/epub/chapter.hpp"

#include <utility>

#include "extract/common/xml_util.hpp"
#include "platform/encoding.hpp"
#include "utf8.hpp"

namespace tessel::epub {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Two text runs read the same stored as one unless a run of blanks would span
// the join: outside pre each run collapses its own blanks.
bool joins_cleanly(std::string_view before, std::string_view after) {
  return before.empty() || after.empty() || !is_blank(before.back()) || !is_blank(after.front());
}

// The elements whose content is never text for the reader.
bool is_ignored_tag(std::string_view name) {
  static constexpr std::string_view kIgnored[] = {"rt",   "rp",       "svg",      "head", "math",
                                                  "style", "script", "template", "noscript"};
  for (std::string_view ignored : kIgnored) {
    if (name == ignored) return true;
  }
  return false;
}

// 1 to 6 for "h1" to "h6", else 0.
int heading_level(std::string_view name) {
  if (name.size() != 2 || name[0] != 'h' || name[1] < '1' || name[1] > '6') return 0;
  return name[1] - '0';
}

// Where the first code point that is not Unicode white space starts, from
// `pos` on; the size of `text` when there is none.
size_t first_non_white(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8_step(text, pos);
    if (!step.valid || !is_unicode_white_space(step.code_point)) return pos;
    pos += step.length;
  }
  return text.size();
}

bool has_non_white(std::string_view text) { return first_non_white(text, 0) < text.size(); }

// Lines of `text` without the spaces at their ends, joined again by "\n".
std::string trim_line_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string_view::npos) out.append(line.substr(first, line.find_last_not_of(' ') - first + 1));
    if (end == std::string_view::npos) break;
    out.push_back('\n');
    start = end + 1;
  }
  return out;
}

std::string_view strip_line_feeds(std::string_view text) {
  const size_t first = text.find_first_not_of('\n');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('\n') - first + 1);
}

// The well-formed chapter as a TextTree; the walk keeps its own stack so
// nesting depth never reaches the call stack.
TextTree tree_of_document(const XmlDocument& document) {
  TextTreeBuilder builder;
  struct Frame {
    const XmlElement* element;
    size_t next_child;
  };
  std::vector<Frame> stack;
  for (const XmlElement& root : document.elements()) {
    builder.open(root.local_name());
    stack.push_back({&root, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const auto children = frame.element->children();
      if (frame.next_child == children.size()) {
        builder.close();
        stack.pop_back();
        continue;
      }
      const XmlNode& child = children[frame.next_child++];
      if (const XmlElement* element = child.element()) {
        builder.open(element->local_name());
        stack.push_back({element, 0});
      } else {
        builder.add_text(child.text());
      }
    }
  }
  return builder.finish();
}

}  // namespace

// ---- Decoding ----

DecodedEntry decode_entry_text(std::string bytes) {
  const bool little = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
  const bool big = bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF';
  if (little || big) {
    // The mark is decoded with the rest, so the text starts with U+FEFF.
    DecodedText decoded = decode_legacy(little ? LegacyEncoding::Utf16Le : LegacyEncoding::Utf16Be, bytes);
    return {std::move(decoded.text), little ? "utf-16le" : "utf-16be", !decoded.malformed};
  }
  if (is_valid_utf8(bytes)) return {std::move(bytes), "utf-8", true};
  return {utf8_lossy(bytes), "utf-8", false};
}

std::string_view within_tree_limit(std::string_view text) {
  constexpr size_t kMaxTreeText = UINT32_MAX;
  if (text.size() <= kMaxTreeText) return text;
  size_t end = kMaxTreeText;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string_view drop_leading_bom(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

// ---- Trees ----

uint32_t& TextTreeBuilder::last_child_slot() { return open_.empty() ? last_root_ : open_.back().last_child; }

uint32_t TextTreeBuilder::append(std::string_view value, bool is_element) {
  const auto index = static_cast<uint32_t>(tree_.nodes.size());
  TextNode node;
  node.offset = static_cast<uint32_t>(tree_.chars.size());
  node.size = static_cast<uint32_t>(value.size());
  node.is_element = is_element;
  tree_.chars.append(value);
  tree_.nodes.push_back(node);
  uint32_t& last = last_child_slot();
  if (last != kNoNode) {
    tree_.nodes[last].next_sibling = index;
  } else if (open_.empty()) {
    tree_.first_root = index;
  } else {
    tree_.nodes[open_.back().node].first_child = index;
  }
  last = index;
  return index;
}

void TextTreeBuilder::open(std::string_view name) {
  const uint32_t index = append(name, true);
  open_.push_back({index, kNoNode});
}

void TextTreeBuilder::add_leaf(std::string_view name) { append(name, true); }

void TextTreeBuilder::add_text(std::string_view text) {
  if (text.empty()) return;
  const uint32_t last = last_child_slot();
  if (last != kNoNode) {
    TextNode& previous = tree_.nodes[last];
    if (!previous.is_element && previous.offset + previous.size == tree_.chars.size() &&
        joins_cleanly(tree_.value(previous), text)) {
      tree_.chars.append(text);
      previous.size += static_cast<uint32_t>(text.size());
      return;
    }
  }
  append(text, false);
}

void TextTreeBuilder::close() {
  if (!open_.empty()) open_.pop_back();
}

std::string_view TextTreeBuilder::top_name() const {
  if (open_.empty()) return {};
  return tree_.value(tree_.nodes[open_.back().node]);
}

TextTree TextTreeBuilder::finish() {
  open_.clear();
  last_root_ = kNoNode;
  return std::move(tree_);
}

uint32_t find_body(const TextTree& tree) {
  // Nodes are stored in document order, which is the depth-first order.
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const TextNode& node = tree.nodes[i];
    if (node.is_element && tree.value(node) == "body") return static_cast<uint32_t>(i);
  }
  return kNoNode;
}

// ---- Collecting ----

bool is_block_tag(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "p",       "dd",      "dl",      "dt",      "hr",      "li",      "ol",       "tr",         "ul",
      "div",     "nav",     "pre",     "form",    "main",    "aside",   "table",    "tbody",      "tfoot",
      "thead",   "dialog",  "figure",  "footer",  "header",  "hgroup",  "legend",   "address",    "article",
      "caption", "details", "section", "summary", "fieldset", "blockquote", "figcaption"};
  for (std::string_view block : kBlocks) {
    if (name == block) return true;
  }
  return false;
}

void TextCollector::add_text(std::string_view text) {
  if (pre_depth_ != 0) {
    current_.append(text);
    return;
  }
  // Stretches without blanks are copied whole.
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size() && !is_blank(text[end])) ++end;
    current_.append(text.substr(pos, end - pos));
    if (end == text.size()) return;
    current_.push_back(' ');
    pos = end;
    while (pos < text.size() && is_blank(text[pos])) ++pos;
  }
}

// Remembers how far `current_` is known to be blank, so cells after a long
// run of white space do not look at it again.
bool TextCollector::current_has_content() {
  blank_prefix_ = first_non_white(current_, blank_prefix_);
  return blank_prefix_ < current_.size();
}

void TextCollector::flush(std::string_view prefix) {
  std::string lines = pre_depth_ == 0 ? trim_line_spaces(current_) : std::move(current_);
  current_.clear();
  blank_prefix_ = 0;
  const std::string_view block = strip_line_feeds(lines);
  if (!has_non_white(block)) return;
  blocks_.push(prefix, block);
}

// What an element does before its children are walked.
void TextCollector::enter(const TextTree& tree, const TextNode& node) {
  const std::string_view name = tree.value(node);
  if (name == "td" || name == "th") {
    if (current_has_content()) current_.push_back('\t');
  } else if (heading_level(name) != 0 || is_block_tag(name)) {
    flush("");
    if (name == "pre") ++pre_depth_;
  }
}

// What an element does after its children.
void TextCollector::leave(std::string_view name) {
  if (const int level = heading_level(name)) {
    flush(std::string(static_cast<size_t>(level), '#') + " ");
  } else if (is_block_tag(name)) {
    flush("");
    if (name == "pre") --pre_depth_;
  }
}

void TextCollector::walk(const TextTree& tree, uint32_t first) {
  // Each frame holds the next sibling to visit and the element whose children
  // they are (kNoNode for the starting level).
  struct Frame {
    uint32_t next;
    uint32_t parent;
  };
  std::vector<Frame> stack{{first, kNoNode}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == kNoNode) {
      const uint32_t parent = frame.parent;
      stack.pop_back();
      if (parent != kNoNode) leave(tree.value(tree.nodes[parent]));
      continue;
    }
    const uint32_t index = frame.next;
    const TextNode& node = tree.nodes[index];
    frame.next = node.next_sibling;
    if (!node.is_element) {
      add_text(tree.value(node));
      continue;
    }
    const std::string_view name = tree.value(node);
    if (is_ignored_tag(name)) continue;
    if (name == "br") {
      current_.push_back('\n');
      continue;
    }
    enter(tree, node);
    stack.push_back({node.first_child, index});
  }
}

std::string extract_chapter_text(std::string_view text) {
  text = within_tree_limit(drop_leading_bom(text));
  TextTree tree;
  {
    auto document = parse_xml_tree(text, /*strict=*/true);
    if (document && !document.value().elements().empty()) {
      tree = tree_of_document(document.value());
    } else {
      tree = read_tag_soup(text);
    }
  }
  const uint32_t body = find_body(tree);
  TextCollector collector;
  collector.walk(tree, body == kNoNode ? tree.first_root : tree.nodes[body].first_child);
  collector.flush("");
  return collector.take_text();
}

}  // namespace tessel::epub
