// The viewer toolbar on Windows: painting the strip, the clicks with their
// menus, full screen, the banner and the screenshot's PNG.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "viewer/toolbar.h"
#include "viewer/window.h"
#include "viewer/window_win.h"

namespace vantrel {

// Paints the strip (buttons, message area) into `dc`, `width` by `strip`
// pixels, and replaces toolbar_hits with the buttons' rectangles.
void paint_toolbar(HDC dc, ViewerWindowContext& ctx, int width, int strip);

// A left press on a toolbar button.
void toolbar_click(HWND window, ViewerShared& shared, const ToolbarPress& press);

// Full screen over the window's nearest monitor, or back to the saved style
// and rectangle.
void toggle_full_screen(HWND window, ViewerShared& shared);

// UI thread only: stores the banner, starts its timer and repaints the strip.
void show_banner(HWND window, ViewerShared& shared, const std::string& text);

// A popup menu at client (x, y + 2); the chosen id or 0.
unsigned popup_menu(HWND window, std::int32_t x, std::int32_t y, const std::vector<MenuItem>& items);

// A PNG of 0x00RRGGBB pixels through GDI+, replacing a file of that name.
bool save_png(const std::string& path, const std::vector<std::uint32_t>& pixels, std::uint32_t width,
              std::uint32_t height);

// The program's own executable started with "call" and the formatted ID.
Status start_call_process(const std::string& formatted_id);

// The command line of that process: both parts quoted (the ID has spaces).
std::wstring call_command_line(const std::wstring& executable, const std::string& formatted_id);

// Test seams, process-wide; empty functions restore the real behaviour.
// `chooser` answers every popup menu instead of the user.
void set_popup_menu_chooser(std::function<unsigned(const std::vector<MenuItem>&)> chooser);
// `starter` gets the executable and the command line instead of CreateProcessW.
void set_process_starter(std::function<Status(const std::wstring& executable, const std::wstring& command_line)> starter);

}  // namespace vantrel
