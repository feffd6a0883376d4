// Pieces shared by the program's small modal windows (the consent window,
// the password prompt): the screen's scale, their fonts, painting through an
// off-screen bitmap, and the body of an owner-drawn button. Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "drawing/gfx.h"

namespace vantrel {

// The primary screen's LOGPIXELSX / 96 (1 when it cannot be read).
float screen_scale();

// "Segoe UI" at `size` logical units (height −round(size × scale)), ClearType.
HFONT make_ui_font(float size, int weight, float scale);

// The window rectangle of a client area of `width` × `height` pixels for
// `style`, centred on the primary screen, never left of or above 0.
RECT centred_window_rect(int width, int height, DWORD style);

// A memory DC with a bitmap of the window's client size for one paint;
// `blit()` copies it to the window in one go. Releases everything itself.
class OffscreenPaint {
public:
    OffscreenPaint(HWND window, HDC target);
    ~OffscreenPaint();
    OffscreenPaint(const OffscreenPaint&) = delete;
    OffscreenPaint& operator=(const OffscreenPaint&) = delete;
    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool ok() const { return dc_ != nullptr && bitmap_ != nullptr; }
    void blit();

private:
    HDC target_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// Fills a rectangle of pixels with 0xRRGGBB through GDI (the part of a
// picture that must not depend on GDI+).
void fill_pixels(HDC dc, const RECT& r, std::uint32_t rgb);

// The look of an owner-drawn button.
struct ButtonLook {
    std::uint32_t fill = 0xFFFFFFFF;          // ARGB
    std::uint32_t fill_pressed = 0xFFEEF2F7;  // ARGB
    std::uint32_t outline = 0;                // ARGB; 0: none
    std::uint32_t gradient_top = 0;           // ARGB; with gradient_bottom: a gradient instead of `fill`
    std::uint32_t gradient_bottom = 0;
    bool horizontal_gradient = false;
    std::uint32_t shadow = 0;                 // ARGB; 0: none
    std::uint32_t text_rgb = 0x0F1E33;
    std::uint32_t ring = 0xC0FFFFFF;          // focus ring, ARGB
};

// Draws one owner-drawn button of WM_DRAWITEM: white ground, the body
// (radius 10), the focus ring when focused and not hidden, the caption
// centred on one line in `font`.
void draw_dialog_button(const DRAWITEMSTRUCT& item, float scale, const ButtonLook& look, std::string_view caption,
                        HFONT font);

}  // namespace vantrel

#endif  // _WIN32
