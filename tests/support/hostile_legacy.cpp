#include "support/hostile.hpp"

namespace tessel::test {

std::vector<HostileShape> hostile_legacy(int /*scale*/) { return {}; }

}  // namespace tessel::test
