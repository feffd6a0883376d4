// Small helpers at the Windows boundary shared by every window and by the
// command-line roles. Windows only. (UTF-8 to UTF-16: drawing/wide.h.)
#pragma once

#ifdef _WIN32

#include <string_view>

#include "drawing/wide.h"

namespace vantrel {

// Gives the window (an HWND) a white caption through DwmSetWindowAttribute
// (DWMWA_CAPTION_COLOR). dwmapi.dll is looked up at each call; where it or
// the attribute is missing the caption keeps its colour and nothing is
// reported.
void set_caption_color(void* hwnd);

// A message box with no owner window, caption "Vantrel", `text` (UTF-8) and
// MessageBoxW `style` (e.g. MB_ICONERROR); blocks until it is closed. The
// pressed button is not reported.
void ownerless_message_box(std::string_view text, unsigned style);

}  // namespace vantrel

#endif  // _WIN32
