#include "support/hostile.hpp"

namespace tessel::test {

std::vector<HostileShape> hostile_xlsx(int /*scale*/) { return {}; }

}  // namespace tessel::test
