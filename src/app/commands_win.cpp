/*
 * Makes Windows report real pixels to the process, not scaled ones.
 */
#include <windows.h>

#include "app/commands.h"

namespace vantrel {

void mark_process_dpi_aware() { SetProcessDPIAware(); }

}  // namespace vantrel
