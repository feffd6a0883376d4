// A host for the agent's tests: a fixed identity and access code, no
// maximum security, status texts dropped.
#pragma once

#include <memory>

#include "host/host.h"
#include "support/scripted_host.h"

namespace vantrel::testing {

inline std::shared_ptr<HostState> agent_test_host() {
    HostOptions o;
    o.on_status = [](const std::string&) {};
    o.identity = std::make_shared<const Identity>(test_identity());
    o.access_code = "12345678";
    o.strict_access = false;
    return host_state_new(std::move(o));
}

}  // namespace vantrel::testing
