/*
 * Shows the password prompt in its own window and blocks until there is a result. ask_code puts a
 * PromptState in g_prompt, creates the controls and runs a message loop; askcode_wnd_proc finds
 * the state through current(). The buttons and closing the window lead to askcode_finish, which
 * stores the first result and destroys the window. WM_DESTROY then posts the quit message that
 * ends the loop, and ask_code reads the outcome and cleans up. prompt_lock guards g_prompt, the
 * outcome and the note.
 */
#include <windows.h>
#include <commctrl.h>

#include <array>
#include <memory>
#include <mutex>

#include "drawing/dialog_win.h"
#include "drawing/gfx.h"
#include "drawing/wide.h"
#include "drawing/window_helpers.h"
#include "ground/text.h"
#include "viewer/askcode.h"

namespace vantrel {

namespace {

constexpr const wchar_t* kClassName = L"VantrelAskCode";
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

enum Font { kSmall, kLabel, kHeading, kButton, kEntry, kFontCount };

// texts, fonts, scale and window are set before ask_code publishes the state, so handlers read
// them without the lock. note and outcome change while the prompt is open and need prompt_lock.
struct PromptState {
    PromptTexts texts;
    std::string note;
    PromptOutcome outcome;
    HWND window = nullptr;
    HWND edit = nullptr;
    std::array<HFONT, kFontCount> fonts{};
    float scale = 1.0f;
    CodeKind kind = CodeKind::Access;
};

std::mutex prompt_lock;
std::shared_ptr<PromptState> g_prompt;

// Hands out a shared_ptr copy, so a handler's state stays alive even if g_prompt is reset. It is
// null before ask_code publishes a state and after the prompt ends.
std::shared_ptr<PromptState> current() {
    std::lock_guard lock(prompt_lock);
    return g_prompt;
}

// Does nothing without an open prompt or when a result is already stored, so a second press cannot
// replace the first.
void askcode_finish(PromptResult r) {
    HWND window = nullptr;
    {
        std::lock_guard lock(prompt_lock);
        if (!g_prompt || !g_prompt->outcome.finish(std::move(r))) return;
        window = g_prompt->window;
    }
    // Must stay outside the lock: DestroyWindow sends messages to askcode_wnd_proc before it
    // returns, and a handler that calls current() would block on the non-recursive prompt_lock if
    // this thread still held it.
    if (window) DestroyWindow(window);
}

// Positions are in layout units multiplied by the scale: at 1.25 a width of 440 units is 550
// pixels.
void paint_prompt(HWND window, const PromptState& st, const std::string& note) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    OffscreenPaint off(window, dc);
    if (off.ok()) {
        const float s = st.scale;
        const float w = static_cast<float>(off.width()) / s;
        const bool focused = st.edit != nullptr && GetFocus() == st.edit;
        fill_pixels(off.dc(), RECT{0, 0, off.width(), off.height()}, 0xFFFFFF);
        {
            PaintCanvas paint(load_gdiplus(), off.dc(), s);
            const Canvas& c = paint.canvas();
            fill_rounded_rect_gradient(c, 0, 0, w, 58, 0, 0xFFFFFFFF, 0xFFE2EBFA, false);
            draw_line(c, 0, 58, w, 58, 0xFFE0E6EF, 1);
            draw_logo(c, LOGO_DIALOG_X, LOGO_DIALOG_Y, LOGO_DIALOG_HEIGHT);
            // A padlock centred on x = 35: the half-circle of radius 4.125 ends at 30.875 and
            // 39.125, where two short lines carry it down to the body at 86.0833.
            const float pen = 1.8333f;
            draw_arc(c, 35, 84.7083f, 4.125f, 180, 180, 0xFF1556CF, pen);
            draw_line(c, 30.875f, 84.7083f, 30.875f, 86.0833f, 0xFF1556CF, pen);
            draw_line(c, 39.125f, 84.7083f, 39.125f, 86.0833f, 0xFF1556CF, pen);
            stroke_rounded_rect(c, 28.125f, 86.0833f, 13.75f, 9.1667f, 2.0167f, 0xFF1556CF, pen);
            fill_circle(c, 33.7167f + 1.28335f, 89.3833f + 1.28335f, 1.28335f, 0xFF1556CF);
            // Both frames share one outer edge: 24.75 less half of 1.5 and 24.5 less half of 1 are
            // both 24, so the box keeps its size when the focus changes.
            if (focused)
                stroke_rounded_rect(c, 24.75f, 192.75f, 390.5f, 40.5f, 9, 0xFF2F6FE0, 1.5f);
            else
                stroke_rounded_rect(c, 24.5f, 192.5f, 391, 41, 9, 0xFFD8E0EB, 1);
        }
        HDC m = off.dc();
        draw_text_scaled(s, m, "Σύνδεση", st.fonts[kSmall], 0x5B6B80, 240, 16, 180, 26,
                         DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        draw_text_scaled(s, m, st.texts.heading, st.fonts[kHeading], 0x0F1E33, 56, 72, 360, 30,
                         DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        draw_text_scaled(s, m, st.texts.description, st.fonts[kSmall], 0x5B6B80, 24, 108, 392, 56, DT_WORDBREAK);
        draw_text_scaled(s, m, st.texts.field_label, st.fonts[kLabel], 0x0F1E33, 24, 168, 392, 20, DT_SINGLELINE);
        if (!note.empty())
            draw_text_scaled(s, m, note, st.fonts[kSmall], 0xC62828, 24, 240, 392, 20,
                             DT_SINGLELINE | DT_END_ELLIPSIS);
        off.blit();
    }
    EndPaint(window, &ps);
}

void draw_button(const DRAWITEMSTRUCT& item, const PromptState& st) {
    ButtonLook look;
    std::string caption;
    switch (item.CtlID) {
        case PROMPT_ID_CONNECT:
            look.fill_pressed = 0xFF0A3F9E;
            look.gradient_top = 0xFF1A6BE6;
            look.gradient_bottom = 0xFF0B4CC0;
            look.shadow = 0x300B4CC0;
            look.text_rgb = 0xFFFFFF;
            caption = "Σύνδεση";
            break;
        case PROMPT_ID_ASK:
            look.fill = 0xFFEEF4FE;
            look.fill_pressed = 0xFFDCE7FB;
            look.outline = 0xFFB9CDF2;
            look.text_rgb = 0x1556CF;
            caption = "Ζήτα αποδοχή";
            break;
        default:
            look.fill = 0xFFFFFFFF;
            look.fill_pressed = 0xFFEEF2F7;
            look.outline = 0xFFC5CFDB;
            look.text_rgb = 0x0F1E33;
            caption = "Άκυρο";
            break;
    }
    look.ring = 0xC0FFFFFF;
    draw_dialog_button(item, st.scale, look, caption, st.fonts[kButton]);
}

void on_connect(HWND window, PromptState& st) {
    // PROMPT_MAX_CHARS limits the field to 64 characters, so 128 leaves room for the text and its
    // terminator.
    wchar_t buffer[128] = {};
    const int n = st.edit ? GetWindowTextW(st.edit, buffer, 128) : 0;
    // wchar_t has 16 bits on Windows, so the buffer can be viewed as UTF-16. A missing field or
    // failed read gives length 0, a blank entry.
    const std::u16string_view typed(reinterpret_cast<const char16_t*>(buffer), n > 0 ? n : 0);
    if (auto entry = prompt_entry(utf16_to_utf8_lossy(typed))) {
        askcode_finish(PromptResult::typed(std::move(*entry)));
        return;
    }
    {
        std::lock_guard lock(prompt_lock);
        st.note = PROMPT_EMPTY_NOTE;
    }
    InvalidateRect(window, nullptr, FALSE);
    if (st.edit) SetFocus(st.edit);
}

LRESULT CALLBACK askcode_wnd_proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: {
            auto st = current();
            if (!st) return 0;
            // Ids 1 and 2 equal IDOK and IDCANCEL, which IsDialogMessageW sends for Enter and
            // Escape, so those keys take the path of the buttons. A focus change in the field
            // repaints the window because paint_prompt, not the control, draws the field's frame.
            const int id = LOWORD(wp);
            if (id == PROMPT_ID_CONNECT)
                on_connect(window, *st);
            else if (id == PROMPT_ID_CANCEL)
                askcode_finish(PromptResult::cancelled());
            else if (id == PROMPT_ID_ASK && HIWORD(wp) == BN_CLICKED && st->texts.ask_button)
                askcode_finish(PromptResult::ask_acceptance());
            else if (id == PROMPT_ID_EDIT && (HIWORD(wp) == EN_SETFOCUS || HIWORD(wp) == EN_KILLFOCUS))
                InvalidateRect(window, nullptr, FALSE);
            return 0;
        }
        // Returning 0 keeps DefWindowProcW from destroying the window a second time.
        case WM_CLOSE: askcode_finish(PromptResult::cancelled()); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        // wp is the window under the pointer; a child offers this message to its parent first.
        // TRUE stops further handling, which would set another cursor.
        case WM_SETCURSOR: {
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(wp));
            if (reinterpret_cast<HWND>(wp) != window &&
                (id == PROMPT_ID_CONNECT || id == PROMPT_ID_CANCEL || id == PROMPT_ID_ASK)) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        }
        case WM_CTLCOLOREDIT: {
            HDC dc = reinterpret_cast<HDC>(wp);
            SetTextColor(dc, static_cast<COLORREF>(rgb_to_colorref(0x0F1E33)));
            SetBkColor(dc, RGB(255, 255, 255));
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        }
        // paint_prompt covers the whole client area, so erasing it first would only add flicker.
        case WM_ERASEBKGND: return 1;
        case WM_DRAWITEM: {
            auto st = current();
            if (!st || lp == 0) return FALSE;
            draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp), *st);
            return TRUE;
        }
        case WM_PAINT: {
            auto st = current();
            // DefWindowProcW validates the area; returning without that would make Windows send
            // WM_PAINT again and again.
            if (!st) break;
            std::string note;
            {
                std::lock_guard lock(prompt_lock);
                note = st->note;
            }
            paint_prompt(window, *st, note);
            return 0;
        }
        default: break;
    }
    return DefWindowProcW(window, msg, wp, lp);
}

