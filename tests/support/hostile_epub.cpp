#include "support/hostile.hpp"

namespace tessel::test {

std::vector<HostileShape> hostile_epub(int /*scale*/) { return {}; }

}  // namespace tessel::test
