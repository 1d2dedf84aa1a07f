#pragma once
// The mind map the benchmarks read: 100,000 topics in a breadth-first tree,
// with labels, notes (plain text and HTML, as the editor saves them), links
// and styles, as content.json.

#include <cstddef>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tessel::bench {

inline constexpr size_t kMapTopics = 100000;
inline constexpr size_t kMapFanOut = 8;

inline std::string random_id(std::mt19937& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(36, '-');
  for (size_t i = 0; i < id.size(); ++i) {
    if (i != 8 && i != 13 && i != 18 && i != 23) id[i] = kHex[rng() % 16];
  }
  return id;
}

// One topic as the editor writes it, without its closing brace so that
// children can follow.
inline std::string topic_head(size_t index, std::mt19937& rng) {
  const std::string n = std::to_string(index);
  std::string out = "{\"id\":\"" + random_id(rng) + "\",\"class\":\"topic\",\"title\":\"Topic " + n +
                    " of the plan\",\"labels\":[\"label " + std::to_string(index % 50) + "\"]";
  if (index % 2 == 0) {
    out += ",\"notes\":{\"plain\":{\"content\":\"Note for topic " + n +
           "\\nwith a second line\\n\"},\"realHTML\":{\"content\":\"<div>Note for topic " + n +
           "</div><div>with a second line</div>\"}}";
  }
  if (index % 10 == 0) out += ",\"href\":\"https://example.com/topics/" + n + "\"";
  if (index % 5 == 0) out += ",\"style\":{\"id\":\"" + random_id(rng) + "\",\"properties\":{\"fo:font-weight\":\"bold\"}}";
  return out;
}

// A breadth-first tree: the children of topic i are i*8+1 .. i*8+8.
inline std::string generated_map_content() {
  std::mt19937 rng(11);
  std::string out = "[{\"id\":\"" + random_id(rng) + "\",\"class\":\"sheet\",\"title\":\"Generated map\",\"rootTopic\":";
  // Explicit stack of (topic, next child) to write the nesting without recursion.
  std::vector<std::pair<size_t, size_t>> open;
  out += topic_head(0, rng);
  open.push_back({0, 1});
  while (!open.empty()) {
    auto& [index, next] = open.back();
    const size_t child = index * kMapFanOut + next;
    if (next > kMapFanOut || child >= kMapTopics) {
      if (next > 1) out += "]}";
      out += "}";
      open.pop_back();
      continue;
    }
    out += next == 1 ? ",\"children\":{\"attached\":[" : ",";
    ++next;
    out += topic_head(child, rng);
    open.push_back({child, 1});
  }
  return out + "}]";
}

}  // namespace tessel::bench
