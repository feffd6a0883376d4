/*
 * Runs the clipboard thread against the Windows clipboard and does its Unicode text reads and
 * writes. run_clipboard_window creates a message-only window, hands it to the clipboard adapter,
 * and alternates ClipboardSync passes with sleeps until told to stop or a send fails. The window
 * and its message pump must stay on one thread, because Windows delivers a window's messages to
 * the thread that created it.
 */
#include <windows.h>

#include <cstring>
#include <thread>

#include "drawing/wide.h"
#include "host/clipboard.h"

namespace vantrel {

namespace {

// The clipboard is opened only around one read or one write.
class OpenClipboardScope {
public:
    explicit OpenClipboardScope(HWND window) : open_(OpenClipboard(window) != FALSE) {}
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
    }
    OpenClipboardScope(const OpenClipboardScope&) = delete;
    OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
    bool ok() const { return open_; }

private:
    bool open_;
};

class WindowsClipboard final : public ClipboardSystem {
public:
    explicit WindowsClipboard(HWND window) : window_(window) {}
    std::uint32_t sequence_number() override { return GetClipboardSequenceNumber(); }
    bool set_text(std::string_view text) override { return set_clipboard_text(window_, text); }
    std::optional<std::string> get_text() override { return get_clipboard_text(window_); }
    void pump_messages() override {
        MSG msg;
        // The null window filter takes messages for any window of this thread, and PeekMessageW
        // returns at once when none wait, so a pass does not block here.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

private:
    HWND window_;
};

class MessageWindow {
public:
    MessageWindow()
        : hwnd_(CreateWindowExW(0, L"STATIC", L"Vantrel clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr)) {}
    ~MessageWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;
    HWND get() const { return hwnd_; }

private:
    HWND hwnd_;
};

}  // namespace

bool set_clipboard_text(void* window, std::string_view text) {
    const std::wstring wide = to_wide(text);
    // CF_UNICODETEXT needs a terminating null, hence the extra unit: "hi" takes (2 + 1) * 2 = 6
    // bytes.
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    OpenClipboardScope open(static_cast<HWND>(window));
    if (!open.ok()) return false;
    // Emptying also makes `window` the clipboard owner, which SetClipboardData requires. The
    // previous content is gone even if a later step fails.
    EmptyClipboard();
    // SetClipboardData requires memory allocated as moveable, which is why it must be locked to be
    // written.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) return false;
    void* locked = GlobalLock(memory);
    if (locked == nullptr) {
        GlobalFree(memory);
        return false;
    }
    std::memcpy(locked, wide.c_str(), bytes);
    GlobalUnlock(memory);
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
        GlobalFree(memory);  // the system owns it only after a successful hand-over
        return false;
    }
    return true;
}

std::optional<std::string> get_clipboard_text(void* window) {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::nullopt;
    OpenClipboardScope open(static_cast<HWND>(window));
    if (!open.ok()) return std::nullopt;
    // The clipboard keeps ownership of this handle, so it is unlocked after use but never freed.
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr) return std::nullopt;
    const auto* units = static_cast<const wchar_t*>(GlobalLock(data));
    if (units == nullptr) return std::nullopt;
    // The block's size bounds the scan in case the text has no terminator: 8 bytes allow at most 4
    // units.
    const std::size_t limit = GlobalSize(data) / sizeof(wchar_t);
    std::size_t n = 0;
    while (n < limit && units[n] != L'\0') ++n;
    std::string text = from_wide(std::wstring_view(units, n));
    GlobalUnlock(data);
    if (text.empty()) return std::nullopt;
    return text;
}

void run_clipboard_window(ClipboardInputs inputs) {
    // Destruction runs in reverse order, so the window outlives the adapter and the sync object
    // that use it.
    MessageWindow window;
    WindowsClipboard system(window.get());
    ClipboardSync sync(system, inputs);
    while (!inputs.values->stop.load()) {
        if (!sync.pass()) return;
        // `stop` is checked only between passes, so ending can take a full poll interval plus the
        // pass.
        Sleep(CLIPBOARD_POLL_MS);
    }
}

}  // namespace vantrel
