// Native stand-in: there is no display mode to restore outside Windows.
#include "host/session.h"

namespace vantrel {

void restore_default_display_mode() {}

}  // namespace vantrel
