#include "app/main_paint_win.h"

#include <algorithm>
#include <string>

#include "drawing/dialog_win.h"
#include "drawing/gfx.h"
#include "drawing/icons.h"
#include "drawing/wide.h"

namespace vantrel {

namespace {

constexpr std::uint32_t PAGE = 0xFFF3F6FB;
constexpr std::uint32_t CARD_BORDER = 0xFFE0E6EF;
constexpr std::uint32_t BOX_BORDER = 0xFFD8E0EB;
constexpr std::uint32_t FOCUS_BORDER = 0xFF2F6FE0;
constexpr std::uint32_t TILE = 0xFFE8F0FE;
constexpr std::uint32_t GLYPH = 0xFF1556CF;
constexpr std::uint32_t TEXT_MAIN = 0x0F1E33;
constexpr std::uint32_t TEXT_SECONDARY = 0x5B6B80;
constexpr std::uint32_t TEXT_FAINT = 0x8A97A8;
constexpr std::uint32_t TEXT_WARNING = 0xC2410C;

constexpr unsigned LINE = DT_LEFT | DT_VCENTER | DT_SINGLELINE;
constexpr unsigned TRIMMED = LINE | DT_END_ELLIPSIS;
constexpr unsigned RIGHT_TRIMMED = DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;

HFONT font_of(const MainFonts& fonts, int number) {
    return fonts[static_cast<std::size_t>(std::clamp(number, 1, 12) - 1)];
}

// The width of one line of text in `font`, in logical units.
float text_width(HDC dc, const std::string& text, HFONT font, float scale) {
    if (text.empty()) return 0.0f;
    const std::wstring wide = to_wide(text);
    HGDIOBJ old = SelectObject(dc, font);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    return static_cast<float>(r.right - r.left) / scale;
}

// A white card or box: two soft shadows below it, the body, a one-unit border.
void card(const Canvas& c, float x, float y, float w, float h, float radius) {
    fill_rounded_rect(c, x, y + 2, w, h, radius, 0x100E2A47);
    fill_rounded_rect(c, x, y + 1, w, h, radius, 0x0C0E2A47);
    fill_rounded_rect(c, x, y, w, h, radius, 0xFFFFFFFF);
    stroke_rounded_rect(c, x + 0.5f, y + 0.5f, w - 1, h - 1, radius, CARD_BORDER, 1);
}

// A small monitor `w` wide from (x, y): a screen and a stand, 0.86 w high.
void monitor_glyph(const Canvas& c, float x, float y, float w, std::uint32_t argb, float pen) {
    const float screen_h = w * 0.66f;
    stroke_rounded_rect(c, x, y, w, screen_h, w * 0.12f, argb, pen);
    const float mid = x + w / 2, bottom = y + w * 0.86f;
    draw_line(c, mid, y + screen_h, mid, bottom, argb, pen);
    draw_line(c, x + w * 0.28f, bottom, x + w * 0.72f, bottom, argb, pen);
}

// One stylised monitor of the card's illustration with its top-left at (x, y).
void illustration_monitor(const Canvas& c, float x, float y) {
    fill_rounded_rect(c, x + 38, y + 60, 16, 14, 2, 0xFF9DB7E8);
    fill_rounded_rect(c, x + 24, y + 72, 44, 6, 3, 0xFF9DB7E8);
    fill_rounded_rect(c, x, y, 92, 62, 8, 0xFF0B4CC0);
    fill_rounded_rect_gradient(c, x + 4, y + 4, 84, 54, 5, 0xFF7DB0F7, 0xFF1A6BE6, false);
}

void illustration(const Canvas& c) {
    fill_rounded_rect(c, 696, 88, 218, 138, 60, 0xFFF1F5FD);
    illustration_monitor(c, 712, 102);
    illustration_monitor(c, 806, 128);
    // The arrows sit on a disc where the two screens meet.
    fill_circle(c, 804, 150, 16, 0xFF0B4CC0);
    stroke_circle(c, 804, 150, 16, 0xFFFFFFFF, 2);
    draw_icon(c, IconKind::SwapArrows, 795, 141, 18, 0xFFFFFFFF, 0xFFFFFFFF);
}

void page_shapes(const Canvas& c, float w, const MainView& view) {
    fill_rounded_rect_gradient(c, 0, 0, w, 100, 0, 0xFFFFFFFF, 0xFFE2EBFA, true);
    fill_rounded_rect_gradient(c, 0, 50, w, 60, 0, 0x00F3F6FB, PAGE, false);
    draw_logo(c, LOGO_MAIN_X, LOGO_MAIN_Y, LOGO_MAIN_HEIGHT);

    card(c, 24, 66, 912, 218, 14);
    fill_rounded_rect(c, 44, 84, 44, 44, 12, TILE);
    monitor_glyph(c, 55, 97, 22, GLYPH, 2);
    card(c, 44, 144, 222, 66, 10);
    card(c, 278, 144, 196, 66, 10);
    fill_circle(c, 51, 232, 5, id_server_dot_argb(view.id_server_state));
    const std::uint32_t mark = view.peer_connected ? 0xFF000000u | TEXT_WARNING : 0xFF000000u | TEXT_FAINT;
    // The "i" in a circle: centre (52, 256), radius 7.125, line 1.2.
    draw_icon(c, IconKind::Info, 43, 247, 18, mark, mark);
    illustration(c);

    card(c, 24, 296, 912, 326, 14);
    fill_rounded_rect(c, 44, 314, 44, 44, 12, TILE);
    draw_icon(c, IconKind::SwapArrows, 55, 325, 22, GLYPH, 0xFFFFFFFF);

    fill_rounded_rect(c, 44, 394, 872, 74, 10, 0xFFFFFFFF);
    stroke_rounded_rect(c, 44.5f, 394.5f, 871, 73, 10, BOX_BORDER, 1);
    if (view.lan_empty) monitor_glyph(c, 468, 406, 24, 0xFFA3AEBD, 1.8f);

    fill_rounded_rect(c, 164, 480, 752, 34, 9, 0xFFFFFFFF);
    if (view.address_focused)
        stroke_rounded_rect(c, 164.75f, 480.75f, 750.5f, 32.5f, 9, FOCUS_BORDER, 1.5f);
    else
        stroke_rounded_rect(c, 164.5f, 480.5f, 751, 33, 9, BOX_BORDER, 1);
}

void page_texts(HDC dc, const MainView& view, const MainFonts& f, float s) {
    const auto text = [&](const std::string& t, int font, std::uint32_t rgb, float x, float y, float w, float h,
                          unsigned flags) { draw_text_scaled(s, dc, t, font_of(f, font), rgb, x, y, w, h, flags); };

    switch (view.account.kind) {
        case AccountView::Kind::Linking:
            text("Κωδικός έγκρισης", 12, TEXT_SECONDARY, 420, 12, 304, 16, RIGHT_TRIMMED);
            text(view.account.approval_code, 6, TEXT_MAIN, 420, 27, 304, 20, RIGHT_TRIMMED);
            break;
        case AccountView::Kind::Linked:
            if (!view.account.name.empty()) text(view.account.name, 6, TEXT_MAIN, 420, 12, 304, 18, RIGHT_TRIMMED);
            break;
        case AccountView::Kind::NotLinked: break;
    }

    text("Αυτός ο υπολογιστής", 1, TEXT_MAIN, 104, 82, 560, 26, LINE);
    text(view.strict_mode ? "Δώστε το ID και τον κωδικό πρόσβασης. Θα ερωτηθείτε πριν συνδεθεί κάποιος."
                          : "Δώστε μόνο το ID σας. Θα ερωτηθείτε πριν συνδεθεί κάποιος.",
         2, TEXT_SECONDARY, 104, 108, 560, 20, TRIMMED);
    text("Το ID σας", 3, TEXT_SECONDARY, 58, 152, 202, 18, LINE);
    text(view.id_text, 4, TEXT_MAIN, 58, 171, 168, 32, LINE);
    if (view.strict_mode) {
        text("Κωδικός πρόσβασης", 3, TEXT_SECONDARY, 292, 152, 176, 18, LINE);
        text(view.access_code_text, 4, TEXT_MAIN, 292, 171, 142, 32, LINE);
    } else {
        text("Σύνδεση", 3, TEXT_SECONDARY, 292, 152, 176, 18, LINE);
        text("Με την αποδοχή σας", 6, TEXT_MAIN, 292, 174, 172, 26, TRIMMED);
    }

    const std::string state = id_server_state_text(view.id_server_state);
    text(state, 5, TEXT_MAIN, 64, 222, 400, 20, LINE);
    const float state_end = 64 + text_width(dc, state, font_of(f, 5), s);
    text("IP " + view.local_address, 5, TEXT_FAINT, state_end + 14, 222, 160, 20, LINE);
    text(view.status_line, 5, view.peer_connected ? TEXT_WARNING : TEXT_SECONDARY, 68, 246,
         view.peer_connected ? 608.0f : 596.0f, 36, DT_LEFT | DT_TOP | DT_WORDBREAK);

    text("Σύνδεση σε άλλο υπολογιστή", 1, TEXT_MAIN, 104, 312, 560, 26, LINE);
    text("Συνδεθείτε σε απομακρυσμένο υπολογιστή μέσω Vantrel.", 2, TEXT_SECONDARY, 104, 338, 560, 20, TRIMMED);
    text("Υπολογιστές με ανοιχτό Vantrel στο δίκτυό σας:", 6, TEXT_MAIN, 44, 370, 872, 20, LINE);
    if (view.lan_empty)
        text("Δεν βρέθηκαν υπολογιστές στο τοπικό δίκτυο.", 5, TEXT_SECONDARY, 44, 438, 872, 22,
             DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    text("ID ή IP", 7, TEXT_MAIN, 48, 480, 110, 34, LINE);
    text("Δεν χρειάζεται κωδικός: ο άλλος πατά «Αποδοχή». Αν ο υπολογιστής του ζητά κωδικό, θα σας ζητηθεί στη "
         "σύνδεση.",
         5, TEXT_SECONDARY, 164, 522, 752, 34, TRIMMED);
}

// An item's picture is made off-screen at the item's size and copied in one
// go, so an owner-drawn control never flickers while it repaints.
class ItemBuffer {
public:
    explicit ItemBuffer(const DRAWITEMSTRUCT& item) : item_(item) {
        const RECT& r = item.rcItem;
        width_ = r.right - r.left;
        height_ = r.bottom - r.top;
        if (width_ <= 0 || height_ <= 0) return;
        dc_ = CreateCompatibleDC(item.hDC);
        bitmap_ = dc_ ? CreateCompatibleBitmap(item.hDC, width_, height_) : nullptr;
        if (dc_ && bitmap_) old_ = SelectObject(dc_, bitmap_);
    }
    ~ItemBuffer() {
        if (dc_ && old_) SelectObject(dc_, old_);
        if (bitmap_) DeleteObject(bitmap_);
        if (dc_) DeleteDC(dc_);
    }
    ItemBuffer(const ItemBuffer&) = delete;
    ItemBuffer& operator=(const ItemBuffer&) = delete;

    bool ok() const { return dc_ != nullptr && bitmap_ != nullptr && old_ != nullptr; }
    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    void blit() const {
        BitBlt(item_.hDC, item_.rcItem.left, item_.rcItem.top, width_, height_, dc_, 0, 0, SRCCOPY);
    }

private:
    const DRAWITEMSTRUCT& item_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

void button_body(const Canvas& c, const MainButtonLook& look, float w, float h) {
    if (look.gradient_top != 0 || look.gradient_bottom != 0) {
        if (look.shadow != 0) fill_rounded_rect(c, 0, 1, w, h - 1, look.radius, look.shadow);
        fill_rounded_rect_gradient(c, 0, 0, w, h - 1, look.radius, look.gradient_top, look.gradient_bottom, false);
    } else if (look.body != 0 && look.border != 0) {
        fill_rounded_rect(c, 0.5f, 0.5f, w - 1, h - 1, look.radius, look.body);
        stroke_rounded_rect(c, 0.5f, 0.5f, w - 1, h - 1, look.radius, look.border, 1);
    } else if (look.body != 0) {
        if (look.shadow != 0) fill_rounded_rect(c, 0, 1, w, h - 1, look.radius, look.shadow);
        fill_rounded_rect(c, 0, 0, w, h - (look.shadow != 0 ? 1.0f : 0.0f), look.radius, look.body);
    }
}

}  // namespace

HFONT create_ui_font(float scale, float size, int weight) { return make_ui_font(size, weight, scale); }

MainFonts create_main_fonts(float scale) {
    MainFonts fonts{};
    for (std::size_t k = 0; k < MAIN_FONTS.size(); ++k)
        fonts[k] = create_ui_font(scale, MAIN_FONTS[k].size, MAIN_FONTS[k].weight);
    return fonts;
}

void paint_main_page(HDC dc, int width, int height, const MainView& view, const MainFonts& fonts, float scale) {
    if (!(scale > 0.0f)) scale = 1.0f;
    fill_pixels(dc, RECT{0, 0, width, height}, PAGE & 0xFFFFFF);
    {
        PaintCanvas paint(load_gdiplus(), dc, scale);
        page_shapes(paint.canvas(), static_cast<float>(width) / scale, view);
    }
    page_texts(dc, view, fonts, scale);
}

void paint_main_window(HWND window, const MainView& view, const MainFonts& fonts, float scale) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    if (dc) {
        OffscreenPaint off(window, dc);
        if (off.ok()) {
            paint_main_page(off.dc(), off.width(), off.height(), view, fonts, scale);
            off.blit();
        }
    }
    EndPaint(window, &ps);
}

void draw_main_button(const DRAWITEMSTRUCT& item, const ButtonView& button, const MainFonts& fonts, float scale) {
    if (!(scale > 0.0f)) scale = 1.0f;
    ItemBuffer buffer(item);
    if (!buffer.ok()) return;
    HDC dc = buffer.dc();
    const MainButtonLook look = main_button_look(button);
    const float w = static_cast<float>(buffer.width()) / scale, h = static_cast<float>(buffer.height()) / scale;
    fill_pixels(dc, RECT{0, 0, buffer.width(), buffer.height()}, look.ground & 0xFFFFFF);

    HFONT font = font_of(fonts, look.font);
    const float tw = text_width(dc, look.text, font, scale);
    const float x = main_button_block_x(look, w, main_button_block_width(look, tw));
    const float icon = look.icon ? look.icon_size : 0.0f;
    {
        PaintCanvas paint(load_gdiplus(), dc, scale);
        const Canvas& c = paint.canvas();
        if (!paint.active()) {
            // Without GDI+ a flat body still keeps a white caption readable.
            const std::uint32_t body = look.body != 0 ? look.body : look.gradient_bottom;
            if (body != 0) fill_pixels(dc, RECT{0, 0, buffer.width(), buffer.height()}, body & 0xFFFFFF);
        }
        button_body(c, look, w, h);
        if (look.icon) draw_icon(c, *look.icon, x, (h - icon) / 2, icon, look.icon_argb, look.icon_accent);
        if (look.ring != 0) {
            const float in = look.ring_inset;
            stroke_rounded_rect(c, in, in, w - 2 * in, h - 2 * in, 9, look.ring, look.ring_width);
        }
    }
    if (!look.text.empty()) {
        const float tx = x + icon + (icon > 0.0f ? look.gap : 0.0f);
        draw_text_scaled(scale, dc, look.text, font, look.text_rgb, tx, 0, std::max(w - tx, 0.0f), h, TRIMMED);
    }
    buffer.blit();
}

void draw_discovery_item(const DRAWITEMSTRUCT& item, const std::optional<LanItemView>& row, const MainFonts& fonts,
                         float scale) {
    if (!(scale > 0.0f)) scale = 1.0f;
    ItemBuffer buffer(item);
    if (!buffer.ok()) return;
    HDC dc = buffer.dc();
    fill_pixels(dc, RECT{0, 0, buffer.width(), buffer.height()}, 0xFFFFFF);
    if (row) {
        const float w = static_cast<float>(buffer.width()) / scale, h = static_cast<float>(buffer.height()) / scale;
        {
            PaintCanvas paint(load_gdiplus(), dc, scale);
            const Canvas& c = paint.canvas();
            if ((item.itemState & ODS_SELECTED) != 0) fill_rounded_rect(c, 1, 1, w - 2, h - 2, 7, 0xFFEAF1FD);
            monitor_glyph(c, 10, (h - 15.5f) / 2, 18, GLYPH, 1.5f);
        }
        draw_text_scaled(scale, dc, row->name, font_of(fonts, 6), TEXT_MAIN, 38, 0, std::max(w - 190 - 38, 0.0f), h,
                         TRIMMED);
        draw_text_scaled(scale, dc, row->address, font_of(fonts, 5), TEXT_SECONDARY, w - 150, 0, 140, h,
                         DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    buffer.blit();
}

}  // namespace vantrel
