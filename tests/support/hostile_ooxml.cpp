#include "support/hostile.hpp"

namespace tessel::test {

std::vector<HostileShape> hostile_ooxml(int /*scale*/) { return {}; }

}  // namespace tessel::test
