// Looking at the windows and the screen of a program under test, from a
// Windows test binary on the same display.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace vantrel::e2e {

// A shown top-level window of `pid` with the class, waited for at most `t`.
inline HWND wait_for_window_of(DWORD pid, const wchar_t* cls, std::chrono::seconds t = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < until) {
        for (HWND w = FindWindowExW(nullptr, nullptr, cls, nullptr); w != nullptr;
             w = FindWindowExW(nullptr, w, cls, nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid && IsWindowVisible(w)) return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// A pixel of the screen (what the X display shows), 0x00RRGGBB.
inline std::uint32_t screen_pixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Each channel within `tolerance`.
inline bool near_colour(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

}  // namespace vantrel::e2e
