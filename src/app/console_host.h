// The `host` command: a host without a window that serves viewers directly
// and through the ID server, with its own password and no one to ask.
#pragma once

#include "app/cmdline.h"
#include "transport/error.h"

namespace vantrel {

// Returns only on a start-up failure (identity, listener); afterwards it
// serves until the process is ended.
Status run_console_host(const cmd::Host& command);

}  // namespace vantrel
