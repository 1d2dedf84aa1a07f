#include "support/hostile.hpp"

namespace tessel::test {

std::vector<HostileShape> hostile_odt(int /*scale*/) { return {}; }

}  // namespace tessel::test
