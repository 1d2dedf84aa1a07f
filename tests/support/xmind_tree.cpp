#include "support/xmind_tree.hpp"

#include <cstring>
#include <vector>

namespace tessel::test {

namespace {

// A value pair waiting to be compared, and where it sits: its parent's
// place in the list of visited pairs and its key or index there.
struct Pending {
  const xmind::Value* a;
  const xmind::Value* b;
  size_t parent;
  std::string step;
};

constexpr size_t kNoParent = SIZE_MAX;

// What differs between two values themselves (not their elements), or the empty text.
std::string own_difference(const xmind::Value& a, const xmind::Value& b) {
  if (a.kind() != b.kind()) return "kind";
  if (a.text() != b.text()) return "text";
  if (a.flag() != b.flag()) return "flag";
  const double x = a.number_value(), y = b.number_value();
  if (std::memcmp(&x, &y, sizeof x) != 0) return "number";
  if (a.items().size() != b.items().size()) return "element count";
  if (a.members().size() != b.members().size()) return "member count";
  for (size_t i = 0; i < a.members().size(); ++i) {
    if (a.members()[i].key != b.members()[i].key) return "key " + std::to_string(i);
  }
  return {};
}

}  // namespace

std::string tree_difference(const xmind::Value& a, const xmind::Value& b) {
  struct Visited {
    size_t parent;
    std::string step;
  };
  std::vector<Visited> visited;
  std::vector<Pending> pending{{&a, &b, kNoParent, ""}};
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    const size_t here = visited.size();
    visited.push_back({next.parent, std::move(next.step)});
    std::string difference = own_difference(*next.a, *next.b);
    if (!difference.empty()) {
      std::string path;
      for (size_t at = here; at != kNoParent; at = visited[at].parent) path.insert(0, visited[at].step);
      return path + ": " + difference;
    }
    for (size_t i = 0; i < next.a->items().size(); ++i) {
      pending.push_back({&next.a->items()[i], &next.b->items()[i], here, "[" + std::to_string(i) + "]"});
    }
    for (size_t i = 0; i < next.a->members().size(); ++i) {
      const xmind::Member& member = next.a->members()[i];
      pending.push_back({&member.value, &next.b->members()[i].value, here, "." + std::string(member.key)});
    }
  }
  return {};
}

}  // namespace tessel::test
