// content.json of a mind map from the fuzzer's bytes: parsed by simdjson and
// by the JSON library, which must give the same tree or the same message,
// then checked and, when sound, written as an outline. Whatever the titles hold, the outline
// keeps its shape: a heading, an empty line, then only list items and
// quoted note lines, and nothing but valid UTF-8. The whole reader, over an
// archive holding the bytes as content.json, writes no more text than the
// bound on the archive's bytes, however deep the notes are indented.

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/xmind/content.hpp"
#include "extract/xmind/outline.hpp"
#include "extract/xmind/xmind.hpp"
#include "support/hostile.hpp"
#include "support/xmind_tree.hpp"
#include "support/zip_writer.hpp"
#include "utf8.hpp"

using namespace tessel;

namespace {

// Spaces, then "-" (alone or before a space) or ">" (alone or before a space).
bool is_item_or_note_line(std::string_view line) {
  const size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos || start % 2 != 0) return false;
  const std::string_view rest = line.substr(start);
  if (rest.front() != '-' && rest.front() != '>') return false;
  return rest.size() == 1 || rest[1] == ' ';
}

bool has_outline_shape(std::string_view text) {
  if (!text.starts_with('#') || !text.ends_with('\n')) return false;
  text.remove_suffix(1);
  size_t index = 0;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (index == 1 && !line.empty()) return false;
    if (index >= 2 && !is_item_or_note_line(line)) return false;
    ++index;
    start = end + 1;
  }
  return index >= 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto document = xmind::parse_content(bytes);
  auto reference = xmind::parse_content_reference(bytes);
  if (document.ok() != reference.ok()) __builtin_trap();
  if (!document) {
    if (document.error() != reference.error()) __builtin_trap();
    return 0;
  }
  if (!test::tree_difference(document.value().root(), reference.value().root()).empty()) __builtin_trap();
  auto sheets = xmind::check_content_structure(document.value().root());
  if (!sheets) return 0;
  xmind::QuoteAllowance allowance{size};
  for (const xmind::Value* sheet : sheets.value()) {
    const std::string text = xmind::sheet_to_outline(*sheet, allowance);
    if (!is_valid_utf8(text) || !has_outline_shape(text)) __builtin_trap();
  }
  test::ZipWriter writer;
  writer.add_stored("content.json", bytes);
  auto archive = test::open_zip(writer.finish());
  if (!archive) return 0;
  auto text = extract_xmind(archive.value(), {}, CancelFlag(false));
  if (!text) return 0;
  if (!is_valid_utf8(text.value())) __builtin_trap();
  if (!test::text_within_input_bound(text.value().size(), test::inflated_bytes(archive.value()))) __builtin_trap();
  return 0;
}
