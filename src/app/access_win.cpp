// The connection-security window: a small modal window over the main window
// for the permanent password, its no-prompt flag and maximum security.
#include <windows.h>
#include <commctrl.h>

#include <array>
#include <memory>
#include <mutex>

#include "app/access.h"
#include "app/app_state.h"
#include "app/install.h"
#include "app/main_paint.h"
#include "app/main_window.h"
#include "drawing/dialog_win.h"
#include "drawing/gfx.h"
#include "drawing/wide.h"
#include "drawing/window_helpers.h"
#include "ground/files.h"
#include "ground/text.h"
#include "service/agent_pipe.h"
#include "service/service_win.h"
#include "transport/settings.h"

namespace vantrel {

namespace {

constexpr const wchar_t* kClassName = L"VantrelAccess";
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr int ID_SAVE = 1, ID_CANCEL = 2, ID_REMOVE = 10, ID_NO_PROMPT = 11, ID_PASSWORD = 12,
              ID_REPETITION = 13, ID_STRICT = 14;

enum Font { kBody, kLabel, kHeading, kButton, kEntry, kSpare, kFontCount };

struct AccessWindowState {
    HWND window = nullptr;
    HWND password_edit = nullptr;
    HWND repetition_edit = nullptr;
    std::array<HFONT, kFontCount> fonts{};
    float scale = 1.0f;
    bool has_password = false;
    bool no_prompt = false;
    bool strict = false;
    std::string error;
    AccessResult result;
    bool closed = false;
};

std::mutex state_lock;
std::shared_ptr<AccessWindowState> g_state;

std::shared_ptr<AccessWindowState> current() {
    std::lock_guard lock(state_lock);
    return g_state;
}

// A copy of what painting needs, taken under the lock.
struct PaintView {
    bool has_password, no_prompt, strict;
    std::string error;
};
PaintView view_of(const AccessWindowState& st) {
    std::lock_guard lock(state_lock);
    return {st.has_password, st.no_prompt, st.strict, st.error};
}

void close_access_dialog(AccessResult result) {
    HWND window = nullptr;
    {
        std::lock_guard lock(state_lock);
        if (!g_state || g_state->closed) return;
        g_state->closed = true;
        g_state->result = std::move(result);
        window = g_state->window;
    }
    if (window) DestroyWindow(window);
}

std::string field_text(HWND edit) {
    wchar_t buffer[129] = {};
    const int n = edit ? GetWindowTextW(edit, buffer, 129) : 0;
    return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n > 0 ? n : 0));
}

void access_dialog_save() {
    auto st = current();
    if (!st) return;
    bool no_prompt, strict;
    {
        std::lock_guard lock(state_lock);
        no_prompt = st->no_prompt;
        strict = st->strict;
    }
    AccessSave save = access_save_decision(field_text(st->password_edit), field_text(st->repetition_edit),
                                           no_prompt, strict);
    if (save.close) {
        close_access_dialog(std::move(*save.close));
        return;
    }
    {
        std::lock_guard lock(state_lock);
        st->error = save.error;
    }
    InvalidateRect(st->window, nullptr, FALSE);
    HWND focus = save.focus == AccessSave::Focus::Password ? st->password_edit : st->repetition_edit;
    if (focus) SetFocus(focus);
}

