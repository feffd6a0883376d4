#include "viewer/toolbar_win.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/cmdline.h"

#include "comms/chatwin.h"
#include "drawing/gfx.h"
#include "drawing/icons.h"
#include "drawing/wide.h"
#include "ground/text.h"

namespace vantrel {

namespace {

// GDI+ 32-bit format whose top byte is ignored, so 0x00RRGGBB pixels are not taken as transparent.
constexpr int GDIP_PIXEL_FORMAT_32BPP_RGB = 0x00022009;
// The PNG encoder {557CF406-1A04-11D3-9A73-0000F81EF32E}.
constexpr GdipGuid PNG_ENCODER = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// Guards the two functions below. Callers copy one out under the lock and run it after release, so
// a long-running replacement does not block the setters.
std::mutex seams_lock;
std::function<unsigned(const std::vector<MenuItem>&)> menu_chooser;
std::function<Status(const std::wstring&, const std::wstring&)> process_starter;

// GDI+ colours carry alpha in the top byte: 0x5B6B80 becomes 0xFF5B6B80. Without it the shape
// would be fully transparent.
constexpr std::uint32_t opaque(std::uint32_t rgb) { return 0xFF000000u | rgb; }

ClientSize client_of(HWND window) {
    // Zeroed first, so a failed GetClientRect gives a 0 by 0 size rather than stray values.
    RECT r{};
    GetClientRect(window, &r);
    return {r.right - r.left, r.bottom - r.top};
}

// Adapter from ToolbarPlatform to one window. It keeps a plain handle and a reference and owns
// neither, so both must outlive it; toolbar_click makes one on the stack for each press.
class WindowToolbar final : public ToolbarPlatform {
public:
    WindowToolbar(HWND window, ViewerShared& shared) : window_(window), shared_(shared) {}
    void show_banner(const std::string& text) override { vantrel::show_banner(window_, shared_, text); }
    void repaint_strip() override { repaint_banner(window_, shared_); }
    void repaint_all() override { InvalidateRect(window_, nullptr, FALSE); }
    unsigned popup_menu(std::int32_t x, std::int32_t y, const std::vector<MenuItem>& items) override {
        // The vantrel:: prefix is needed here and in the similar calls: the member of the same
        // name hides the free function.
        return vantrel::popup_menu(window_, x, y, items);
    }
    ClientSize client_size() override { return client_of(window_); }
    std::uint32_t clipboard_sequence() override { return GetClipboardSequenceNumber(); }
    void toggle_full_screen() override { vantrel::toggle_full_screen(window_, shared_); }
    void show_chat() override { show_chat_window(); }
    void pick_file() override { pick_file_to_send(window_); }
    Status start_call_process(const std::string& formatted_id) override {
        return vantrel::start_call_process(formatted_id);
    }
    LocalTime local_time() override { return local_time_now(); }
    bool save_png(const std::string& path, const std::vector<std::uint32_t>& pixels, std::uint32_t width,
                  std::uint32_t height) override {
        return vantrel::save_png(path, pixels, width, height);
    }
    // Posted, not sent: the click handler returns before the window gets to the close message.
    void close_window() override { PostMessageW(window_, WM_CLOSE, 0, 0); }

private:
    HWND window_;
    ViewerShared& shared_;
};

// The two shapes the icon set has no kind for, at the icon's origin.
void draw_screen_shape(const Canvas& c, float ox, float oy, std::uint32_t argb) {
    // The screen spans 1.5 to 16.5 across, centred on x = 9 of the 18-unit icon box, with the
    // stand and its foot below it.
    stroke_rounded_rect(c, ox + 1.5f, oy + 2.625f, 15.0f, 10.125f, 1.65f, argb, 1.5f);
    draw_line(c, ox + 9.0f, oy + 12.75f, ox + 9.0f, oy + 15.375f, argb, 1.5f);
    draw_line(c, ox + 6.0f, oy + 15.375f, ox + 12.0f, oy + 15.375f, argb, 1.5f);
}

void draw_resolution_shape(const Canvas& c, float ox, float oy, std::uint32_t argb) {
    stroke_rounded_rect(c, ox + 1.875f, oy + 3.375f, 14.25f, 11.25f, 1.5f, argb, 1.5f);
    // The two corner marks mirror each other through the box's centre (9, 9): 4.875 pairs with
    // 13.125 and 8.625 with 9.375.
    const GpPointF top_left[] = {{ox + 4.875f, oy + 8.625f}, {ox + 4.875f, oy + 6.375f}, {ox + 7.125f, oy + 6.375f}};
    const GpPointF bottom_right[] = {
        {ox + 13.125f, oy + 9.375f}, {ox + 13.125f, oy + 11.625f}, {ox + 10.875f, oy + 11.625f}};
    draw_polyline(c, top_left, argb, 1.5f);
    draw_polyline(c, bottom_right, argb, 1.5f);
}

void fill_pixels(HDC dc, int left, int top, int right, int bottom, COLORREF colour) {
    // Empty or inverted areas paint nothing. FillRect leaves out the right and bottom edges, so 0
    // to 10 fills exactly 10 pixels.
    if (right <= left || bottom <= top) return;
    RECT r{left, top, right, bottom};
    if (HBRUSH brush = CreateSolidBrush(colour)) {
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }
}

}  // namespace

void paint_toolbar(HDC dc, ViewerWindowContext& ctx, int width, int strip) {
    ViewerShared& shared = *ctx.shared;
    // The call state's lock is taken before ui_lock, never inside it.
    const CallStatus::Phase call = shared.calls ? shared.calls->status().phase : CallStatus::Phase::None;
    float scale = 1.0f;
    bool full_screen = false;
    {
        std::lock_guard lock(shared.ui_lock);
        scale = shared.ui.scale;
        full_screen = shared.ui.full_screen;
    }
    // Labels must be measured with the font they are drawn in, so it stays selected until the
    // layout is done. The old font goes back before any drawing starts.
    HGDIOBJ old_font = SelectObject(dc, ctx.font_semibold);
    const auto measure = [dc](const std::string& label) {
        const std::wstring w = to_wide(label);
        RECT r{0, 0, 0, 0};
        // DT_CALCRECT only computes the rectangle and draws nothing. DT_NOPREFIX keeps an
        // ampersand as a character with a width of its own.
        DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        return static_cast<float>(r.right - r.left);
    };
    const ToolbarLayout layout = toolbar_layout(width, scale, full_screen, measure);
    SelectObject(dc, old_font);

    ToolbarLookState state;
    state.by_id = shared.by_id;
    state.highlight_supported = shared.pointer_highlight_supported;
    state.call = call;
    std::uint8_t hover = NO_HOVER;
    StripMessage message;
    {
        // The layout ran unlocked. This second section publishes the new hit rectangles and copies
        // what the drawing still needs, so no lock is held while painting.
        std::lock_guard lock(shared.ui_lock);
        shared.ui.toolbar_hits = layout.hits;
        hover = shared.ui.hover;
        state.highlight_on = shared.ui.highlight_on;
        state.clipboard_sharing = shared.ui.clipboard_sharing;
        message = strip_message(shared.ui, std::chrono::steady_clock::now());
    }

    fill_pixels(dc, 0, 0, width, strip, RGB(255, 255, 255));
    // Shapes are placed in logical units and scaled by the canvas: 1920 pixels at scale 1.5 are
    // 1280 units.
    const float logical_w = static_cast<float>(width) / scale;
    constexpr float top = 6.0f, height = 32.0f;
    {
        // The canvas lives only in this block, so GDI+ is finished with the DC before GDI writes
        // the labels on it.
        PaintCanvas canvas(load_gdiplus(), dc, scale);
        const Canvas& c = canvas.canvas();
        if (canvas.active()) {
            draw_line(c, 0.0f, 43.5f, logical_w, 43.5f, 0xFFE0E6EF, 1.0f);
        } else {
            // Without GDI+ the line is drawn by GDI; the buttons keep their labels.
            const int y = std::max(strip - 1, 0);
            fill_pixels(dc, 0, y, width, y + 1, RGB(0xE0, 0xE6, 0xEF));
        }
        for (const ToolbarBox& b : layout.boxes) {
            const ButtonLook look = toolbar_button_look(b.button, state);
            // A button without a permanent fill gets its background only while hovered; NO_HOVER
            // matches none of them as long as no button has the id 255.
            if (look.always_filled || hover == b.button)
                fill_rounded_rect(c, b.x, top, b.width, height, 8.0f, opaque(look.fill));
            // The 18-unit icon starts 10 units in and 7 down, which centres it in the 32-unit
            // button height (7 + 18 + 7).
            const float ox = b.x + 10.0f, oy = top + 7.0f;
            const ToolbarButtonInfo& info = toolbar_button(b.button);
            // Buttons without an icon kind use the two local shapes: TB_SCREEN gets the screen,
            // and whatever else lacks an icon gets the resolution frame.
            if (info.icon)
                draw_icon(c, *info.icon, ox, oy, 18.0f, opaque(look.foreground), opaque(look.foreground));
            else if (b.button == TB_SCREEN)
                draw_screen_shape(c, ox, oy, opaque(look.foreground));
            else
                draw_resolution_shape(c, ox, oy, opaque(look.foreground));
            if (info.menu) {
                // The chevron is placed from the button's right edge, so it stays put whatever the
                // label's width: 5 units wide, ending 11.5 short of the edge.
                const float r = b.x + b.width;
                const GpPointF chevron[] = {{r - 16.5f, top + 15.0f}, {r - 14.0f, top + 17.5f}, {r - 11.5f, top + 15.0f}};
                draw_polyline(c, chevron, 0xFF5B6B80, 1.2f);
            }
        }
    }
    for (const ToolbarBox& b : layout.boxes) {
        const float space = toolbar_label_space(b.button, b.width);
        // Written as a negated comparison so that a NaN width is skipped too; a space of exactly 8
        // also leaves the button without a label.
        if (!(space > 8.0f)) continue;
        const ButtonLook look = toolbar_button_look(b.button, state);
        // The text starts at 34 units: 10 of padding, 18 of icon and a gap of 6.
        draw_text_scaled(scale, dc, toolbar_button(b.button).label, ctx.font_semibold, look.label, b.x + 34.0f, top,
                         space + 4.0f, height, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    }
    // The message is right-aligned in the area the layout left over and cut with an ellipsis; with
    // no such area it is not drawn.
    if (const auto area = toolbar_message_area(layout); area && !message.text.empty()) {
        draw_text_scaled(scale, dc, message.text, ctx.font_normal, message.rgb, area->x, 0.0f, area->width,
                         TOOLBAR_HEIGHT, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    }
}

void toolbar_click(HWND window, ViewerShared& shared, const ToolbarPress& press) {
    WindowToolbar platform(window, shared);
    // Calls the portable overload from toolbar.h, which decides what the button does. The button's
    // left and bottom go along as the place for a menu.
    toolbar_click(shared, platform, press.button, press.left, press.bottom);
}

void toggle_full_screen(HWND window, ViewerShared& shared) {
    std::optional<SavedPlacement> leave;
    bool enter = false;
    {
        std::lock_guard lock(shared.ui_lock);
        if (shared.ui.full_screen) {
            // Taking the placement out leaves none behind. If full screen is on but nothing was
            // saved, neither branch below runs and the window stays as it is.
            leave = std::exchange(shared.ui.saved_placement, std::nullopt);
        } else {
            enter = true;
        }
    }
    // The window is moved with no lock held: the move sends it messages
    // that take ui_lock themselves.
    if (enter) {
        RECT r{};
        // Rectangle and style have to be read before the window is changed, as they are what
        // leaving full screen restores.
        GetWindowRect(window, &r);
        const auto style = static_cast<std::uint32_t>(GetWindowLongW(window, GWL_STYLE));
        MONITORINFO mi{};
        mi.cbSize = sizeof mi;
        // Failing here returns before the shared state is touched, so the window simply stays in
        // its normal mode.
        if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &mi)) return;
        {
            std::lock_guard lock(shared.ui_lock);
            shared.ui.saved_placement = SavedPlacement{style, r.left, r.top, r.right, r.bottom};
            // The flag is set before the window moves, so messages sent during the move already
            // lay things out for full screen.
            shared.ui.full_screen = true;
            shared.ui.toolbar_revealed = false;
        }
        // This replaces the whole style, dropping caption and borders; WS_VISIBLE has to be named
        // again to stay set.
        SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
        const RECT& m = mi.rcMonitor;
        // SWP_FRAMECHANGED makes Windows apply the new style to the frame. The size comes from the
        // monitor's edges: left 1920 and right 3840 give 1920.
        SetWindowPos(window, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top,
                     SWP_FRAMECHANGED | SWP_NOZORDER);
    } else if (leave) {
        {
            std::lock_guard lock(shared.ui_lock);
            // As on entry, the state changes first and the window after it, with the lock released
            // in between.
            shared.ui.full_screen = false;
            shared.ui.toolbar_revealed = false;
        }
        SetWindowLongW(window, GWL_STYLE, static_cast<LONG>(leave->style));
        SetWindowPos(window, nullptr, leave->left, leave->top, leave->right - leave->left, leave->bottom - leave->top,
                     SWP_FRAMECHANGED | SWP_NOZORDER);
    } else {
        return;
    }
    InvalidateRect(window, nullptr, FALSE);
}

void show_banner(HWND window, ViewerShared& shared, const std::string& text) {
    {
        std::lock_guard lock(shared.ui_lock);
        shared.ui.banner = Banner{text, std::chrono::steady_clock::now()};
    }
    // Setting a timer with an id already in use restarts it, so a second banner gets its full
    // time.
    SetTimer(window, VIEWER_BANNER_TIMER, VIEWER_BANNER_MS, nullptr);
    repaint_banner(window, shared);
}

unsigned popup_menu(HWND window, std::int32_t x, std::int32_t y, const std::vector<MenuItem>& items) {
    {
        std::function<unsigned(const std::vector<MenuItem>&)> chooser;
        {
            std::lock_guard lock(seams_lock);
            chooser = menu_chooser;
        }
        // A replacement chooser answers at once and no menu is created.
        if (chooser) return chooser(items);
    }
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return 0;
    for (const MenuItem& item : items) {
        // Id 0 marks a separator. It cannot be a real command, since 0 is also the answer for
        // nothing chosen.
        if (item.id == 0)
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        else
            AppendMenuW(menu, MF_STRING | (item.checked ? MF_CHECKED : MF_UNCHECKED), item.id,
                        to_wide(item.label).c_str());
    }
    POINT p{x, y + 2};
    // TrackPopupMenu expects screen coordinates, while the toolbar works in client ones.
    ClientToScreen(window, &p);
    // TPM_RETURNCMD makes the call return the chosen id instead of posting WM_COMMAND. It handles
    // messages until the menu closes, so no lock the window procedure needs may be held here.
    const BOOL chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_LEFTALIGN | TPM_TOPALIGN, p.x, p.y, 0, window, nullptr);
    DestroyMenu(menu);
    return chosen > 0 ? static_cast<unsigned>(chosen) : 0;
}

