/*
 * Creates the viewer's window, paints the host's picture and the toolbar in it, and turns its
 * messages into calls on the shared state. create_viewer_window hands the context to
 * CreateWindowExW; viewer_wnd_proc stores it in the window at WM_NCCREATE and reads it back for
 * the messages that follow. Other threads come in through WindowEvents, which posts a message or
 * invalidates the window, so the painting itself runs on the window's own thread. A paint copies
 * the interface values under ui_lock, then reads the frame under frame_lock.
 */
#include "viewer/window_win.h"

#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "comms/chatwin.h"
#include "ground/console.h"
#include "viewer/calls.h"
#include "viewer/files.h"
#include "drawing/gfx.h"
#include "drawing/wide.h"
#include "drawing/window_helpers.h"
#include "viewer/toolbar_win.h"
#include "viewer/window.h"

namespace vantrel {

// ---- Events from the viewer's threads

void WindowEvents::post(ViewerPost what) {
    // The handle is loaded once, so the null test and the post see the same value even if
    // set_window runs in between.
    HWND w = window();
    if (w == nullptr) return;
    // viewer_wnd_proc has no case for WM_CLOSE: DefWindowProcW destroys the window, and WM_DESTROY
    // then posts the quit message.
    if (what == ViewerPost::Close)
        PostMessageW(w, WM_CLOSE, 0, 0);
    else
        PostMessageW(w, WM_APP + static_cast<UINT>(what), 0, 0);
}

void WindowEvents::repaint() {
    // The test matters: InvalidateRect with a null window would redraw every window on the
    // desktop.
    if (HWND w = window()) InvalidateRect(w, nullptr, FALSE);
}

void WindowEvents::chat_notice(std::uint8_t kind, const std::string& text) { post_chat_notice(kind, text); }

ViewerWindowContext::~ViewerWindowContext() {
    // The fonts stay null until create_viewer_window sets them, so a context that never got that
    // far is destroyed without a call.
    if (font_semibold) DeleteObject(font_semibold);
    if (font_normal) DeleteObject(font_normal);
}

namespace {

// One owned GDI object or DC of a paint.
struct GdiObject {
    HGDIOBJ handle = nullptr;
    explicit GdiObject(HGDIOBJ h) : handle(h) {}
    ~GdiObject() {
        if (handle) DeleteObject(handle);
    }
    // A copy would delete the same handle a second time.
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
};
// A DC from CreateCompatibleDC is released with DeleteDC, so it has its own holder beside
// GdiObject.
struct MemoryDc {
    HDC dc = nullptr;
    explicit MemoryDc(HDC like) : dc(CreateCompatibleDC(like)) {}
    ~MemoryDc() {
        if (dc) DeleteDC(dc);
    }
    MemoryDc(const MemoryDc&) = delete;
    MemoryDc& operator=(const MemoryDc&) = delete;
};

// The clipboard while it is open; closed on every path.
struct OpenedClipboard {
    bool open = false;
    explicit OpenedClipboard(HWND owner) {
        // Another program may hold it for a moment.
        for (int i = 0; i < 5 && !open; ++i) {
            // Each failed try sleeps 10 ms, so a clipboard that stays busy holds up the calling
            // thread for about 50 ms before `open` is left false.
            open = OpenClipboard(owner) != FALSE;
            if (!open) Sleep(10);
        }
    }
    ~OpenedClipboard() {
        if (open) CloseClipboard();
    }
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;
};

ViewerWindowContext* context_of(HWND window) {
    // Null until WM_NCCREATE has stored the pointer.
    return reinterpret_cast<ViewerWindowContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

ClientSize client_size(HWND window) {
    // Zeroed first, so a failed GetClientRect gives a 0 by 0 size.
    RECT r{};
    GetClientRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

void fill(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
    // Callers pass bars that may be empty or inverted, for example when the picture reaches the
    // window's edge; those draw nothing. Right and bottom are exclusive.
    if (right <= left || bottom <= top) return;
    RECT r{left, top, right, bottom};
    GdiObject brush(CreateSolidBrush(colour));
    FillRect(dc, &r, static_cast<HBRUSH>(brush.handle));
}

// The toolbar strip, painted off-screen and copied in one BitBlt so it does
// not flicker.
void paint_strip(HDC dc, ViewerWindowContext& ctx, int width, int strip) {
    if (width <= 0 || strip <= 0) return;
    MemoryDc mem(dc);
    // Declared after `mem`, so it is destroyed first; it must therefore be out of the DC by the
    // end of the function, as GDI does not delete a bitmap that is still selected.
    GdiObject bitmap(CreateCompatibleBitmap(dc, width, strip));
    if (!mem.dc || !bitmap.handle) return;
    HGDIOBJ old_bitmap = SelectObject(mem.dc, bitmap.handle);
    paint_toolbar(mem.dc, ctx, width, strip);
    BitBlt(dc, 0, 0, width, strip, mem.dc, 0, 0, SRCCOPY);
    // Putting the old bitmap back frees ours for deletion.
    SelectObject(mem.dc, old_bitmap);
}

void paint(HWND window, ViewerWindowContext& ctx) {
    ViewerShared& shared = *ctx.shared;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    const ClientSize client = client_size(window);
    float scale = 1.0f;
    bool toolbar = true;
    {
        // The values are copied so that ui_lock is free again before frame_lock is taken and
        // before any drawing.
        std::lock_guard lock(shared.ui_lock);
        scale = shared.ui.scale;
        toolbar = !shared.ui.full_screen || shared.ui.toolbar_revealed;
    }
    const PictureRect r = picture_rect(shared, client);
    const int strip = toolbar_strip_height(scale);
    // Keeps the bars and the picture off the strip, which would otherwise show them for a moment
    // before the toolbar is copied over.
    if (toolbar) ExcludeClipRect(dc, 0, 0, client.width, strip);
    {
        // Held through StretchDIBits, which reads the pixels straight from the shared frame; a
        // thread that replaces the frame under this lock waits until the drawing is done.
        std::lock_guard lock(shared.frame_lock);
        const ViewerFrame& f = shared.frame;
        const COLORREF black = RGB(0, 0, 0);
        const int right = r.x + r.width;
        const int bottom = r.y + r.height;
        // Four black bars surround the picture. In a 1000 by 700 client with a 1000 by 600 picture
        // at y 50, the top bar covers rows 0 to 50 and the bottom one 650 to 700, while the side
        // bars have no width and are skipped by fill.
        fill(dc, 0, 0, client.width, r.y, black);
        fill(dc, 0, bottom, client.width, client.height, black);
        // The side bars are cut to the client's height, so with a picture that starts at y -20
        // they begin at 0.
        fill(dc, 0, std::max(r.y, 0), r.x, std::min(bottom, client.height), black);
        fill(dc, right, std::max(r.y, 0), client.width, std::min(bottom, client.height), black);
        if (f.width != 0 && f.height != 0) {
            BITMAPINFO bmi{};
            bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
            bmi.bmiHeader.biWidth = static_cast<LONG>(f.width);
            bmi.bmiHeader.biHeight = -static_cast<LONG>(f.height);  // top-down rows
            bmi.bmiHeader.biPlanes = 1;
            bmi.bmiHeader.biBitCount = 32;
            bmi.bmiHeader.biCompression = BI_RGB;
            SetStretchBltMode(dc, HALFTONE);
            // HALFTONE requires the brush origin to be set again after the mode is chosen, or the
            // brush pattern may be misaligned.
            SetBrushOrgEx(dc, 0, 0, nullptr);
            StretchDIBits(dc, r.x, r.y, r.width, r.height, 0, 0, static_cast<int>(f.width),
                          static_cast<int>(f.height), f.pixels.data(), &bmi, DIB_RGB_COLORS, SRCCOPY);
        } else {
            const int top = toolbar ? strip : 0;
            fill(dc, 0, top, client.width, client.height, RGB(14, 42, 71));
            const NoPictureText text = no_picture_text(shared.screen_asked.load());
            // Text is laid out in unscaled units and draw_text_scaled gets the scale: a client
            // 1200 pixels wide at scale 1.5 gives w = 800, and a title 752 wide with a margin of
            // 24 on each side.
            const float w = static_cast<float>(client.width) / scale;
            const float top_l = static_cast<float>(top) / scale;
            const float h_l = static_cast<float>(client.height - top) / scale;
            // Places the title 60 units above the middle but at least 10 below the top edge. With
            // no toolbar, a height of 720 gives y = 300 and the detail text starts at 336; a
            // height of 100 would give -10 and is raised to 10.
            const float y = top_l + std::max(h_l / 2.0f - 60.0f, 10.0f);
            draw_text_scaled(scale, dc, text.title, ctx.font_semibold, 0xFFFFFF, 24.0f, y, w - 48.0f, 30.0f,
                             DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            draw_text_scaled(scale, dc, text.detail, ctx.font_normal, 0xC9D5E3, 40.0f, y + 36.0f, w - 80.0f, 60.0f,
                             DT_CENTER | DT_WORDBREAK);
        }
    }
    if (toolbar) {
        // Lifts the exclusion made above, without which the copied strip would be clipped away.
        SelectClipRgn(dc, nullptr);
        paint_strip(dc, ctx, client.width, strip);
    }
    EndPaint(window, &ps);
}

void invalidate_strip(HWND window, float scale) {
    const ClientSize c = client_size(window);
    RECT r{0, 0, c.width, toolbar_strip_height(scale)};
    InvalidateRect(window, &r, FALSE);
}

void after_move(HWND window, ViewerShared& shared, const PointerMoveResult& r) {
    // A full repaint includes the strip, so the two requests are never both made.
    if (r.repaint_all)
        InvalidateRect(window, nullptr, FALSE);
    else if (r.repaint_toolbar)
        repaint_banner(window, shared);
}

LRESULT on_button(HWND window, ViewerShared& shared, std::uint8_t button, bool down, LPARAM lparam) {
    // GET_X_LPARAM and GET_Y_LPARAM keep the sign: while the mouse is captured, the pointer may be
    // left of or above the client area and its coordinates negative.
    const ButtonResult r =
        mouse_button(shared, client_size(window), button, down, GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
    // With the capture, the button-up still arrives here when the pointer has left the window.
    if (r.capture) SetCapture(window);
    if (r.release) ReleaseCapture();
    if (r.toolbar_click) toolbar_click(window, shared, *r.toolbar_click);
    return 0;
}

}  // namespace

void repaint_banner(HWND window, ViewerShared& shared) {
    float scale = 1.0f;
    {
        std::lock_guard lock(shared.ui_lock);
        scale = shared.ui.scale;
    }
    invalidate_strip(window, scale);
}

std::optional<std::string> read_clipboard_text(HWND owner) {
    // Asked before opening, so a clipboard without text costs no retries and is not held.
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
    OpenedClipboard clip(owner);
    if (!clip.open) return std::nullopt;
    // The handle stays the clipboard's property: it is unlocked but not freed, and its text is
    // copied into `out` while the clipboard is still open.
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) return std::nullopt;
    const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
    if (text == nullptr) return std::nullopt;
    // The block may lack its terminating NUL: never read past its size.
    const std::size_t cap = GlobalSize(data) / sizeof(wchar_t);
    std::string out = from_wide(std::wstring_view(text, wcsnlen(text, cap)));
    GlobalUnlock(data);
    return out;
}

Status write_clipboard_text(HWND owner, const std::string& text) {
    // Converted before the clipboard is opened, which keeps the time other programs are locked out
    // short.
    const std::wstring wide = to_wide(text);
    OpenedClipboard clip(owner);
    if (!clip.open) return fail(ErrorKind::Other, "το πρόχειρο δεν άνοιξε");
    // Emptying also makes `owner` the clipboard's owner, which SetClipboardData needs.
    if (!EmptyClipboard()) return fail(ErrorKind::Other, "το πρόχειρο δεν άδειασε");
    // Counts the terminating NUL, which the format requires: three UTF-16 units of text take (3 +
    // 1) * 2 = 8 bytes.
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    // SetClipboardData expects a movable block. Until it accepts the block, each failure path here
    // has to free it.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (block == nullptr) return fail(ErrorKind::Other, "δεν υπάρχει μνήμη για το πρόχειρο");
    void* p = GlobalLock(block);
    if (p == nullptr) {
        GlobalFree(block);
        return fail(ErrorKind::Other, "δεν υπάρχει μνήμη για το πρόχειρο");
    }
    std::memcpy(p, wide.c_str(), bytes);
    GlobalUnlock(block);
    // On success the clipboard owns the block.
    if (SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
        GlobalFree(block);
        return fail(ErrorKind::Other, "το πρόχειρο δεν δέχτηκε το κείμενο");
    }
    return {};
}

LRESULT CALLBACK viewer_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        return DefWindowProcW(window, message, wparam, lparam);
    }
    ViewerWindowContext* ctx = context_of(window);
    // Some messages arrive before WM_NCCREATE, such as WM_GETMINMAXINFO; with no context yet they
    // get the default handling.
    if (ctx == nullptr || ctx->shared == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    ViewerShared& shared = *ctx->shared;

    switch (message) {
        case WM_PAINT: paint(window, *ctx); return 0;
        case WM_ERASEBKGND: return 1;  // painting covers everything
        case WM_SIZE: InvalidateRect(window, nullptr, FALSE); return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;

        // Every key goes to the host, system keys too (Alt+F4 does not close
        // the viewer).
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            send_key_event(shared, static_cast<std::uint16_t>(wparam), static_cast<std::int64_t>(lparam), false);
            return 0;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            send_key_event(shared, static_cast<std::uint16_t>(wparam), static_cast<std::int64_t>(lparam), true);
            return 0;
        // The default handling would look for a menu mnemonic and beep, although the key has
        // already gone to the host.
        case WM_SYSCHAR: return 0;
        // Once the focus is gone, key-ups go to another window, so keys still held would stay
        // pressed on the host.
        case WM_KILLFOCUS: release_held_keys(shared); return 0;

        case WM_MOUSEMOVE:
            after_move(window, shared,
                       pointer_moved(shared, client_size(window), GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)));
            return 0;
        case WM_LBUTTONDOWN: return on_button(window, shared, BUTTON_LEFT, true, lparam);
        case WM_RBUTTONDOWN: return on_button(window, shared, BUTTON_RIGHT, true, lparam);
        case WM_MBUTTONDOWN: return on_button(window, shared, BUTTON_MIDDLE, true, lparam);
        case WM_LBUTTONUP: return on_button(window, shared, BUTTON_LEFT, false, lparam);
        case WM_RBUTTONUP: return on_button(window, shared, BUTTON_RIGHT, false, lparam);
        case WM_MBUTTONUP: return on_button(window, shared, BUTTON_MIDDLE, false, lparam);
        case WM_MOUSEWHEEL: mouse_wheel(shared, GET_WHEEL_DELTA_WPARAM(wparam)); return 0;
        case WM_SETCURSOR:
            if (hand_cursor(shared)) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                // TRUE ends the processing; otherwise DefWindowProcW would set the class cursor
                // again.
                return TRUE;
            }
            break;

        case WM_TIMER:
            if (wparam == VIEWER_CLIPBOARD_TIMER) {
                // The reader is passed as a callable, so the clipboard is opened only if
                // clipboard_poll calls it.
                clipboard_poll(shared, GetClipboardSequenceNumber(), [&] { return read_clipboard_text(window); });
                return 0;
            }
            if (wparam == VIEWER_BANNER_TIMER) {
                // Windows timers repeat until killed; this makes the banner's timer fire once.
                KillTimer(window, VIEWER_BANNER_TIMER);
                repaint_banner(window, shared);
                return 0;
            }
            break;

        case VIEWER_MSG_STATUS: {
            std::string title;
            {
                // The title is copied out so that title_lock is not held during SetWindowTextW,
                // which sends a message back into this procedure.
                std::lock_guard lock(shared.title_lock);
                title = shared.title;
            }
            SetWindowTextW(window, to_wide(title).c_str());
            repaint_banner(window, shared);
            return 0;
        }
        case VIEWER_MSG_CLIPBOARD:
            // Our own write changes the clipboard's sequence number too. The number is noted after
            // a successful write, so the poll can tell the host's text from a new local copy.
            if (auto text = take_host_clipboard(shared)) {
                // Failures to write the clipboard are ignored.
                if (write_clipboard_text(window, *text)) note_clipboard_sequence(shared, GetClipboardSequenceNumber());
            }
            return 0;
        case VIEWER_MSG_BANNER:
            // Setting a timer with the same id replaces the running one, so a new banner gets its
            // full time.
            SetTimer(window, VIEWER_BANNER_TIMER, VIEWER_BANNER_MS, nullptr);
            repaint_banner(window, shared);
            return 0;
        case VIEWER_MSG_START_CALL:
            start_call_mode(shared);
            repaint_banner(window, shared);
            return 0;
        case WM_DROPFILES:
            for (const std::string& path : dropped_files(reinterpret_cast<void*>(wparam))) spawn_file_send(shared, path);
            return 0;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of the command itself, so they are masked off: 0x1013
            // counts as 0x1010. The menu's ids must therefore be multiples of 16. Other commands,
            // such as moving or sizing, go on to DefWindowProcW.
            switch (wparam & 0xFFF0) {
                case VIEWER_MENU_CHAT: show_chat_window(); return 0;
                case VIEWER_MENU_SEND_FILE: pick_file_to_send(window); return 0;
                case VIEWER_MENU_DOWNLOADS: open_downloads_folder(); return 0;
                default: break;
            }
            break;
        default: break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

Status register_viewer_class() {
    // The static is initialised once, even with several threads, and a failure is kept as well:
    // later calls return it without trying again.
    static const Status registered = [] () -> Status {
        if (!register_window_class(VIEWER_CLASS_NAME, viewer_wnd_proc, nullptr, CS_HREDRAW | CS_VREDRAW))
            return fail(ErrorKind::Other, "δεν δημιουργήθηκε παράθυρο");
        return {};
    }();
    return registered;
}

Result<HWND> create_viewer_window(ViewerWindowContext& ctx, const std::string& title, int width, int height) {
    if (auto s = register_viewer_class(); !s) return fail(s.error());
    ViewerShared& shared = *ctx.shared;
    float scale = 1.0f;
    if (HDC screen = GetDC(nullptr)) {
        // 96 dots per inch is scale 1, so 120 gives 1.25.
        scale = static_cast<float>(GetDeviceCaps(screen, LOGPIXELSX)) / 96.0f;
        ReleaseDC(nullptr, screen);
    }
    if (!(scale > 0.0f)) scale = 1.0f;
    const auto font = [&](float size, int weight) {
        // A negative height asks for the character height without internal leading. At scale 1.25
        // the 13.5 font is 16.875 pixels before rounding.
        return CreateFontW(-round_to_pixel(size * scale), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"Segoe UI");
    };
    ctx.font_semibold = font(13.5f, FW_SEMIBOLD);
    ctx.font_normal = font(12.5f, FW_NORMAL);
    {
        // Set before the window is created: CreateWindowExW already sends messages to
        // viewer_wnd_proc, and a paint needs the scale. The sequence number marks the clipboard's
        // present content as the starting point for the poll.
        std::lock_guard lock(shared.ui_lock);
        shared.ui.scale = scale;
        shared.ui.clipboard_seq = GetClipboardSequenceNumber();
    }
    // `&ctx` arrives as lpCreateParams in WM_NCCREATE. If creation fails, the fonts stay in the
    // context and go with its destructor.
    HWND window = CreateWindowExW(0, VIEWER_CLASS_NAME, to_wide(title).c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                  CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), &ctx);
    if (window == nullptr) return fail(ErrorKind::Other, "δεν δημιουργήθηκε παράθυρο");
    SetTimer(window, VIEWER_CLIPBOARD_TIMER, VIEWER_CLIPBOARD_PERIOD_MS, nullptr);
    InvalidateRect(window, nullptr, FALSE);
    return window;
}

}  // namespace vantrel
