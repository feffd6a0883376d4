// Windows half of the capture: monitor enumeration, the input desktop and
// the capture device with its GDI path (DXGI in dxgi_win.cpp).
#include <windows.h>

#include <memory>

#include "ground/switches.h"
#include "host/capture.h"
#include "host/dxgi_win.h"
#include "host/pointer_win.h"
#include "host/unique_handle_win.h"

namespace vantrel {

namespace {

using SetThreadDpiAwarenessContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(DPI_AWARENESS_CONTEXT);

// SetThreadDpiAwarenessContext, looked up once per process; null on systems
// without it.
SetThreadDpiAwarenessContextFn load_set_thread_dpi_awareness() {
    static const SetThreadDpiAwarenessContextFn fn = [] {
        // The module is never freed, so the cached function pointer stays valid. Looking the
        // function up at run time lets the program start on systems that do not export it.
        HMODULE user32 = LoadLibraryW(L"user32.dll");
        if (user32 == nullptr) return SetThreadDpiAwarenessContextFn{};
        FARPROC proc = GetProcAddress(user32, "SetThreadDpiAwarenessContext");
        return reinterpret_cast<SetThreadDpiAwarenessContextFn>(reinterpret_cast<void*>(proc));
    }();
    return fn;
}

// `data` carries the address of the caller's vector. Returning TRUE even for a skipped monitor
// keeps the enumeration going; FALSE would end it and lose the remaining ones.
BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto& list = *reinterpret_cast<std::vector<MonitorRect>*>(data);
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the structure's size is filled in first.
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    const RECT& r = info.rcMonitor;
    if (r.left >= r.right || r.top >= r.bottom) return TRUE;
    // RECT's right and bottom are exclusive, so plain differences give the size: left -1280 and
    // right 0 make a width of 1280. The test above guarantees both sides are positive.
    list.push_back({r.left, r.top, r.right - r.left, r.bottom - r.top, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    return TRUE;
}

}  // namespace

void make_thread_per_monitor_dpi_aware() {
    if (SetThreadDpiAwarenessContextFn set = load_set_thread_dpi_awareness()) {
        set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    }
}

std::vector<MonitorRect> list_monitors() {
    // This must come before the enumeration and the metrics: to a DPI-unaware thread, Windows
    // reports scaled coordinates, for example 1920 for a 3840-pixel-wide monitor at 200%.
    make_thread_per_monitor_dpi_aware();
    std::vector<MonitorRect> list;
    // The enumeration is synchronous, so the pointer to the local list stays valid for every
    // callback.
    EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&list));
    if (list.empty()) list.push_back(fallback_monitor(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
    sort_monitors(list);
    return list;
}

namespace {

std::wstring desktop_name(HDESK desktop) {
    wchar_t name[128] = {};  // 256 bytes
    DWORD needed = 0;
    // A name that cannot be read, or does not fit the buffer, gives an empty string.
    if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name, &needed)) return {};
    name[127] = L'\0';
    return name;
}

bool equal_ignoring_ascii_case(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        // Only A to Z are folded, so "Winlogon" equals "winlogon" whatever the locale.
        if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
        if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
        if (x != y) return false;
    }
    return true;
}

// The input desktop this thread moved to; held open while the thread uses it.
thread_local DesktopHandle followed_desktop;

}  // namespace

bool follow_input_desktop() {
    if (!AGENT_MODE.load()) return false;
    DesktopHandle input(OpenInputDesktop(0, FALSE, GENERIC_ALL));
    if (!input) return false;
    // The handle from GetThreadDesktop is borrowed and must not be closed. When there is none, the
    // comparison is skipped and the move is tried anyway.
    if (HDESK current = GetThreadDesktop(GetCurrentThreadId())) {
        if (equal_ignoring_ascii_case(desktop_name(current), desktop_name(input.get()))) return false;
    }
    // Windows refuses the move while the thread has windows or hooks on its current desktop, so a
    // thread that calls this should own none.
    if (!SetThreadDesktop(input.get())) return false;
    // The earlier handle is replaced only after the thread has left that desktop, since a desktop
    // in use by a thread cannot be closed.
    followed_desktop = std::move(input);
    return true;
}

