#include <windows.h>

#include "drawing/wide.h"
#include "host/host.h"

namespace vantrel {

// Without a console (a GUI start) the call fails and nothing happens.
void set_console_title(const std::string& title) { SetConsoleTitleW(to_wide(title).c_str()); }

}  // namespace vantrel
