// The forgiving tag reader over any text: the tree it builds must be sound
// (nodes in document order, every value inside the character store, no more
// characters than the input) and its collected text valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/epub/chapter.hpp"
#include "utf8.hpp"

using namespace tessel::epub;

namespace {

void check_tree(const TextTree& tree, size_t input_size) {
  if (tree.chars.size() > input_size) __builtin_trap();
  if (!tree.nodes.empty() && tree.first_root != 0) __builtin_trap();
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const TextNode& node = tree.nodes[i];
    if (static_cast<size_t>(node.offset) + node.size > tree.chars.size()) __builtin_trap();
    // Children and later siblings come after the node in document order.
    if (node.first_child != kNoNode && (node.first_child <= i || !node.is_element)) __builtin_trap();
    if (node.next_sibling != kNoNode && node.next_sibling <= i) __builtin_trap();
    if (node.first_child >= tree.nodes.size() && node.first_child != kNoNode) __builtin_trap();
    if (node.next_sibling >= tree.nodes.size() && node.next_sibling != kNoNode) __builtin_trap();
    if (!node.is_element && node.size == 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader sees decoded chapter text, which is always valid UTF-8.
  const std::string text = tessel::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const TextTree tree = read_tag_soup(text);
  check_tree(tree, text.size());
  const uint32_t body = find_body(tree);
  TextCollector collector;
  collector.walk(tree, body == kNoNode ? tree.first_root : tree.nodes[body].first_child);
  collector.flush("");
  if (!tessel::is_valid_utf8(collector.take_text())) __builtin_trap();
  return 0;
}
