// The `service-agent` command: the agent that the service keeps running in
// the console session. It hosts the screen with the consent question,
// chat and files, answers the main window over the pipe and keeps the
// account and Wake-on-LAN tasks.
#pragma once

#include "ground/error.h"

namespace vantrel {

// Blocks in the agent's message loop; returns success when it ends, or the
// identity error (after a status-log line). Windows only: natively an error.
Status run_service_agent();

}  // namespace vantrel
