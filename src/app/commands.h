// Dispatch of the one command the command line chose.
#pragma once

#include <optional>
#include <string>

#include "app/cmdline.h"
#include "ground/error.h"

namespace vantrel {

// Runs `command` and returns success or the error whose text the caller
// prints after "Σφάλμα: ". Marks the process DPI-aware first.
Status run_command(const Command& command);

// The password of `connect`: the --password value, else KIVRA_PASSWORD when
// it is set and valid Unicode (`from_env`, as get_env gives it); an empty
// one means no password.
std::optional<std::string> connect_password(const std::optional<std::string>& option,
                                            const std::optional<std::string>& from_env);

// SetProcessDPIAware on Windows (system awareness); no-op natively.
void mark_process_dpi_aware();

}  // namespace vantrel
