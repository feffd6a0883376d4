/*
 * Returns the default display to the mode stored in the registry.
 */
#include <windows.h>

#include "host/session.h"

namespace vantrel {

void restore_default_display_mode() { ChangeDisplaySettingsExW(nullptr, nullptr, nullptr, 0, nullptr); }

}  // namespace vantrel
