/*
 * Shows the consent window and blocks the calling thread in its own message loop until the window
 * is gone. ask_consent builds a ConsentDialogState and publishes it in g_state, where the window
 * procedure finds it for painting and ticking. Buttons, close box and timeout all go through
 * consent_finish, which records the first decision and destroys the window. WM_DESTROY then posts
 * the quit message that ends the loop, and ask_consent frees the fonts and reads the decision.
 */
#include <windows.h>

#include <array>
#include <memory>
#include <mutex>

#include "drawing/dialog_win.h"
#include "drawing/gfx.h"
#include "drawing/wide.h"
#include "drawing/window_helpers.h"
#include "host/consent.h"

namespace vantrel {

namespace {

constexpr const wchar_t* kClassName = L"VantrelConsent";
// Without WS_VISIBLE the window stays hidden until ShowWindow. WS_CLIPCHILDREN keeps the painted
// picture from covering the buttons.
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr UINT_PTR kTimer = 1;
// Layout units before scaling. All positions below use them and are multiplied by the screen
// scale.
constexpr float kClientW = 460.0f, kClientH = 392.0f;

// Indexes into ConsentDialogState::fonts; kFontCount is the array's size.
enum Font { kSmall, kLines, kName, kButton, kHeading, kFontCount };

// The one open dialog. The window procedure takes the lock only to copy
// or change fields, never around a window call.
struct ConsentDialogState {
    HWND window = nullptr;
    ConsentTexts texts;
    std::array<HFONT, kFontCount> fonts{};
    float scale = 1.0f;
    ConsentCountdown countdown;
};

std::mutex g_lock;
// Null while no dialog is open, so every reader must test it.
std::shared_ptr<ConsentDialogState> g_state;

// The returned copy keeps the state alive after the lock is released, even if ask_consent resets
// g_state meanwhile.
std::shared_ptr<ConsentDialogState> current() {
    std::lock_guard lock(g_lock);
    return g_state;
}

void consent_finish(ConsentDecision d) {
    HWND window = nullptr;
    {
        std::lock_guard lock(g_lock);
        // decide returns true once per dialog, so a second call leaves without destroying the
        // window again.
        if (!g_state || !g_state->countdown.decide(d)) return;
        window = g_state->window;
    }
    // Runs after the lock is released: DestroyWindow calls the window procedure before it returns,
    // and a handler that used current() would wait forever on the same mutex.
    if (window) DestroyWindow(window);
}

void paint_picture(HWND window, const ConsentDialogState& st) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    OffscreenPaint off(window, dc);
    if (off.ok()) {
        const float s = st.scale;
        // Back from device pixels to layout units, because the canvas applies the scale itself.
        const float w = static_cast<float>(off.width()) / s;
        fill_pixels(off.dc(), RECT{0, 0, off.width(), off.height()}, 0xFFFFFF);
        {
            // The inner block ends the canvas before the text is drawn through the same device
            // context.
            PaintCanvas paint(load_gdiplus(), off.dc(), s);
            const Canvas& c = paint.canvas();
            fill_rounded_rect(c, 0, 0, w, kClientH, 0, 0xFFFFFFFF);
            fill_rounded_rect_gradient(c, 0, 0, w, 58, 0, 0xFFFFFFFF, 0xFFE2EBFA, false);
            draw_line(c, 0, 58, w, 58, 0xFFE0E6EF, 1);
            draw_logo(c, LOGO_DIALOG_X, LOGO_DIALOG_Y, LOGO_DIALOG_HEIGHT);
            // Avatar with a monitor.
            fill_rounded_rect(c, 24, 80, 60, 60, 30, 0xFFFFF6D6);
            // The half-unit offset keeps a stroke of width 1 inside the filled shape: 24.5 - 0.5 =
            // 24 on the left and 83.5 + 0.5 = 84 on the right.
            stroke_rounded_rect(c, 24.5f, 80.5f, 59, 59, 30, 0xFFF2D27A, 1);
            stroke_rounded_rect(c, 41.5f, 99.375f, 25, 16.875f, 2.75f, 0xFFB7791F, 2.5f);
            draw_line(c, 54, 116.25f, 54, 120.625f, 0xFFB7791F, 2.5f);
            draw_line(c, 49, 120.625f, 59, 120.625f, 0xFFB7791F, 2.5f);
            // What the viewer can do.
            fill_rounded_rect(c, 24, 162, 412, 70, 12, 0xFFF5F8FE);
            stroke_rounded_rect(c, 41.5f, 177.625f, 15, 10.125f, 1.65f, 0xFF1556CF, 1.5f);
            draw_line(c, 49, 187.75f, 49, 190.375f, 0xFF1556CF, 1.5f);
            draw_line(c, 46, 190.375f, 52, 190.375f, 0xFF1556CF, 1.5f);
            // Two arrows, right above left, beside the second line. The icons are the same for
            // every mode.
            const GpPointF right[] = {{52, 205.625f}, {55, 208.625f}, {52, 211.625f}};
            draw_polyline(c, right, 0xFF1556CF, 1.5f);
            draw_line(c, 55, 208.625f, 43, 208.625f, 0xFF1556CF, 1.5f);
            const GpPointF left[] = {{46, 212.375f}, {43, 215.375f}, {46, 218.375f}};
            draw_polyline(c, left, 0xFF1556CF, 1.5f);
            draw_line(c, 43, 215.375f, 55, 215.375f, 0xFF1556CF, 1.5f);
            // Warning.
            fill_rounded_rect(c, 24, 242, 412, 66, 12, 0xFFFFF6D6);
            stroke_rounded_rect(c, 24.5f, 242.5f, 411, 65, 12, 0xFFF2D27A, 1);
            // A ring with a short stem and a dot above it.
            stroke_circle(c, 48, 264, 7.9167f, 0xFFB7791F, 1.3333f);
            draw_line(c, 48, 263.167f, 48, 267.75f, 0xFFB7791F, 1.5f);
            fill_rounded_rect(c, 47, 259.333f, 2, 2, 0, 0xFFB7791F);
        }
        HDC m = off.dc();
        const unsigned line = DT_SINGLELINE | DT_VCENTER;
        draw_text_scaled(s, m, "Αίτημα σύνδεσης", st.fonts[kHeading], 0x5B6B80, 300, 16, 140, 26, line | DT_RIGHT);
        draw_text_scaled(s, m, st.texts.title_line, st.fonts[kSmall], 0x5B6B80, 98, 78, 340, 20, line);
        // The name comes from the request and may be of any length, so it is cut with an ellipsis.
        draw_text_scaled(s, m, st.texts.name, st.fonts[kName], 0x0F1E33, 98, 98, 340, 32, line | DT_END_ELLIPSIS);
        // Without an address line its space stays empty; nothing below moves up.
        if (!st.texts.address_line.empty())
            draw_text_scaled(s, m, st.texts.address_line, st.fonts[kSmall], 0x5B6B80, 98, 128, 340, 20,
                             line | DT_END_ELLIPSIS);
        draw_text_scaled(s, m, st.texts.first_line, st.fonts[kLines], 0x0F1E33, 68, 172, 360, 24, line);
        draw_text_scaled(s, m, st.texts.second_line, st.fonts[kLines], 0x0F1E33, 68, 200, 360, 24, line);
        draw_text_scaled(s, m,
                         "Πατήστε «Αποδοχή» μόνο αν περιμένετε αυτή τη σύνδεση από άτομο που γνωρίζετε. Τράπεζες, "
                         "Microsoft και αστυνομία δεν ζητούν ποτέ τέτοια πρόσβαση.",
                         st.fonts[kSmall], 0x6B4E0B, 68, 250, 356, 52, DT_WORDBREAK);
        // The finished picture reaches the window in one copy, so no half-drawn state shows.
        off.blit();
    }
    // Must run even when the offscreen buffer failed, to match BeginPaint.
    EndPaint(window, &ps);
}

// Draws either button from its control id; any id but accept gets the refuse look.
void draw_button(const DRAWITEMSTRUCT& item, const ConsentDialogState& st) {
    ButtonLook look;
    std::string caption;
    if (item.CtlID == CONSENT_ID_ACCEPT) {
        look.fill_pressed = 0xFF0B8466;
        look.gradient_top = 0xFF13B087;
        look.gradient_bottom = 0xFF0B8466;
        look.horizontal_gradient = true;
        look.shadow = 0x300B8466;
        look.text_rgb = 0xFFFFFF;
        look.ring = 0xC0FFFFFF;
        caption = "Αποδοχή";
    } else {
        look.fill = 0xFFFFFFFF;
        look.fill_pressed = 0xFFEEF2F7;
        look.outline = 0xFFC5CFDB;
        look.text_rgb = 0x0F1E33;
        look.ring = 0xFF2F6FE0;
        // The caption is built from the current count at each paint, so a tick only has to
        // invalidate the button.
        caption = consent_refuse_caption(st.countdown.countdown());
    }
    draw_dialog_button(item, st.scale, look, caption, st.fonts[kButton]);
}

LRESULT CALLBACK consent_wnd_proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_TIMER: {
            if (wp != kTimer) return 0;
            auto st = current();
            // Messages can arrive before ask_consent publishes the state, so the handlers that
            // need it cope with null.
            if (!st) return 0;
            const ConsentTick t = st->countdown.tick();
            if (t.refuse) {
                // The window may be destroyed when this returns, so the handler leaves at once.
                consent_finish(ConsentDecision::Refused);
                return 0;
            }
            // Repaints the refuse button alone, the one part that shows the count.
            if (HWND refuse = GetDlgItem(window, CONSENT_ID_REFUSE)) InvalidateRect(refuse, nullptr, FALSE);
            if (t.flash) FlashWindow(window, TRUE);
            return 0;
        }
        case WM_COMMAND: {
            const ConsentDecision d = consent_command_decision(LOWORD(wp));
            if (d != ConsentDecision::Undecided) consent_finish(d);
            return 0;
        }
        // The default handling is skipped, since consent_finish destroys the window itself.
        case WM_CLOSE: consent_finish(ConsentDecision::Refused); return 0;
        case WM_DESTROY:
            KillTimer(window, kTimer);
            // Ends the loop in ask_consent however the window was destroyed.
            PostQuitMessage(0);
            return 0;
        // Claims the background is erased, which avoids a flicker before paint_picture covers it.
        case WM_ERASEBKGND: return 1;
        case WM_SETCURSOR:
            // wp is the window under the pointer. If it is not the dialog itself it is a button,
            // which gets the hand cursor.
            if (reinterpret_cast<HWND>(wp) != window) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        case WM_PAINT: {
            auto st = current();
            // The default procedure then validates the area, so WM_PAINT does not repeat
            // endlessly.
            if (!st) break;
            paint_picture(window, *st);
            return 0;
        }
        case WM_DRAWITEM: {
            auto st = current();
            if (!st || lp == 0) return FALSE;
            draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp), *st);
            return TRUE;
        }
        default: break;
    }
    return DefWindowProcW(window, msg, wp, lp);
}