void paint_access(HWND window, const AccessWindowState& st) {
    const PaintView v = view_of(st);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    OffscreenPaint off(window, dc);
    if (off.ok()) {
        const float s = st.scale;
        const float w = static_cast<float>(off.width()) / s;
        HWND focus = GetFocus();
        fill_pixels(off.dc(), RECT{0, 0, off.width(), off.height()}, 0xFFFFFF);
        {
            PaintCanvas paint(load_gdiplus(), off.dc(), s);
            const Canvas& c = paint.canvas();
            fill_rounded_rect_gradient(c, 0, 0, w, 58, 0, 0xFFFFFFFF, 0xFFE2EBFA, true);
            draw_line(c, 0, 58, w, 58, 0xFFE0E6EF, 1);
            draw_logo(c, LOGO_DIALOG_X, LOGO_DIALOG_Y, LOGO_DIALOG_HEIGHT);
            for (const auto& [edit, y] : {std::pair{st.password_edit, 174.0f}, {st.repetition_edit, 248.0f}}) {
                if (edit != nullptr && focus == edit)
                    stroke_rounded_rect(c, 24.75f, y + 0.75f, 390.5f, 38.5f, 9, 0xFF2F6FE0, 1.5f);
                else
                    stroke_rounded_rect(c, 24.5f, y + 0.5f, 391, 39, 9, 0xFFD8E0EB, 1);
            }
            fill_rounded_rect(c, 24, 366, 392, 56, 10, v.no_prompt ? 0xFFFFF6D6 : 0xFFF5F8FE);
            stroke_rounded_rect(c, 24.5f, 366.5f, 391, 55, 10, v.no_prompt ? 0xFFF2D27A : 0xFFD8E3F5, 1);
            const std::uint32_t sign = v.no_prompt ? 0xFFB7791F : 0xFF1556CF;
            stroke_circle(c, 45, 385, 7.125f, sign, 1.2f);
            draw_line(c, 45, 384.25f, 45, 389, sign, 1.35f);
            fill_circle(c, 44.1f + 0.9f, 380.8f + 0.9f, 0.9f, sign);
            draw_line(c, 24, 436, 416, 436, 0xFFE0E6EF, 1);
        }
        HDC m = off.dc();
        draw_text_scaled(s, m, "Ρυθμίσεις πρόσβασης", st.fonts[kBody], 0x5B6B80, 240, 16, 180, 26,
                         DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        draw_text_scaled(s, m, "Μόνιμος κωδικός", st.fonts[kHeading], 0x0F1E33, 24, 72, 392, 30,
                         DT_SINGLELINE | DT_VCENTER);
        draw_text_scaled(s, m,
                         "Προαιρετικός. Χωρίς αυτόν η σύνδεση γίνεται μόνο με το ID και την αποδοχή σας. Με αυτόν "
                         "μπαίνετε σε αυτόν τον υπολογιστή από οπουδήποτε, και μετά από επανεκκίνηση.",
                         st.fonts[kBody], 0x5B6B80, 24, 102, 392, 44, DT_WORDBREAK);
        draw_text_scaled(s, m,
                         v.has_password ? "Νέος μόνιμος κωδικός (αφήστε κενό για να μείνει ο ίδιος)"
                                        : "Νέος μόνιμος κωδικός (αφήστε κενό αν δεν θέλετε)",
                         st.fonts[kLabel], 0x0F1E33, 24, 150, 392, 20, DT_SINGLELINE | DT_END_ELLIPSIS);
        draw_text_scaled(s, m, "Ξανά, για επιβεβαίωση", st.fonts[kLabel], 0x0F1E33, 24, 224, 392, 20,
                         DT_SINGLELINE);
        draw_text_scaled(s, m,
                         v.no_prompt ? "Όποιος έχει το ID και αυτόν τον κωδικό θα μπαίνει αμέσως, χωρίς να "
                                       "ερωτηθεί κανείς. Ενεργοποιήστε το μόνο σε δικούς σας υπολογιστές."
                                     : "Με τον μόνιμο κωδικό θα εμφανίζεται ερώτηση αποδοχής, όπως σε κάθε σύνδεση.",
                         st.fonts[kBody], v.no_prompt ? 0x6B4E0B : 0x0F1E33, 64, 372, 340, 46, DT_WORDBREAK);
        if (!v.error.empty())
            draw_text_scaled(s, m, v.error, st.fonts[kBody], 0xC62828, 24, 500, 392, 18,
                             DT_SINGLELINE | DT_END_ELLIPSIS);
        off.blit();
    }
    EndPaint(window, &ps);
}

void draw_toggle(const DRAWITEMSTRUCT& item, const AccessWindowState& st, bool on, const char* title,
                 const char* description) {
    const RECT& rc = item.rcItem;
    const int pw = rc.right - rc.left, ph = rc.bottom - rc.top;
    if (pw <= 0 || ph <= 0) return;
    HDC mem = CreateCompatibleDC(item.hDC);
    HBITMAP bmp = mem ? CreateCompatibleBitmap(item.hDC, pw, ph) : nullptr;
    if (!mem || !bmp) {
        if (bmp) DeleteObject(bmp);
        if (mem) DeleteDC(mem);
        return;
    }
    HGDIOBJ old = SelectObject(mem, bmp);
    fill_pixels(mem, RECT{0, 0, pw, ph}, 0xFFFFFF);
    const float s = st.scale;
    const float w = static_cast<float>(pw) / s, h = static_cast<float>(ph) / s;
    const bool focused = (item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0;
    {
        PaintCanvas paint(load_gdiplus(), mem, s);
        const Canvas& c = paint.canvas();
        const float tx = w - 44, ty = (h - 22) / 2;
        fill_rounded_rect(c, tx, ty, 40, 22, 11, on ? 0xFF1556CF : 0xFFC9D2DE);
        fill_rounded_rect(c, tx + (on ? 20.0f : 2.0f), ty + 2, 18, 18, 9, 0xFFFFFFFF);
        if (focused) stroke_rounded_rect(c, tx - 3, ty - 3, 46, 28, 14, 0xFF2F6FE0, 1.5f);
    }
    draw_text_scaled(s, mem, title, st.fonts[kLabel], 0x0F1E33, 0, 4, w - 56, 22, DT_SINGLELINE);
    draw_text_scaled(s, mem, description, st.fonts[kBody], 0x5B6B80, 0, 26, w - 56, 20,
                     DT_SINGLELINE | DT_END_ELLIPSIS);
    BitBlt(item.hDC, rc.left, rc.top, pw, ph, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
}

void draw_item(const DRAWITEMSTRUCT& item, const AccessWindowState& st) {
    const PaintView v = view_of(st);
    ButtonLook look;
    const char* caption = "";
    switch (item.CtlID) {
        case ID_NO_PROMPT:
            draw_toggle(item, st, v.no_prompt, "Σύνδεση χωρίς ερώτηση αποδοχής",
                        "Μόνο με τον μόνιμο κωδικό, για υπολογιστές χωρίς κάποιον μπροστά");
            return;
        case ID_STRICT:
            draw_toggle(item, st, v.strict, "Μέγιστη ασφάλεια",
                        "Πριν την αποδοχή ζητείται και κωδικός πρόσβασης, που φαίνεται εδώ");
            return;
        case ID_SAVE:
            look.fill_pressed = 0xFF0A3F9E;
            look.gradient_top = 0xFF1A6BE6;
            look.gradient_bottom = 0xFF0B4CC0;
            look.shadow = 0x300B4CC0;
            look.text_rgb = 0xFFFFFF;
            look.ring = 0xC0FFFFFF;
            caption = "Αποθήκευση";
            break;
        case ID_REMOVE:
            look.fill = 0xFFFFF5F5;
            look.fill_pressed = 0xFFFDE2E2;
            look.outline = 0xFFF1BDBD;
            look.text_rgb = 0xC62828;
            look.ring = 0xFF2F6FE0;
            caption = "Αφαίρεση";
            break;
        default:
            look.fill = 0xFFFFFFFF;
            look.fill_pressed = 0xFFEEF2F7;
            look.outline = 0xFFC5CFDB;
            look.text_rgb = 0x0F1E33;
            look.ring = 0xFF2F6FE0;
            caption = "Άκυρο";
            break;
    }
    draw_dialog_button(item, st.scale, look, caption, st.fonts[kButton]);
}

// Flips one toggle under the lock and returns its new value.
bool flip(bool AccessWindowState::*field) {
    auto st = current();
    if (!st) return false;
    std::lock_guard lock(state_lock);
    (*st).*field = !((*st).*field);
    return (*st).*field;
}

LRESULT CALLBACK access_dialog_proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wp);
            const int code = HIWORD(wp);
            if (id == ID_SAVE) {
                access_dialog_save();
            } else if (id == ID_CANCEL) {
                close_access_dialog(AccessResult::cancel());
            } else if (id == ID_REMOVE && code == BN_CLICKED) {
                auto st = current();
                bool strict = false;
                if (st) {
                    std::lock_guard lock(state_lock);
                    strict = st->strict;
                }
                close_access_dialog(AccessResult::remove(strict));
            } else if (id == ID_NO_PROMPT && code == BN_CLICKED) {
                flip(&AccessWindowState::no_prompt);
                InvalidateRect(window, nullptr, FALSE);
                InvalidateRect(GetDlgItem(window, ID_NO_PROMPT), nullptr, FALSE);
            } else if (id == ID_STRICT && code == BN_CLICKED) {
                flip(&AccessWindowState::strict);
                InvalidateRect(GetDlgItem(window, ID_STRICT), nullptr, FALSE);
            } else if ((id == ID_PASSWORD || id == ID_REPETITION) && (code == EN_SETFOCUS || code == EN_KILLFOCUS)) {
                InvalidateRect(window, nullptr, FALSE);
            }
            return 0;
        }
        case WM_CLOSE: close_access_dialog(AccessResult::cancel()); return 0;
        case WM_DESTROY:
            // Wakes the loop, which runs while the window exists; no WM_QUIT
            // of ours, so a quit meant for the whole program is never eaten.
            PostMessageW(nullptr, WM_NULL, 0, 0);
            return 0;
        case WM_SETCURSOR: {
            HWND over = reinterpret_cast<HWND>(wp);
            const int id = GetDlgCtrlID(over);
            if (over != window && (id == ID_SAVE || id == ID_CANCEL || id == ID_REMOVE || id == ID_NO_PROMPT ||
                                   id == ID_STRICT)) {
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
        case WM_ERASEBKGND: return 1;
        case WM_DRAWITEM: {
            auto st = current();
            if (!st || lp == 0) return FALSE;
            draw_item(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp), *st);
            return TRUE;
        }
        case WM_PAINT: {
            auto st = current();
            if (!st) break;
            paint_access(window, *st);
            return 0;
        }
        default: break;
    }
    return DefWindowProcW(window, msg, wp, lp);
}

