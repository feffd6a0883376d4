// Process-wide switches, each set once at the start of a role and never
// cleared afterwards.
#pragma once

#include <atomic>

namespace vantrel {

// Set in the service-agent role: host threads follow the input desktop so
// the sign-in screen and elevation prompts are captured and controlled.
inline std::atomic<bool> AGENT_MODE{false};

}  // namespace vantrel
