// Guard for tests that broadcast: they run only inside the private network
// namespace of tools/in-netns, where nothing can leave the machine.
#pragma once

#include <string>

namespace vantrel::testing {

// Empty when this process sits in a network namespace whose only interface
// is loopback; otherwise why not (the test then skips itself).
std::string why_not_private_network();

}  // namespace vantrel::testing
