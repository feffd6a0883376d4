// Dispatch of the one command the command line chose.
#pragma once

#include "app/cmdline.h"
#include "transport/error.h"

namespace vantrel {

// Runs `command` and returns success or the error whose text the caller
// prints after "Σφάλμα: ". Marks the process DPI-aware first.
Status run_command(const Command& command);

// SetProcessDPIAware on Windows (system awareness); no-op natively.
void mark_process_dpi_aware();

}  // namespace vantrel
