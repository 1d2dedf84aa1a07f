#pragma once
// Large parts for the memory and speed checks: a head, then one unit as often
// as it takes to reach a size, then a tail.

#include <string>
#include <string_view>

namespace tessel::test {

// `head`, then `unit` until the text holds at least `bytes` bytes, then `tail`.
inline std::string repeated_to(std::string_view head, std::string_view unit, size_t bytes, std::string_view tail = {}) {
  std::string out(head);
  if (unit.empty()) return out.append(tail);
  out.reserve(bytes + unit.size() + tail.size());
  while (out.size() < bytes) out.append(unit);
  return out.append(tail);
}

}  // namespace tessel::test
