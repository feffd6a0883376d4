#include <windows.h>

#include "drawing/wide.h"
#include "host/stream.h"

namespace vantrel {

std::optional<std::string> input_desktop_name() {
    HDESK desktop = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (desktop == nullptr) return std::nullopt;
    wchar_t name[128] = {};  // 256 bytes
    DWORD needed = 0;
    const BOOL ok = GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name - sizeof(wchar_t), &needed);
    CloseDesktop(desktop);
    // A name that cannot be read is not known to be the normal desktop.
    if (!ok) return std::string();
    return from_wide(name);
}

}  // namespace vantrel
