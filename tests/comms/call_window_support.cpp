/*
 * Finds this process's visible call windows by walking the top-level windows of their class, and
 * closes those left at the end of a test. Waiting and closing both poll that search, as the
 * windows live on other threads.
 */
#include "comms/call_window_support.h"

#ifdef _WIN32
#include <thread>

namespace vantrel::testing {

HWND own_call_window(const wchar_t* title, HWND except) {
    // A null title matches any title, which is how the closer finds them all.
    for (HWND w = FindWindowExW(nullptr, nullptr, L"VantrelCall", title); w;
         w = FindWindowExW(nullptr, w, L"VantrelCall", title)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId() && w != except && IsWindowVisible(w)) return w;
    }
    return nullptr;
}

HWND wait_for_call_window(const wchar_t* title, std::chrono::milliseconds limit, HWND except) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (HWND w = own_call_window(title, except)) return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

CallWindowCloser::~CallWindowCloser() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        HWND w = own_call_window(nullptr);
        if (!w) return;
        // Posted, not sent, so a busy window thread cannot block the closer; it is posted again
        // each round until no window is found.
        PostMessageW(w, WM_CLOSE, 0, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace vantrel::testing
#endif