HWND create_child_control(HWND parent, const wchar_t* cls, DWORD style, float x, float y, float w, float h, int id,
                          float s) {
    const int left = round_to_pixel(x * s), top = round_to_pixel(y * s);
    return CreateWindowExW(0, cls, L"", style | WS_CHILD | WS_VISIBLE, left, top, round_to_pixel((x + w) * s) - left,
                           round_to_pixel((y + h) * s) - top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

HWND create_password_edit(HWND parent, float x, float y, float w, float h, int id, float s, HFONT font,
                          const char* cue) {
    HWND edit = create_child_control(parent, L"EDIT", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, x + 13,
                                     y + (h - 21.75f) / 2, w - 26, 21.75f, id, s);
    if (!edit) return nullptr;
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageW(edit, EM_SETLIMITTEXT, 64, 0);
    const std::wstring text = to_wide(cue);
    SendMessageW(edit, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
    return edit;
}

// The effects of the applying on this program's own record and files.
AccessEffects real_effects(AppState& a) {
    AccessEffects fx;
    fx.store = [](const PermanentPassword& p) { return store_permanent_password(p); };
    fx.remove = []() -> Status {
        Status removed = remove_file(join_path(data_dir(), "access.bin"));
        if (!removed && (removed.error().os_code == ERROR_FILE_NOT_FOUND ||
                         removed.error().os_code == ERROR_PATH_NOT_FOUND))
            return {};
        return removed;
    };
    fx.set_strict = [](bool on) { return set_strict_access(on); };
    fx.host_set_password = [&a](const std::optional<PermanentPassword>& p) {
        if (a.host_state) host_set_permanent_password(*a.host_state, p);
    };
    fx.keep_awake = [](bool system_required) {
        SetThreadExecutionState(ES_CONTINUOUS | (system_required ? ES_SYSTEM_REQUIRED : 0));
    };
    fx.host_set_strict = [&a](bool on) {
        if (a.host_state) a.host_state->strict_access.store(on);
    };
    fx.agent_request = [](const std::string& line) { return agent_request(line); };
    fx.set_strict_mode = [&a](bool on) { a.strict_mode = on; };
    fx.set_password_copy = [&a](const std::optional<PermanentPassword>& p) { a.permanent_password_copy.set(p); };
    fx.refresh_main_window = [&a] {
        update_code_buttons();
        if (const MainWindowRecord* r = a.main_window.get())
            InvalidateRect(GetDlgItem(static_cast<HWND>(r->window), static_cast<int>(MainButton::Security)),
                           nullptr, FALSE);
    };
    fx.status_line = [&a](const std::string& text) { set_status_line(a, text); };
    fx.error_box = [&a](const std::string& text) { (void)message_box(&a, text, BOX_OK | BOX_ICON_ERROR); };
    return fx;
}

}  // namespace

void run_access_window() {
    AppState* a = app_state();
    if (!a) return;
    const MainWindowRecord* record = a->main_window.get();
    HWND main = record ? static_cast<HWND>(record->window) : nullptr;
    if (current()) return;  // already open (the main window is disabled meanwhile)

    auto st = std::make_shared<AccessWindowState>();
    const std::optional<PermanentPassword> password = a->permanent_password_copy.get();
    st->has_password = password.has_value();
    st->no_prompt = password && password->no_prompt;
    st->strict = a->strict_mode;
    st->scale = screen_scale();
    const float s = st->scale;
    if (!register_window_class(kClassName, access_dialog_proc)) return;

    RECT r{0, 0, round_to_pixel(440 * s), round_to_pixel(580 * s)};
    AdjustWindowRect(&r, kStyle, FALSE);
    const int ww = r.right - r.left, wh = r.bottom - r.top;
    RECT owner{};
    if (!main || !GetWindowRect(main, &owner))
        owner = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    const int x = std::max<LONG>(0, owner.left + (owner.right - owner.left - ww) / 2);
    const int y = std::max<LONG>(0, owner.top + (owner.bottom - owner.top - wh) / 2);
    HWND window = CreateWindowExW(0, kClassName, L"Vantrel — ασφάλεια σύνδεσης", kStyle, x, y, ww, wh, main, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return;
    set_caption_color(window);
    st->fonts[kBody] = make_ui_font(13, FW_NORMAL, s);
    st->fonts[kLabel] = make_ui_font(14, FW_SEMIBOLD, s);
    st->fonts[kHeading] = make_ui_font(21, FW_BOLD, s);
    st->fonts[kButton] = make_ui_font(15, FW_SEMIBOLD, s);
    st->fonts[kEntry] = make_ui_font(15, FW_NORMAL, s);
    st->fonts[kSpare] = make_ui_font(14.5f, FW_NORMAL, s);
    st->window = window;
    {
        std::lock_guard lock(state_lock);
        g_state = st;
    }
    HWND pw = create_password_edit(window, 24, 174, 392, 40, ID_PASSWORD, s, st->fonts[kEntry],
                                   st->has_password ? "•••••••• (ο τωρινός)" : "Τουλάχιστον 8 χαρακτήρες");
    HWND rep = create_password_edit(window, 24, 248, 392, 40, ID_REPETITION, s, st->fonts[kEntry], "Γράψτε τον ξανά");
    {
        std::lock_guard lock(state_lock);
        st->password_edit = pw;
        st->repetition_edit = rep;
    }
    constexpr DWORD kButtonStyle = WS_TABSTOP | BS_OWNERDRAW;
    create_child_control(window, L"BUTTON", kButtonStyle, 24, 304, 392, 52, ID_NO_PROMPT, s);
    create_child_control(window, L"BUTTON", kButtonStyle, 24, 448, 392, 52, ID_STRICT, s);
    if (st->has_password) create_child_control(window, L"BUTTON", kButtonStyle, 24, 526, 112, 38, ID_REMOVE, s);
    create_child_control(window, L"BUTTON", kButtonStyle, 194, 526, 100, 38, ID_CANCEL, s);
    create_child_control(window, L"BUTTON", kButtonStyle, 304, 526, 112, 38, ID_SAVE, s);

    if (main) EnableWindow(main, FALSE);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    if (pw) SetFocus(pw);

    // Runs while the window exists. A WM_QUIT met here belongs to the whole
    // program (uninstall, update, restart): the window closes as cancelled
    // and the quit is posted again for the main loop.
    std::optional<int> quit;
    MSG msg;
    while (IsWindow(window)) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            if (got == 0) quit = static_cast<int>(msg.wParam);
            close_access_dialog(AccessResult::cancel());
            break;
        }
        if (IsDialogMessageW(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (IsWindow(window)) DestroyWindow(window);
    if (main) {
        EnableWindow(main, TRUE);
        SetForegroundWindow(main);
    }
    AccessResult result;
    {
        std::lock_guard lock(state_lock);
        result = st->result;
        g_state.reset();
    }
    for (HFONT f : st->fonts)
        if (f) DeleteObject(f);
    if (quit) {
        PostQuitMessage(*quit);
        return;
    }
    const AccessCurrent now{password, a->strict_mode, a->service_mode};
    const AccessApplied applied = apply_access_result(result, now, real_effects(*a));
    if (applied.password_stored && !service_installed()) offer_full_access();
}

}  // namespace vantrel
