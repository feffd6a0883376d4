// The call window: a small always-on-top window with its own message loop
// on the thread that shows it. Each window keeps its own state, reached
// through its GWLP_USERDATA, so two calls never share one window's record.
#include <windows.h>

#include <cmath>
#include <string>

#include "comms/callwin.h"
#include "drawing/gfx.h"
#include "drawing/icons.h"
#include "drawing/wide.h"
#include "drawing/window_helpers.h"

namespace vantrel {

namespace {

// The window procedure compares WM_TIMER's wp with kTimerId, and WM_DESTROY kills the same id, so
// both uses must stay in step with SetTimer.
constexpr wchar_t kClassName[] = L"VantrelCall";
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMs = 250;

// Text colours are 0xRRGGBB with no alpha byte, while the shape and icon calls take 0xAARRGGBB;
// draw_button ORs in 0xFF000000 where one value serves both.
constexpr std::uint32_t kDark = 0x0F1E33;
constexpr std::uint32_t kGrey = 0x5B6B80;
constexpr std::uint32_t kWarning = 0xC2410C;
constexpr unsigned kLine = DT_SINGLELINE | DT_VCENTER;
constexpr unsigned kCut = 0x8000;  // DT_END_ELLIPSIS

// FontCount must stay last because it sizes CallWindow::fonts. A font added before it also needs a
// make_font call in show_call_window, or its slot stays null.
enum Font { Small, Line, Name, Button, Duration, FontCount };

// Lives on the stack of show_call_window while the window holds a raw pointer to it, so it must
// outlive the window. That holds because the message loop there ends only after WM_DESTROY has
// posted the quit message, or when GetMessageW fails.
struct CallWindow {
    CallWindowLogic logic;
    CallerName caller;
    std::shared_ptr<CallState> call;
    std::uint32_t call_id = 0;
    float g = 1.0f;
    HFONT fonts[FontCount] = {};
    HWND window = nullptr;

