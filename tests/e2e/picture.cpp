// e2e_picture.exe STATE_FOLDER
// Shows the test picture (picture.h) on the whole screen in a topmost popup.
// While STATE_FOLDER\change exists it shows the changed picture. After each
// repaint it writes STATE_FOLDER\shown: "0" for the plain picture, "1" for the
// changed one, so the test knows what is on the screen.
#include <windows.h>

#include <cstdint>
#include <string>

#include "picture.h"

namespace {

using vantrel::e2e::picture_pixel;

std::wstring folder;
HDC memory_dc = nullptr;
// Points into the bitmap selected into memory_dc, so what fill writes here is what WM_PAINT later
// copies to the window.
std::uint32_t* pixels = nullptr;
int width = 0, height = 0;
int shown = -1;  // the state last painted and reported

// Paints the half-open range [x0, x1) by [y0, y1). Nothing is clipped, so the rectangle must lie
// inside the bitmap. At 32 bits per pixel rows have no padding, so the row stride is exactly
// width.
void fill(bool changed, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                picture_pixel(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), changed);
}

// Written whole under a temporary name, then moved, so a reader never sees half of it.
void report(int state) {
    const std::wstring tmp = folder + L"\\shown.tmp", final_name = folder + L"\\shown";
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    const char c = state ? '1' : '0';
    DWORD written = 0;
    WriteFile(f, &c, 1, &written, nullptr);
    CloseHandle(f);
    MoveFileExW(tmp.c_str(), final_name.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Runs once at start and then on each timer tick. Removing the trigger file brings the plain
// picture back, as the square is refilled either way.
void follow_trigger(HWND window) {
    const bool changed = GetFileAttributesW((folder + L"\\change").c_str()) != INVALID_FILE_ATTRIBUTES;
    const int state = changed ? 1 : 0;
    // Since shown starts at -1, the first call always gets past this and reports; later calls go
    // on only when the state flips.
    if (state == shown) return;
    using vantrel::e2e::SQUARE_SIDE, vantrel::e2e::SQUARE_X, vantrel::e2e::SQUARE_Y;
    RECT r{static_cast<LONG>(SQUARE_X), static_cast<LONG>(SQUARE_Y), static_cast<LONG>(SQUARE_X + SQUARE_SIDE),
           static_cast<LONG>(SQUARE_Y + SQUARE_SIDE)};
    fill(changed, r.left, r.top, r.right, r.bottom);
    // The first call repaints the whole window; later ones only the square, columns 380 to 389 and
    // rows 315 to 325 exclusive.
    InvalidateRect(window, shown < 0 ? nullptr : &r, FALSE);
    // Sends WM_PAINT straight to window_proc, so the copy has run before this returns; GdiFlush
    // then empties the GDI batch. Reporting earlier could announce a picture not yet drawn.
    UpdateWindow(window);
    GdiFlush();
    shown = state;
    report(state);
}

LRESULT CALLBACK window_proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        // Bitmap and window share size and origin, so the same coordinates serve for source and
        // target.
        BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, memory_dc, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
        EndPaint(window, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // Claims the background is erased: WM_PAINT covers every invalid pixel anyway.
        return 1;
    case WM_TIMER:
        follow_trigger(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, msg, wp, lp);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    folder = argv[1];
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);

    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    // Row 0 is then the top one, so y * width + x matches screen coordinates.
    bi.bmiHeader.biHeight = -height;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) return 1;
    pixels = static_cast<std::uint32_t*>(bits);
    memory_dc = CreateCompatibleDC(nullptr);
    SelectObject(memory_dc, bitmap);
    // The whole picture must be ready before the window appears, because follow_trigger refills
    // only the square.
    fill(false, 0, 0, width, height);

    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"VantrelE2EPicture";
    if (!RegisterClassW(&wc)) return 1;
    HWND window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"e2e picture", WS_POPUP | WS_VISIBLE, 0, 0,
                                  width, height, nullptr, nullptr, wc.hInstance, nullptr);
    if (window == nullptr) return 1;
    follow_trigger(window);
    SetTimer(window, 1, 50, nullptr);
    MSG msg;
    // Ends on WM_QUIT (0) and on an error (-1) alike.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
