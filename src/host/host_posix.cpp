// Native stand-in: the status line is printed, there is no console title.
#include "host/host.h"

namespace vantrel {

void set_console_title(const std::string&) {}

}  // namespace vantrel