bool register_prompt_class() {
    static const bool registered = [] {
        return register_window_class(kClassName, askcode_wnd_proc);
    }();
    return registered;
}

HWND create_scaled_control(HWND parent, const wchar_t* cls, DWORD style, float x, float y, float w, float h, int id,
                           float s) {
    // Both edges are rounded and the size is their difference, so each edge lands on its own
    // nearest pixel. At 1.25 the entry's top and bottom lie at 251.75 and 280.75 before rounding.
    const int left = round_to_pixel(x * s), top = round_to_pixel(y * s);
    return CreateWindowExW(0, cls, L"", style | WS_CHILD | WS_VISIBLE, left, top, round_to_pixel((x + w) * s) - left,
                           round_to_pixel((y + h) * s) - top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

}  // namespace

PromptResult ask_code(const std::string& target_label, CodeKind kind, const std::string& note) {
    auto st = std::make_shared<PromptState>();
    st->texts = prompt_texts(kind, target_label);
    st->note = note;
    st->kind = kind;
    st->scale = screen_scale();
    const float s = st->scale;
    if (!register_prompt_class()) return PromptResult::cancelled();
    const RECT r = centred_window_rect(round_to_pixel(440 * s), round_to_pixel(330 * s), kStyle);
    HWND window = CreateWindowExW(0, kClassName, to_wide(st->texts.title).c_str(), kStyle, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr),
                                  nullptr);
    if (window == nullptr) return PromptResult::cancelled();
    set_caption_color(window);
    st->fonts[kSmall] = make_ui_font(13, FW_NORMAL, s);
    st->fonts[kLabel] = make_ui_font(14, FW_SEMIBOLD, s);
    st->fonts[kHeading] = make_ui_font(20, FW_BOLD, s);
    st->fonts[kButton] = make_ui_font(15, FW_SEMIBOLD, s);
    st->fonts[kEntry] = make_ui_font(16, FW_NORMAL, s);
    st->window = window;
    {
        std::lock_guard lock(prompt_lock);
        // From here on current() finds the state; this has to come before the window is shown and
        // painted.
        g_prompt = st;
    }
    const DWORD masked = st->texts.masked ? ES_PASSWORD : 0;
    HWND edit = create_scaled_control(window, L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL | masked, 37, 201.4f, 366, 23.2f,
                                      PROMPT_ID_EDIT, s);
    if (edit) {
        SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(st->fonts[kEntry]), FALSE);
        SendMessageW(edit, EM_SETLIMITTEXT, PROMPT_MAX_CHARS, 0);
        const std::wstring cue = to_wide(st->texts.cue);
        SendMessageW(edit, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(cue.c_str()));
    }
    {
        std::lock_guard lock(prompt_lock);
        st->edit = edit;
    }
    // Creation order is also the Tab order: the entry, Cancel, the ask button if offered, then
    // Connect.
    constexpr DWORD kButtonStyle = WS_TABSTOP | BS_OWNERDRAW;
    create_scaled_control(window, L"BUTTON", kButtonStyle, 24, 272, 96, 38, PROMPT_ID_CANCEL, s);
    if (st->texts.ask_button)
        create_scaled_control(window, L"BUTTON", kButtonStyle, 130, 272, 156, 38, PROMPT_ID_ASK, s);
    create_scaled_control(window, L"BUTTON", kButtonStyle, 296, 272, 120, 38, PROMPT_ID_CONNECT, s);

    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    if (edit) SetFocus(edit);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // IsDialogMessageW supplies Tab, Enter and Escape; a message it has handled must not be
        // dispatched again.
        if (IsWindow(window) && IsDialogMessageW(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (IsWindow(window)) DestroyWindow(window);
    PromptResult result;
    {
        std::lock_guard lock(prompt_lock);
        result = st->outcome.result();
        g_prompt.reset();
    }
    // Only after the window is gone, since its entry used one of these fonts.
    for (HFONT f : st->fonts)
        if (f) DeleteObject(f);
    return result;
}

}  // namespace vantrel
