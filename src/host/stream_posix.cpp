// Native stand-in: there is only the normal desktop outside Windows.
#include "host/stream.h"

namespace vantrel {

std::optional<std::string> input_desktop_name() { return std::string("Default"); }

}  // namespace vantrel
