/*
 * Supplies the GDI groundwork for small dialogs: the screen scale, a scaled font, a centred window
 * rectangle, an off-screen surface and the painting of an owner-drawn button. Sizes come in as
 * logical units and are turned into pixels with the scale, while rectangles from Windows are
 * already in pixels. Drawing goes to a memory bitmap and reaches the target in one copy. Each GDI
 * object made for painting is released here, but the font from make_ui_font belongs to its caller.
 */
#include "drawing/dialog_win.h"

#include <algorithm>

#include "drawing/wide.h"

namespace vantrel {

float screen_scale() {
    float scale = 1.0f;
    if (HDC screen = GetDC(nullptr)) {
        // 96 dots per inch is scale 1, so a setting of 120 gives 1.25.
        scale = static_cast<float>(GetDeviceCaps(screen, LOGPIXELSX)) / 96.0f;
        ReleaseDC(nullptr, screen);
    }
    // Callers divide by the scale, so a zero or negative reading falls back to 1.
    return scale > 0.0f ? scale : 1.0f;
}

HFONT make_ui_font(float size, int weight, float scale) {
    // The negative height asks for a character height and not a cell height that includes internal
    // leading. Size 14 at scale 1.25 is 17.5, which rounds to 18 and is passed as -18.
    return CreateFontW(-round_to_pixel(size * scale), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
}

RECT centred_window_rect(int width, int height, DWORD style) {
    RECT r{0, 0, width, height};
    AdjustWindowRect(&r, style, FALSE);
    // After the adjustment left and top are usually negative, so the outer size has to be taken as
    // a difference.
    const int w = r.right - r.left, h = r.bottom - r.top;
    // A 500-pixel window on a 1920-pixel screen starts at 710. One larger than the screen starts
    // at 0, which keeps its left and top edges visible.
    const int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - w) / 2);
    const int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - h) / 2);
    return RECT{x, y, x + w, y + h};
}

OffscreenPaint::OffscreenPaint(HWND window, HDC target) : target_(target) {
    RECT cr{};
    GetClientRect(window, &cr);
    width_ = std::max<LONG>(cr.right - cr.left, 1);
    height_ = std::max<LONG>(cr.bottom - cr.top, 1);
    dc_ = CreateCompatibleDC(target);
    // Made from the target and not from dc_: a new memory DC holds a monochrome bitmap, and a
    // bitmap compatible with it would have no colours.
    bitmap_ = CreateCompatibleBitmap(target, width_, height_);
    if (dc_ && bitmap_) old_ = SelectObject(dc_, bitmap_);
}

OffscreenPaint::~OffscreenPaint() {
    // The original object goes back first, because a bitmap still selected into a DC cannot be
    // deleted.
    if (dc_ && old_) SelectObject(dc_, old_);
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
}

void OffscreenPaint::blit() {
    if (ok()) BitBlt(target_, 0, 0, width_, height_, dc_, 0, 0, SRCCOPY);
}

void fill_pixels(HDC dc, const RECT& r, std::uint32_t rgb) {
    if (r.right <= r.left || r.bottom <= r.top) return;
    HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(rgb_to_colorref(rgb)));
    if (!brush) return;
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void draw_dialog_button(const DRAWITEMSTRUCT& item, float scale, const ButtonLook& look, std::string_view caption,
                        HFONT font) {
    const RECT& rc = item.rcItem;
    const int pw = rc.right - rc.left, ph = rc.bottom - rc.top;
    if (pw <= 0 || ph <= 0) return;
    // Painted off-screen at the item's size so the button never flickers.
    HDC mem = CreateCompatibleDC(item.hDC);
    HBITMAP bmp = mem ? CreateCompatibleBitmap(item.hDC, pw, ph) : nullptr;
    if (!mem || !bmp) {
        if (bmp) DeleteObject(bmp);
        if (mem) DeleteDC(mem);
        return;
    }
    HGDIOBJ old = SelectObject(mem, bmp);
    // White shows at the corners that the rounded body leaves uncovered.
    fill_pixels(mem, RECT{0, 0, pw, ph}, 0xFFFFFF);
    // Back to logical units, since the canvas multiplies by the scale again: 100 pixels at 1.25
    // are 80 units.
    const float w = static_cast<float>(pw) / scale, h = static_cast<float>(ph) / scale;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool focused = (item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0;
    {
        // The inner block ends the canvas, and with it the GDI+ graphics object, before GDI draws
        // the caption and copies the bitmap from the same DC.
        PaintCanvas paint(load_gdiplus(), mem, scale);
        const Canvas& c = paint.canvas();
        if (!paint.active()) {
            // Without GDI+ a plain body keeps a white caption readable.
            const std::uint32_t body = look.gradient_top != 0 && !pressed ? look.gradient_bottom
                                       : pressed                         ? look.fill_pressed
                                                                         : look.fill;
            // The look's colours are ARGB while fill_pixels takes 0xRRGGBB, so the alpha byte is
            // masked off.
            fill_pixels(mem, RECT{0, 0, pw, ph}, body & 0xFFFFFF);
        }
        if (look.gradient_top != 0 && !pressed) {
            // The shadow reaches the bottom edge and the body stops 1.5 units above it, so only a
            // thin strip of shadow shows below. A pressed button skips this branch and looks flat.
            if (look.shadow != 0) fill_rounded_rect(c, 0, 1, w, h - 1, 10, look.shadow);
            fill_rounded_rect_gradient(c, 0, 0, w, h - 1.5f, 10, look.gradient_top, look.gradient_bottom,
                                       look.horizontal_gradient);
        } else if (look.outline != 0) {
            // Inset by half a unit because the 1-unit outline is centred on its path; it then
            // covers the outermost unit without being cut off.
            fill_rounded_rect(c, 0.5f, 0.5f, w - 1, h - 1, 10, pressed ? look.fill_pressed : look.fill);
            stroke_rounded_rect(c, 0.5f, 0.5f, w - 1, h - 1, 10, look.outline, 1);
        } else {
            fill_rounded_rect(c, 0, 0, w, h, 10, pressed ? look.fill_pressed : look.fill);
        }
        if (focused) stroke_rounded_rect(c, 2, 2, w - 4, h - 4, 8, look.ring, 1.5f);
    }
    draw_text_scaled(scale, mem, caption, font, look.text_rgb, 0, 0, w, h, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    BitBlt(item.hDC, rc.left, rc.top, pw, ph, mem, 0, 0, SRCCOPY);
    // Unselecting comes before both deletions, for the same reason as in OffscreenPaint.
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
}

}  // namespace vantrel
