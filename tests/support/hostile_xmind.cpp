// Mind maps built to blow up: a note of a great many short lines on the
// deepest topic the format allows, each line indented 514 spaces.

#include <string>

#include "extract/xmind/content.hpp"
#include "support/hostile.hpp"
#include "support/repeated.hpp"
#include "support/zip_writer.hpp"

namespace tessel::test {

namespace {

// A chain of topics from the root down to the deepest level; the last one
// carries `note` as its plain note.
std::string deep_chain_with_note(const std::string& note) {
  std::string content = "[{\"title\":\"Deep\",\"rootTopic\":";
  for (size_t depth = 0; depth < xmind::kMaxTopicDepth; ++depth) {
    content += "{\"id\":\"t" + std::to_string(depth) + "\",\"children\":{\"attached\":[";
  }
  content += "{\"id\":\"deepest\",\"notes\":{\"plain\":{\"content\":\"" + note + "\"}}}";
  for (size_t depth = 0; depth < xmind::kMaxTopicDepth; ++depth) content += "]}}";
  return content + "}]";
}

}  // namespace

std::vector<HostileShape> hostile_xmind(int scale) {
  // 200,000 lines of one letter (600 KB of JSON): 100 MB of outline unbounded.
  const std::string note = repeated_to("", "a\\n", static_cast<size_t>(scale) * 600 * 1024);
  const std::string content = deep_chain_with_note(note);
  ZipWriter writer;
  writer.add("content.json", content);
  std::vector<HostileShape> shapes;
  shapes.push_back(zip_shape("XMind: a note of short lines on a topic 256 levels deep", "xmind", writer.finish(),
                             content.size()));
  return shapes;
}

}  // namespace tessel::test
