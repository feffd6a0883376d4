#include "drawing/window_helpers.h"

#include <windows.h>

#include <cstdint>

namespace vantrel {

namespace {

constexpr DWORD DWMWA_CAPTION_COLOR_ATTRIBUTE = 35;
constexpr std::uint32_t CAPTION_WHITE = 0x00FFFFFF;  // COLORREF

using DwmSetWindowAttributeFn = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

}  // namespace

void set_caption_color(void* hwnd) {
    // Looked up at each call (dwmapi stays loaded): older systems lack it.
    HMODULE dwmapi = LoadLibraryW(L"dwmapi.dll");
    if (dwmapi == nullptr) return;
    FARPROC p = GetProcAddress(dwmapi, "DwmSetWindowAttribute");
    if (p == nullptr) return;
    auto set = reinterpret_cast<DwmSetWindowAttributeFn>(reinterpret_cast<void*>(p));
    const std::uint32_t colour = CAPTION_WHITE;
    // Systems without the attribute refuse it; the caption then stays as it is.
    (void)set(static_cast<HWND>(hwnd), DWMWA_CAPTION_COLOR_ATTRIBUTE, &colour, sizeof colour);
}

bool register_window_class(const wchar_t* name, WNDPROC proc, HBRUSH background, UINT style) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(1));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

void ownerless_message_box(std::string_view text, unsigned style) {
    MessageBoxW(nullptr, to_wide(text).c_str(), L"Vantrel", style);
}

}  // namespace vantrel