    explicit CallWindow(CallWindowMode mode) : logic(mode) {}
    // Runs when show_call_window returns, including the early return when no window could be made.
    // Slots left null by a failed CreateFontW are skipped.
    ~CallWindow() {
        for (HFONT f : fonts)
            if (f) DeleteObject(f);
    }
    // Turns layout units, which are pixels at 96 dpi, into device pixels: at 120 dpi g is 1.25 and
    // px(420) gives 525.
    int px(float logical) const { return static_cast<int>(std::lround(logical * g)); }
};

// Null until WM_NCCREATE has stored the pointer; Windows sends a top-level window a few messages
// before that one.
CallWindow* window_of(HWND hwnd) { return reinterpret_cast<CallWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

HFONT make_font(float size, int weight, float g) {
    // A negative height asks GDI for that character height instead of a cell height with leading:
    // size 14.5 at g 1.5 is 21.75, passed as -22.
    return CreateFontW(-static_cast<int>(std::lround(size * g)), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

// The result is not returned from here: show_call_window reads it from logic.result() once the
// loop has ended. The window is destroyed only when logic.finish returns true.
void finish(CallWindow& w, CallWindowResult result) {
    if (w.logic.finish(result)) DestroyWindow(w.window);
}

// Paints off-screen and copies the result in one go, so nothing flickers.
class BufferedPaint {
public:
    BufferedPaint(HDC target, int width, int height) : target_(target), width_(width), height_(height) {
        dc_ = CreateCompatibleDC(target);
        bitmap_ = CreateCompatibleBitmap(target, width, height);
        if (dc_ && bitmap_) old_ = SelectObject(dc_, bitmap_);
        RECT r{0, 0, width, height};
        // WM_ERASEBKGND paints nothing, so this white fill is the only clearing the background
        // gets.
        if (dc_) FillRect(dc_, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    // Copies the picture to the target first, then puts the old bitmap back, since GDI will not
    // delete a bitmap that is still selected into a DC. If either object is missing, nothing is
    // copied and only the one that exists is freed.
    ~BufferedPaint() {
        if (dc_ && bitmap_) {
            BitBlt(target_, 0, 0, width_, height_, dc_, 0, 0, SRCCOPY);
            SelectObject(dc_, old_);
        }
        if (bitmap_) DeleteObject(bitmap_);
        if (dc_) DeleteDC(dc_);
    }
    // A copy would blit twice and free the same GDI objects twice.
    BufferedPaint(const BufferedPaint&) = delete;
    BufferedPaint& operator=(const BufferedPaint&) = delete;
    HDC dc() const { return dc_; }

private:
    HDC target_;
    int width_;
    int height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

// Positions and sizes are layout units; w.g is passed along so the text lines up with shapes drawn
// on the canvas at the same scale.
void text(CallWindow& w, HDC dc, const std::string& s, Font f, std::uint32_t rgb, float x, float y, float width,
          float height, unsigned flags = kLine) {
    draw_text_scaled(w.g, dc, s, w.fonts[f], rgb, x, y, width, height, flags);
}

void paint_incoming(CallWindow& w, HDC dc, const Canvas& c) {
    fill_rounded_rect(c, 0, 0, 420, 300, 0, 0xFFFFFFFF);
    fill_rounded_rect_gradient(c, 0, 0, 420, 58, 0, 0xFFFFFFFF, 0xFFE2EBFA, true);
    draw_line(c, 0, 58.5f, 420, 58.5f, 0xFFE0E6EF, 1);
    draw_logo(c, 20, 16, 26);
    text(w, dc, "Εισερχόμενη κλήση", Small, kGrey, 240, 16, 160, 26, kLine | DT_RIGHT);
    // Bit 1 of the tick count makes the disc pulse: ticks 0, 1, 2, 3 give 0, 0, 3, 3, so the
    // radius holds at 30 for two ticks and at 33 for the next two.
    const float grow = (w.logic.tick() & 2) ? 3.0f : 0.0f;
    fill_circle(c, 54, 110, 30 + grow, 0xFFE3F6EF);
    draw_icon(c, IconKind::Phone, 40, 96, 28, 0xFF0B8466, 0xFF0B8466);
    text(w, dc, "Σας καλεί από τη σύνδεση Vantrel", Small, kGrey, 98, 78, 300, 20);
    text(w, dc, w.caller.name, Name, kDark, 98, 98, 300, 32, kLine | kCut);
    text(w, dc, caller_origin_line(w.caller.address), Small, kGrey, 98, 128, 300, 20, kLine | kCut);
    fill_rounded_rect(c, 24, 158, 372, 58, 12, 0xFFF5F8FE);
    draw_icon(c, IconKind::Microphone, 34, 175, 22, 0xFF1556CF, 0xFF1556CF);
    text(w, dc, "Με «Απάντηση» ανοίγει το μικρόφωνό σας", Line, kDark, 64, 162, 330, 24);
    text(w, dc, "Μέχρι τότε δεν μπορεί να χειριστεί τον υπολογιστή", Small, kGrey, 64, 186, 330, 24, kLine | kCut);
}

void paint_calling(CallWindow& w, HDC dc, const Canvas& c) {
    const float grow = (w.logic.tick() & 2) ? 2.0f : 0.0f;
    fill_circle(c, 40, 38, 20 + grow, 0xFFE3F6EF);
    draw_icon(c, IconKind::Phone, 30, 28, 20, 0xFF0B8466, 0xFF0B8466);
    text(w, dc, w.logic.calling_line(w.caller.name), Line, kDark, 72, 16, 270, 26, kLine | kCut);
    text(w, dc, "Η κλήση ανοίγει όταν απαντήσουν", Small, kGrey, 72, 44, 270, 22, kLine | kCut);
}

void paint_in_call(CallWindow& w, HDC dc, const Canvas& c) {
    // Read once per frame so the dot and the line of text below always agree, even if the flag
    // changes during painting.
    const bool muted = w.call->muted.load();
    fill_circle(c, 28, 29, 5, muted ? 0xFFF59E0B : 0xFF22C55E);
    text(w, dc, "Σε κλήση με " + w.caller.name, Line, kDark, 42, 16, 300, 26, kLine | kCut);
    // With no duration to report, the space is left blank and the rest of the window is still
    // drawn.
    if (auto d = call_duration(*w.call)) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*d).count();
        text(w, dc, format_call_duration(static_cast<std::uint64_t>(seconds)), Duration, kDark, 20, 44, 140, 40);
    }
    if (muted)
        text(w, dc, "Το μικρόφωνό σας είναι σε σίγαση", Small, kWarning, 130, 50, 214, 30, kLine | kCut);
    else
        text(w, dc, "Το μικρόφωνό σας είναι ανοιχτό", Small, kGrey, 130, 50, 214, 30, kLine | kCut);
}

// The nesting fixes the order: the canvas is destroyed first, then BufferedPaint copies the
// picture to the target, and only then does EndPaint release that DC. BeginPaint also marks the
// window as painted; without it Windows would keep sending WM_PAINT.
void paint(CallWindow& w) {
    PAINTSTRUCT ps;
    HDC target = BeginPaint(w.window, &ps);
    RECT r{};
    GetClientRect(w.window, &r);
    {
        BufferedPaint buffer(target, r.right, r.bottom);
        if (buffer.dc()) {
            PaintCanvas canvas(load_gdiplus(), buffer.dc(), w.g);
            switch (w.logic.mode()) {
                case CallWindowMode::Incoming: paint_incoming(w, buffer.dc(), canvas.canvas()); break;
                case CallWindowMode::Calling: paint_calling(w, buffer.dc(), canvas.canvas()); break;
                case CallWindowMode::InCall: paint_in_call(w, buffer.dc(), canvas.canvas()); break;
            }
        }
    }
    EndPaint(w.window, &ps);
}

enum class Look { Plain, Green, Red };

Look look_of(int id) {
    if (id == CALL_CMD_ANSWER) return Look::Green;
    if (id == CALL_CMD_HANG_UP) return Look::Red;
    return Look::Plain;
}

// The buttons are created with empty captions and ask for their text at each drawing, so a changed
// label needs only an invalidated button. The hang-up command reads as a cancel while the call is
// still being placed.
std::string button_text(const CallWindow& w, int id) {
    switch (id) {
        case CALL_CMD_DECLINE: return w.logic.decline_label();
        case CALL_CMD_ANSWER: return "Απάντηση";
        case CALL_CMD_MUTE: return w.call->muted.load() ? "Κατάργηση σίγασης" : "Σίγαση";
        case CALL_CMD_HANG_UP: return w.logic.mode() == CallWindowMode::Calling ? "Ακύρωση κλήσης" : "Τερματισμός";
    }
    return "";
}

// Answers WM_DRAWITEM for the owner-drawn buttons, building the picture in memory and copying it
// over in one step. If the memory DC or bitmap cannot be made, whichever exists is freed and the
// button is left undrawn.
void draw_button(CallWindow& w, const DRAWITEMSTRUCT& item) {
    const int id = static_cast<int>(item.CtlID);
    const int width = item.rcItem.right - item.rcItem.left;
    const int height = item.rcItem.bottom - item.rcItem.top;
    // The canvas scales by g itself, so the pixel size is divided back to layout units: a 172 unit
    // button is 215 pixels at g 1.25, and 215 / 1.25 is 172 again.
    const float lw = static_cast<float>(width) / w.g;
    const float lh = static_cast<float>(height) / w.g;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    // Windows sets ODS_NOFOCUSRECT while keyboard cues are hidden, so the ring is drawn only when
    // cues are wanted.
    const bool focus = (item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0;
    const Look look = look_of(id);
    HDC mem = CreateCompatibleDC(item.hDC);
    HBITMAP bitmap = CreateCompatibleBitmap(item.hDC, width, height);
    if (!mem || !bitmap) {
        if (bitmap) DeleteObject(bitmap);
        if (mem) DeleteDC(mem);
        return;
    }
    HGDIOBJ old = SelectObject(mem, bitmap);
    RECT all{0, 0, width, height};
    FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    std::uint32_t text_rgb = kDark;
    {
        PaintCanvas pc(load_gdiplus(), mem, w.g);
        const Canvas& c = pc.canvas();
        if (look == Look::Plain) {
            if (pressed) fill_rounded_rect(c, 0, 0, lw, lh, 10, 0xFFEEF2F7);
            stroke_rounded_rect(c, 0.5f, 0.5f, lw - 1, lh - 1, 10, 0xFFC5CFDB, 1);
            if (focus) stroke_rounded_rect(c, 2, 2, lw - 4, lh - 4, 8, 0xFF2F6FE0, 1.5f);
        } else {
            const std::uint32_t top = look == Look::Green ? 0xFF13B087 : 0xFFD93636;
            const std::uint32_t bottom = look == Look::Green ? 0xFF0B8466 : 0xFFB42318;
            if (pressed) {
                fill_rounded_rect(c, 0, 0, lw, lh, 10, bottom);
            } else {
                // A faint shadow: the bottom colour with its alpha replaced by 0x30, so green
                // 0xFF0B8466 becomes 0x300B8466. It sits one unit lower than the face, whose
                // height is 1.5 less than the button's, so it shows along the lower edge. A
                // pressed button has none and looks flat.
                fill_rounded_rect(c, 0, 1, lw, lh - 1, 10, (bottom & 0x00FFFFFF) | 0x30000000);
                fill_rounded_rect_gradient(c, 0, 0, lw, lh - 1.5f, 10, top, bottom, false);
            }
            if (focus) stroke_rounded_rect(c, 2, 2, lw - 4, lh - 4, 8, 0xC0FFFFFF, 1.5f);
            text_rgb = 0xFFFFFF;
        }
        // Adds full opacity to the text colour so the icon matches the label: white 0xFFFFFF
        // becomes 0xFFFFFFFF.
        const std::uint32_t icon_argb = 0xFF000000 | text_rgb;
        if (id == CALL_CMD_ANSWER || id == CALL_CMD_HANG_UP)
            draw_icon(c, IconKind::Phone, 14, (lh - 18) / 2, 18, icon_argb, icon_argb);
        if (id == CALL_CMD_MUTE)
            draw_icon(c, w.call->muted.load() ? IconKind::MicrophoneOff : IconKind::Microphone, 14, (lh - 18) / 2, 18,
                      icon_argb, icon_argb);
    }
    // Buttons with an icon, which covers 14 to 32, centre their label in the space right of 22; on
    // the 188 wide answer button that puts the middle at 105 instead of 94. Decline has no icon
    // and uses the full width.
    const float text_x = id == CALL_CMD_DECLINE ? 0.0f : 22.0f;
    draw_text_scaled(w.g, mem, button_text(w, id), w.fonts[Button], text_rgb, text_x, 0, lw - text_x, lh,
                     kLine | DT_CENTER);
    // The bitmap must be copied out, then deselected, before it and its DC are deleted.
    BitBlt(item.hDC, item.rcItem.left, item.rcItem.top, width, height, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bitmap);
    DeleteDC(mem);
}

// WS_CLIPCHILDREN keeps the parent's repaint away from its buttons, so Decline, whose label comes
// from the logic and may change, is invalidated by itself. The other modes have no such button and
// GetDlgItem returns null.
void repaint_all(CallWindow& w) {
    InvalidateRect(w.window, nullptr, FALSE);
    if (HWND b = GetDlgItem(w.window, CALL_CMD_DECLINE)) InvalidateRect(b, nullptr, FALSE);
}

// Carries out what the logic decides for this tick. The logic is told whether the shared call
// still matches this window's id and the phase its mode implies: InCall for a call under way,
// Ringing for both incoming and outgoing calls.
void on_timer(CallWindow& w) {
    const CallPhase wanted = w.logic.mode() == CallWindowMode::InCall ? CallPhase::InCall : CallPhase::Ringing;
    const auto actions = w.logic.on_timer(call_is_current(*w.call, w.call_id, wanted));
    // Returns at once, as the steps below would use a window handle that no longer exists.
    if (actions.destroy) {
        DestroyWindow(w.window);
        return;
    }
    if (actions.beep_and_flash) {
        MessageBeep(MB_ICONINFORMATION);
        FlashWindow(w.window, TRUE);
    }
    if (actions.repaint_all) repaint_all(w);
    if (actions.repaint_disc_only) {
        // Covers the pulsing disc of paint_incoming, which at its largest spans 21 to 87 across
        // and 77 to 143 down. The whole frame is still drawn into the buffer, but only this area
        // reaches the screen.
        RECT disc{w.px(16), w.px(72), w.px(16 + 92), w.px(72 + 148)};
        InvalidateRect(w.window, &disc, FALSE);
    }
    // Comes last because it can destroy the window.
    if (actions.finish) finish(w, CallWindowResult::Declined);
}

LRESULT CALLBACK call_wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        // Takes the CallWindow passed as the last argument of CreateWindowExW. The message then
        // goes on to DefWindowProcW, whose TRUE lets creation continue.
        auto* w = static_cast<CallWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
        w->window = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    }
    CallWindow* w = window_of(hwnd);
    if (!w) return DefWindowProcW(hwnd, msg, wp, lp);
    switch (msg) {
        case WM_TIMER:
            if (wp == kTimerId) on_timer(*w);
            return 0;
        case WM_COMMAND: {
            const auto action = w->logic.on_command(LOWORD(wp));
            if (action.toggle_mute) {
                w->call->muted.store(!w->call->muted.load());
                // Two repaints are needed: the window for its dot and status line, and the mute
                // button for its label and icon, which the parent's repaint does not reach.
                InvalidateRect(hwnd, nullptr, FALSE);
                if (HWND b = GetDlgItem(hwnd, CALL_CMD_MUTE)) InvalidateRect(b, nullptr, FALSE);
            }
            if (action.finish) finish(*w, action.result);
            return 0;
        }
        case WM_CLOSE:
            finish(*w, w->logic.on_close());
            return 0;
        case WM_DESTROY:
            // DestroyWindow leads here, and the quit message is what lets the loop in
            // show_call_window end. Without it the calling thread would stay blocked there.
            KillTimer(hwnd, kTimerId);
            PostQuitMessage(0);
            return 0;
        case WM_ERASEBKGND:
            // Claims the background is erased, as paint covers the whole client area; erasing here
            // as well would flicker.
            return 1;
        case WM_PAINT:
            paint(*w);
            return 0;
        case WM_DRAWITEM:
            draw_button(*w, *reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
            return TRUE;
        case WM_SETCURSOR:
            // A button passes WM_SETCURSOR to its parent with its own handle in wp, so any handle
            // but ours means the pointer is over a button. TRUE stops the button from setting its
            // usual cursor.
            if (reinterpret_cast<HWND>(wp) != hwnd) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

bool register_class() { return register_window_class(kClassName, call_wnd_proc); }

// Position and size in layout units, scaled by px when the button is created.
struct ButtonSpec {
    int id;
    float x, y, w, h;
};

}  // namespace

// Blocks the calling thread until the window is gone, running its message loop meanwhile. Returns
// Declined at once when there is no call, or when the class or window cannot be made, so a failure
// never counts as an answer.
CallWindowResult show_call_window(CallWindowMode mode, const std::string& caller_label,
                                  const std::shared_ptr<CallState>& call, std::uint32_t call_id) {
    if (!call || !register_class()) return CallWindowResult::Declined;
    CallWindow w(mode);
    w.caller = split_caller_label(caller_label);
    w.call = call;
    w.call_id = call_id;
    {
        HDC screen = GetDC(nullptr);
        // 96 dpi is scale 1, so 144 dpi gives 1.5. It has to be known before the fonts and the
        // window size are worked out.
        w.g = static_cast<float>(GetDeviceCaps(screen, LOGPIXELSX)) / 96.0f;
        ReleaseDC(nullptr, screen);
    }
    w.fonts[Small] = make_font(13, FW_NORMAL, w.g);
    w.fonts[Line] = make_font(14.5f, FW_SEMIBOLD, w.g);
    w.fonts[Name] = make_font(24, FW_BOLD, w.g);
    w.fonts[Button] = make_font(15, FW_SEMIBOLD, w.g);
    w.fonts[Duration] = make_font(30, FW_SEMIBOLD, w.g);

    const bool incoming = mode == CallWindowMode::Incoming;
    // This is the client size the paint functions draw for. AdjustWindowRect then widens it by
    // caption and borders, moving left and top below zero, which is why the outer size is taken as
    // a difference.
    RECT r{0, 0, w.px(incoming ? 420 : 360), w.px(incoming ? 300 : 156)};
    const DWORD style = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    AdjustWindowRect(&r, style, FALSE);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    const int screen_w = GetSystemMetrics(SM_CXSCREEN);
    const int screen_h = GetSystemMetrics(SM_CYSCREEN);
    // An incoming call is centred on the primary screen; the other modes sit near the bottom right
    // corner. With an outer width of 376 on a 1920 wide screen at scale 1, x is 1920 - 376 - 24 =
    // 1520.
    const int x = incoming ? (screen_w - width) / 2 : screen_w - width - w.px(24);
    const int y = incoming ? (screen_h - height) / 2 : screen_h - height - w.px(72);
    const std::wstring title = to_wide(incoming ? "Vantrel — εισερχόμενη κλήση" : "Vantrel — κλήση");
    // Created without WS_VISIBLE, so the window appears only after its buttons exist.
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, kClassName, title.c_str(), style, x, y, width, height, nullptr, nullptr,
                                GetModuleHandleW(nullptr), &w);
    if (!hwnd) return CallWindowResult::Declined;
    set_caption_color(hwnd);

    // Room for the two buttons a mode has at most. The order here is the creation order, and so
    // the Tab order.
    ButtonSpec specs[2];
    int count = 0;
    switch (mode) {
        case CallWindowMode::Incoming:
            specs[count++] = {CALL_CMD_DECLINE, 24, 230, 172, 46};
            specs[count++] = {CALL_CMD_ANSWER, 208, 230, 188, 46};
            break;
        case CallWindowMode::InCall:
            specs[count++] = {CALL_CMD_MUTE, 20, 94, 152, 42};
            specs[count++] = {CALL_CMD_HANG_UP, 184, 94, 156, 42};
            break;
        case CallWindowMode::Calling:
            specs[count++] = {CALL_CMD_HANG_UP, 20, 94, 320, 42};
            break;
    }
    for (int i = 0; i < count; ++i) {
        const ButtonSpec& b = specs[i];
        // For a child window the menu argument carries its id, which comes back as the low word of
        // WM_COMMAND's wp and as CtlID in WM_DRAWITEM.
        CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, w.px(b.x), w.px(b.y),
                        w.px(b.w), w.px(b.h), hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)),
                        GetModuleHandleW(nullptr), nullptr);
    }
    ShowWindow(hwnd, SW_SHOW);
    // Only an incoming call takes the foreground and sounds. Focus goes to Decline, so a stray
    // press of Space cannot answer the call and open the microphone.
    if (incoming) {
        SetForegroundWindow(hwnd);
        FlashWindow(hwnd, TRUE);
        MessageBeep(MB_ICONINFORMATION);
        if (HWND decline = GetDlgItem(hwnd, CALL_CMD_DECLINE)) SetFocus(decline);
    }
    SetTimer(hwnd, kTimerId, kTimerMs, nullptr);
    MSG msg;
    // Ends on 0, the quit message, and on -1, an error. The null window filter also serves any
    // other windows of this thread.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // IsDialogMessageW provides Tab and arrow keys between the buttons. The IsWindow check
        // covers messages still queued after the window has been destroyed.
        if (IsWindow(hwnd) && IsDialogMessageW(hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return w.logic.result();
}

// Has no owner window and blocks the calling thread until the user dismisses it.
void call_info_box(const std::string& text) {
    MessageBoxW(nullptr, to_wide(text).c_str(), to_wide("Vantrel — κλήση").c_str(), MB_ICONINFORMATION);
}

void call_error_box(const std::string& text) {
    MessageBoxW(nullptr, to_wide(text).c_str(), to_wide("Vantrel — κλήση").c_str(), MB_ICONERROR);
}

}  // namespace vantrel
