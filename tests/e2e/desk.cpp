// e2e_desk.exe
// A desktop to look at for the host of tools/demo: a full-screen window with
// coloured panels, Greek text and a clock that ticks every second, so that a
// picture of the viewer shows at once whether it follows the host's screen.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// The brush lives only for this call, so a repaint every second doesn't pile up GDI objects.
// FillRect leaves out the right and bottom edges, so areas that share a coordinate meet without
// overlapping.
void fill(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
    RECT r{x0, y0, x1, y1};
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

void text(HDC dc, const std::wstring& s, int x0, int y0, int x1, int y1, int height, int weight, COLORREF colour,
          UINT format) {
    // The minus sign asks for the character height without internal leading, not the cell height:
    // h / 20 on a 1080-pixel screen gives 54-pixel characters.
    HFONT font = CreateFontW(-height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, L"Segoe UI");
    HGDIOBJ old = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    RECT r{x0, y0, x1, y1};
    DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &r, format | DT_NOPREFIX);
    // The font has to leave the DC before it is deleted, because GDI objects must not be deleted
    // while selected.
    SelectObject(dc, old);
    DeleteObject(font);
}

std::wstring clock_text() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    wchar_t buf[16];
    std::swprintf(buf, 16, L"%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    return buf;
}

void paint(HDC dc, int w, int h) {
    fill(dc, 0, 0, w, h, RGB(14, 42, 71));
    fill(dc, 0, 0, w, h / 8, RGB(28, 96, 170));
    text(dc, L"Vantrel — η οθόνη του host", 32, 0, w - 32, h / 8, h / 20, FW_SEMIBOLD, RGB(255, 255, 255),
         DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    text(dc, clock_text(), 32, 0, w - 32, h / 8, h / 20, FW_SEMIBOLD, RGB(255, 214, 90),
         DT_SINGLELINE | DT_VCENTER | DT_RIGHT);

    struct Panel {
        COLORREF colour;
        const wchar_t* title;
        const wchar_t* line;
    };
    const Panel panels[] = {
        {RGB(214, 64, 52), L"Κόκκινο", L"Αυτό το παράθυρο τρέχει στον host."},
        {RGB(46, 160, 86), L"Πράσινο", L"Ο viewer το βλέπει μέσω του ID server."},
        {RGB(240, 160, 32), L"Πορτοκαλί", L"Το ρολόι πάνω δεξιά αλλάζει κάθε δευτερόλεπτο."},
    };
    // On a 1920x1080 screen gap is 60, top 195, bottom 900 and pw (1920 - 240) / 3 = 560. The
    // panels then start at 60, 680 and 1300, and the last ends at 1860, which leaves the fourth
    // gap at the right edge.
    const int gap = w / 32, top = h / 8 + gap, bottom = h - h / 6;
    const int pw = (w - gap * 4) / 3;
    for (int i = 0; i < 3; ++i) {
        const int x0 = gap + i * (pw + gap);
        fill(dc, x0, top, x0 + pw, bottom, panels[i].colour);
        text(dc, panels[i].title, x0 + 20, top + 20, x0 + pw - 20, top + 20 + h / 12, h / 16, FW_BOLD,
             RGB(255, 255, 255), DT_SINGLELINE | DT_LEFT);
        text(dc, panels[i].line, x0 + 20, top + 40 + h / 12, x0 + pw - 20, bottom - 20, h / 32, FW_NORMAL,
             RGB(255, 255, 255), DT_WORDBREAK | DT_LEFT);
    }
    text(dc, L"Καλημέρα από τον απομακρυσμένο υπολογιστή!", 32, bottom, w - 32, h, h / 24, FW_NORMAL,
         RGB(220, 230, 240), DT_SINGLELINE | DT_VCENTER | DT_CENTER);
}

LRESULT CALLBACK window_proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT c;
        GetClientRect(window, &c);
        // Drawn off screen and copied whole, so a capture never sees half a frame.
        HDC mem = CreateCompatibleDC(dc);
        // Made from the window's DC and not from mem: a new memory DC holds a monochrome bitmap,
        // and a bitmap compatible with it would lose the colours.
        HBITMAP bitmap = CreateCompatibleBitmap(dc, c.right, c.bottom);
        HGDIOBJ old = SelectObject(mem, bitmap);
        paint(mem, c.right, c.bottom);
        BitBlt(dc, 0, 0, c.right, c.bottom, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteObject(bitmap);
        DeleteDC(mem);
        EndPaint(window, &ps);
        return 0;
    }
    // Nonzero tells Windows that the background is dealt with. paint() covers the whole client
    // area, so erasing first would only add flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_TIMER:
        // This only marks the window for repainting. The time is read during WM_PAINT, so a late
        // or merged tick still shows the current time.
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, msg, wp, lp);
}

}  // namespace

int wmain() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"VantrelDemoDesk";
    if (!RegisterClassW(&wc)) return 1;
    // A popup without a frame has a client area as large as the window, so paint() gets the full
    // size of the primary screen.
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"Vantrel demo", WS_POPUP | WS_VISIBLE, 0, 0,
                                  GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr,
                                  wc.hInstance, nullptr);
    if (window == nullptr) return 1;
    SetTimer(window, 1, 1000, nullptr);
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
