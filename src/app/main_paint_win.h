// The main window's painters (Windows only): the page, its owner-drawn
// buttons and the rows of its LAN list, all from plain values.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <array>
#include <optional>

#include "app/main_paint.h"

namespace vantrel {

// The window's twelve fonts, in MAIN_FONTS order; owned by the window.
using MainFonts = std::array<HFONT, 12>;

// "Segoe UI" with height −round(scale × size), `weight`, ClearType.
HFONT create_ui_font(float scale, float size, int weight);

// Creates the twelve fonts of MAIN_FONTS at `scale`.
MainFonts create_main_fonts(float scale);

// Draws the whole page (everything but the child controls) into `dc`,
// whose client area is `width` × `height` pixels, at `scale`.
void paint_main_page(HDC dc, int width, int height, const MainView& view, const MainFonts& fonts, float scale);

// WM_PAINT: BeginPaint, the page into an off-screen bitmap, one blit, EndPaint.
void paint_main_window(HWND window, const MainView& view, const MainFonts& fonts, float scale);

// WM_DRAWITEM of one of the ten buttons.
void draw_main_button(const DRAWITEMSTRUCT& item, const ButtonView& button, const MainFonts& fonts, float scale);

// WM_DRAWITEM of one LAN list row; `row` is none when the item's index is
// beyond the list (the row is then only filled white).
void draw_discovery_item(const DRAWITEMSTRUCT& item, const std::optional<LanItemView>& row, const MainFonts& fonts,
                         float scale);

}  // namespace vantrel

#endif  // _WIN32
