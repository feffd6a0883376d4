// Small helpers at the Windows boundary shared by every window and by the
// command-line roles. Windows only. (UTF-8 to UTF-16: drawing/wide.h.)
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string_view>

#include "drawing/wide.h"

namespace vantrel {

// Gives the window (an HWND) a white caption through DwmSetWindowAttribute
// (DWMWA_CAPTION_COLOR). dwmapi.dll is looked up at each call; where it or
// the attribute is missing the caption keeps its colour and nothing is
// reported.
void set_caption_color(void* hwnd);

// Registers one of the program's window classes (its icon, the arrow
// cursor, `background` or none when the window paints all of itself);
// true when the class exists afterwards, also when it was registered before.
bool register_window_class(const wchar_t* name, WNDPROC proc, HBRUSH background = nullptr, UINT style = 0);

// A message box with no owner window, caption "Vantrel", `text` (UTF-8) and
// MessageBoxW `style` (e.g. MB_ICONERROR); blocks until it is closed. The
// pressed button is not reported.
void ownerless_message_box(std::string_view text, unsigned style);

}  // namespace vantrel

#endif  // _WIN32