bool save_png(const std::string& path, const std::vector<std::uint32_t>& pixels, std::uint32_t width,
              std::uint32_t height) {
    const GdiplusApi* api = load_gdiplus();
    // The width limit keeps the row length, width * 4 bytes, within a signed int. Too few pixels
    // for the size also fail; 640 by 480 needs 307200.
    if (api == nullptr || width == 0 || height == 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF ||
        pixels.size() < static_cast<std::size_t>(width) * height)
        return false;
    // GDI+ only reads the pixels here, but the flat API takes them writable.
    std::vector<std::uint32_t> copy(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(width) * height);
    GpImage* bitmap = nullptr;
    // The bitmap refers to this buffer instead of copying it, so `copy` has to live until
    // GdipDisposeImage. Each row is width * 4 bytes, 2560 for a width of 640.
    if (api->GdipCreateBitmapFromScan0(static_cast<int>(width), static_cast<int>(height), static_cast<int>(width * 4),
                                       GDIP_PIXEL_FORMAT_32BPP_RGB, reinterpret_cast<std::uint8_t*>(copy.data()),
                                       &bitmap) != 0 ||
        bitmap == nullptr)
        return false;
    // The status is kept so that the bitmap is released whether or not saving worked.
    const GpStatus saved = api->GdipSaveImageToFile(bitmap, to_wide(path).c_str(), &PNG_ENCODER, nullptr);
    api->GdipDisposeImage(bitmap);
    return saved == 0;
}

