#include "support/hostile.hpp"

namespace tessel::test {

std::vector<HostileShape> hostile_xmind(int /*scale*/) { return {}; }

}  // namespace tessel::test