namespace {

// The two ways of reading one monitor into a top-down 32-bit DIB section.
// Teardown order: DXGI objects, then the previous bitmap back into the
// memory DC, the DIB, the memory DC and the screen DC.
class WinCaptureDevice final : public CaptureDevice {
public:
    // Each step runs only if the one before it worked, and a failure anywhere ends at the single
    // check below. The unique_ptr then destroys the partly built device, whose destructor copes
    // because previous_ is still null.
    static Result<std::unique_ptr<WinCaptureDevice>> create(const MonitorRect& monitor) {
        auto device = std::unique_ptr<WinCaptureDevice>(new WinCaptureDevice(monitor));
        device->screen_.reset(GetDC(nullptr));
        if (device->screen_) device->memory_.reset(CreateCompatibleDC(device->screen_.get()));
        if (device->memory_) {
            BITMAPINFO bmi{};
            bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            bmi.bmiHeader.biWidth = monitor.width;
            bmi.bmiHeader.biHeight = -monitor.height;  // negative: rows top-down
            bmi.bmiHeader.biPlanes = 1;
            bmi.bmiHeader.biBitCount = 32;
            bmi.bmiHeader.biCompression = BI_RGB;
            void* bits = nullptr;
            device->dib_.reset(CreateDIBSection(device->screen_.get(), &bmi, DIB_RGB_COLORS, &bits, nullptr, 0));
            device->pixels_ = static_cast<std::uint32_t*>(bits);
        }
        if (!device->screen_ || !device->memory_ || !device->dib_ || device->pixels_ == nullptr) {
            // GetLastError is read while building the return value, before the device's destructor
            // makes further system calls that could overwrite it.
            return fail(ErrorKind::Other, "αποτυχία δημιουργίας bitmap για λήψη οθόνης", static_cast<int>(GetLastError()));
        }
        // The DIB has to be selected for BitBlt into the memory DC to reach its pixels. The bitmap
        // it displaces is kept for teardown.
        device->previous_ = SelectObject(device->memory_.get(), device->dib_.get());
        return device;
    }

    ~WinCaptureDevice() override {
        drop_duplication();
        // GDI cannot delete a bitmap while it is selected into a DC, so the old one goes back
        // before dib_ is reset.
        if (previous_ != nullptr) SelectObject(memory_.get(), previous_);
        dib_.reset();
        memory_.reset();
        screen_.reset();
    }

    Status start_duplication() override {
        // duplication_ is assigned only on success. An error leaves it as it was, which is empty
        // because ScreenCapturer calls this only while no duplication is active.
        auto dup = open_desktop_duplication(monitor_.x, monitor_.y, monitor_.width, monitor_.height);
        if (!dup) return fail(std::move(dup.error()));
        duplication_ = std::move(*dup);
        return {};
    }

    Result<DxgiGrab> grab_duplication(std::uint32_t wait_ms) override {
        // The pointer is dereferenced unchecked, relying on the capturer calling this only while
        // its schedule is active. The picture goes into the same DIB that BitBlt fills, so
        // finish_frame need not know the source.
        return grab_duplication_frame(*duplication_, wait_ms, picture());
    }

    void drop_duplication() override { duplication_.reset(); }

    bool grab_gdi() override {
        // The screen DC covers the whole virtual desktop, so the source offset is the monitor's
        // origin, which may be negative: a monitor at x = -1280 is read from -1280 into column 0.
        return BitBlt(memory_.get(), 0, 0, monitor_.width, monitor_.height, screen_.get(), monitor_.x, monitor_.y,
                      SRCCOPY) != 0;
    }

    void finish_frame(Frame& out) override {
        draw_pointer(memory_.get(), picture(), monitor_.x, monitor_.y);
        // GDI batches drawing calls per thread. The copy below reads the DIB's memory directly, so
        // pending drawing must finish first or the pixels could be stale.
        GdiFlush();
        out.width = monitor_.width;
        out.height = monitor_.height;
        const std::size_t count = static_cast<std::size_t>(monitor_.width) * static_cast<std::size_t>(monitor_.height);
        out.pixels.resize(count);
        // Rows of 32-bit pixels need no padding in a DIB, so the pitch is exactly width * 4: 1366
        // pixels take 5464 bytes.
        copy_pixels_clear_top(pixels_, static_cast<std::size_t>(monitor_.width) * 4, monitor_.width, monitor_.height,
                              out.pixels.data(), static_cast<std::size_t>(monitor_.width));
    }

private:
    explicit WinCaptureDevice(const MonitorRect& monitor) : monitor_(monitor) {}

    PixelView picture() const { return {pixels_, monitor_.width, monitor_.height, monitor_.width}; }

    MonitorRect monitor_;
    ScreenDc screen_;
    MemoryDc memory_;
    GdiObject dib_;
    HGDIOBJ previous_ = nullptr;       // what the memory DC held before the DIB
    std::uint32_t* pixels_ = nullptr;  // the DIB's memory, owned by dib_
    std::unique_ptr<DxgiDuplication> duplication_;
};

}  // namespace

Result<ScreenCapturer> create_screen_capturer(bool dxgi_wanted, std::uint8_t requested_index) {
    // The desktop switch comes first because the DCs obtained afterwards depend on the desktop the
    // thread is on.
    follow_input_desktop();
    const std::vector<MonitorRect> monitors = list_monitors();
    // list_monitors never returns an empty list, so the index chosen here is valid for the
    // accesses below.
    const std::uint8_t index = choose_monitor_index(requested_index, monitors.size());
    publish_capture_geometry(capture_geometry_of(monitors, index));
    auto device = WinCaptureDevice::create(monitors[index]);
    if (!device) return fail(std::move(device.error()));
    return ScreenCapturer(std::move(*device), monitors[index], index, monitors.size(), dxgi_wanted);
}

}  // namespace vantrel
