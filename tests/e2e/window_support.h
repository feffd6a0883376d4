// Looking at the windows and the screen of a program under test, from a
// Windows test binary on the same display.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "drawing/wide.h"

namespace vantrel::e2e {

// A shown top-level window of `pid` with the class (and the title, when
// given) that `accept` takes (any, without it), waited for at most `t`.
inline HWND wait_for_window_of(DWORD pid, const wchar_t* cls, std::chrono::milliseconds t = std::chrono::seconds(30),
                               const std::function<bool(HWND)>& accept = {}, const wchar_t* title = nullptr) {
    // Looked at once at least, so a wait of 0 s checks that there is none.
    const auto until = std::chrono::steady_clock::now() + t;
    for (;;) {
        for (HWND w = FindWindowExW(nullptr, nullptr, cls, title); w != nullptr;
             w = FindWindowExW(nullptr, w, cls, title)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid && IsWindowVisible(w) && (!accept || accept(w))) return w;
        }
        if (std::chrono::steady_clock::now() >= until) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Waits at most `t` for `w` to go; true when it went.
inline bool wait_until_gone(HWND w, std::chrono::milliseconds t) {
    const auto until = std::chrono::steady_clock::now() + t;
    while (IsWindow(w)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A message box of `pid` with the caption, waited for at most `t`.
inline HWND wait_for_message_box(DWORD pid, const wchar_t* caption, std::chrono::milliseconds t) {
    return wait_for_window_of(pid, L"#32770", t, {}, caption);
}

// What a message box says: the texts of its static controls, joined by
// line feeds (the icon's static has none).
inline std::wstring message_box_text(HWND box) {
    std::wstring text;
    for (HWND c = FindWindowExW(box, nullptr, L"Static", nullptr); c != nullptr;
         c = FindWindowExW(box, c, L"Static", nullptr)) {
        wchar_t buf[1024];
        const int n = GetWindowTextW(c, buf, 1024);
        if (n <= 0) continue;
        if (!text.empty()) text += L'\n';
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// Answers a message box with its OK button.
inline void answer_message_box(HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); }

// A click on the button `id` of another process's window, as the mouse
// gives it; a fatal failure when the window has no such button.
inline void press_button(HWND window, int id) {
    HWND button = GetDlgItem(window, id);
    ASSERT_NE(button, nullptr) << id;
    PostMessageW(button, BM_CLICK, 0, 0);
}

// The whole text of a control of another process.
inline std::string control_text(HWND h) {
    const LRESULT n = SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
    std::wstring buf(static_cast<std::size_t>(n) + 1, L'\0');
    const LRESULT got = SendMessageW(h, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()));
    buf.resize(static_cast<std::size_t>(got));
    return from_wide(buf);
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

// Screen pixels near `rgb` inside a rectangle of the window's client area,
// read in one copy from the screen (pixel by pixel would take seconds here).
inline int client_pixels_near(HWND window, RECT r, std::uint32_t rgb) {
    POINT o{0, 0};
    ClientToScreen(window, &o);
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return 0;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = w;
    bmi.bmiHeader.biHeight = -h;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, w, h, screen, o.x + r.left, o.y + r.top, SRCCOPY);
    GdiFlush();
    int n = 0;
    const auto* p = static_cast<const std::uint32_t*>(bits);
    for (int i = 0; p != nullptr && i < w * h; ++i)
        if (near_colour(p[i] & 0xFFFFFF, rgb, 40)) ++n;
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return n;
}

}  // namespace vantrel::e2e