std::wstring call_command_line(const std::wstring& executable, const std::string& formatted_id) {
    const std::vector<std::u16string> args = {u"call", utf8_to_utf16(formatted_id)};
    const std::u16string line = child_command_line(std::u16string(executable.begin(), executable.end()), args);
    return std::wstring(line.begin(), line.end());
}

Status start_call_process(const std::string& formatted_id) {
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) return fail(ErrorKind::Other, "δεν βρέθηκε το πρόγραμμα", static_cast<int>(GetLastError()));
        // A result equal to the buffer size means the path was cut off, so only a shorter one is
        // accepted and trimmed to its length.
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        // The buffer doubles from 260, through 520 and 1040, up to 33280; if the path is still cut
        // off there, the call gives up.
        if (exe.size() >= 32768) return fail(ErrorKind::Other, "δεν βρέθηκε το πρόγραμμα");
        exe.resize(exe.size() * 2);
    }
    const std::wstring command = call_command_line(exe, formatted_id);
    {
        std::function<Status(const std::wstring&, const std::wstring&)> starter;
        {
            std::lock_guard lock(seams_lock);
            starter = process_starter;
        }
        // The replacement runs after the executable was found and the command line built, so it
        // sees the real values.
        if (starter) return starter(exe, command);
    }
    // CreateProcessW may write into its command line, so it gets a copy of its own.
    std::wstring mutable_command = command;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), mutable_command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        // Read at once, before building the message can make calls that change the last error.
        const DWORD code = GetLastError();
        return fail(ErrorKind::Other, "το πρόγραμμα δεν ξεκίνησε (σφάλμα " + std::to_string(code) + ")",
                    static_cast<int>(code));
    }
    // Closing the handles does not end the new process; it only gives up this program's hold on
    // it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

void set_popup_menu_chooser(std::function<unsigned(const std::vector<MenuItem>&)> chooser) {
    std::lock_guard lock(seams_lock);
    menu_chooser = std::move(chooser);
}

void set_process_starter(std::function<Status(const std::wstring&, const std::wstring&)> starter) {
    std::lock_guard lock(seams_lock);
    process_starter = std::move(starter);
}

}  // namespace vantrel