bool register_consent_class() {
    // Registers once per process and keeps the result, so a failure is also remembered.
    static const bool registered = [] {
        return register_window_class(kClassName, consent_wnd_proc);
    }();
    return registered;
}

HWND scaled_button(HWND parent, int id, float x, float y, float w, float h, float s) {
    // Rounds both edges and takes the size from their difference, so button edges follow the
    // scaled layout. At scale 1.25, x = 24 and w = 168 give edges 30 and 240, a width of 210.
    const int left = round_to_pixel(x * s), top = round_to_pixel(y * s);
    return CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, left, top,
                           round_to_pixel((x + w) * s) - left, round_to_pixel((y + h) * s) - top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

bool ask_consent(const ConsentRequest& request) {
    auto st = std::make_shared<ConsentDialogState>();
    st->texts = consent_texts(request);
    st->scale = screen_scale();
    const float s = st->scale;
    if (!register_consent_class()) return false;
    const RECT r = centred_window_rect(round_to_pixel(kClientW * s), round_to_pixel(kClientH * s), kStyle);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, kClassName, L"Vantrel — αίτημα σύνδεσης", kStyle, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                                  nullptr);
    // No font exists yet, so there is nothing to free.
    if (window == nullptr) return false;
    set_caption_color(window);
    st->fonts[kSmall] = make_ui_font(13.0f, FW_NORMAL, s);
    st->fonts[kLines] = make_ui_font(14.5f, FW_NORMAL, s);
    st->fonts[kName] = make_ui_font(24.0f, FW_BOLD, s);
    st->fonts[kButton] = make_ui_font(15.5f, FW_SEMIBOLD, s);
    st->fonts[kHeading] = make_ui_font(12.5f, FW_SEMIBOLD, s);
    st->window = window;
    {
        // Published after the window and fonts are set, because the procedure reads them without
        // the lock, and before the buttons and ShowWindow, because painting needs them.
        std::lock_guard lock(g_lock);
        g_state = st;
    }
    HWND refuse = scaled_button(window, CONSENT_ID_REFUSE, 24, 324, 168, 46, s);
    scaled_button(window, CONSENT_ID_ACCEPT, 204, 324, 232, 46, s);

    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    FlashWindow(window, TRUE);
    // Focus starts on refuse, so a stray press of Space refuses rather than accepts.
    if (refuse) SetFocus(refuse);
    // One tick a second, which the 60-tick countdown relies on.
    SetTimer(window, kTimer, 1000, nullptr);

    MSG msg;
    // Stops on the quit message (0) and also on an error (-1).
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Provides Tab, Enter and Escape handling. A message it consumed must not be dispatched
        // again.
        if (IsWindow(window) && IsDialogMessageW(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // A window destroyed some other way than by a decision refuses.
    if (IsWindow(window)) DestroyWindow(window);
    {
        // Only the global reference goes; st still holds the fonts and the decision.
        std::lock_guard lock(g_lock);
        g_state.reset();
    }
    // Freed only now that the window, which draws with them, is gone.
    for (HFONT f : st->fonts)
        if (f) DeleteObject(f);
    // Undecided also gives false, so a loop that ended without an answer does not accept.
    return st->countdown.decision() == ConsentDecision::Accepted;
}

}  // namespace vantrel
