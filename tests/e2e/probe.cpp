// A probe for remote-input tests, in two roles.
//   e2e_probe.exe LOGFILE      a topmost window over the whole screen showing
//                              four by two coloured blocks; it takes the focus
//                              and appends one line per key and left-button
//                              event it receives to LOGFILE.
//   e2e_probe.exe send X Y     on the viewer's side: clicks at screen point
//                              X,Y, then presses and releases the letter A.
// Log lines: "key down vk=65 scan=30", "button up x=100 y=200".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Row by row, left to right; the test script knows the same table.
constexpr COLORREF kBlocks[2][4] = {
    {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0)},
    {RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255), RGB(255, 128, 0)},
};

HANDLE g_log = INVALID_HANDLE_VALUE;

// One write per line, so a reader never sees half a line.
void log_line(const char* text) {
    if (g_log == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(g_log, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

void paint(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            RECT r{client.right * col / 4, client.bottom * row / 2, client.right * (col + 1) / 4,
                   client.bottom * (row + 1) / 2};
            HBRUSH brush = CreateSolidBrush(kBlocks[row][col]);
            FillRect(dc, &r, brush);
            DeleteObject(brush);
        }
    }
    EndPaint(window, &ps);
}

LRESULT CALLBACK probe_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    char line[96];
    switch (message) {
        case WM_PAINT: paint(window); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            // Keys injected by scan code arrive with virtual key 0 under Wine:
            // the scan code is what identifies them.
            std::snprintf(line, sizeof line, "key %s vk=%u scan=%u\n",
                          (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) ? "down" : "up",
                          static_cast<unsigned>(wparam), static_cast<unsigned>((lparam >> 16) & 0xFF));
            log_line(line);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            std::snprintf(line, sizeof line, "button %s x=%d y=%d\n", message == WM_LBUTTONDOWN ? "down" : "up",
                          static_cast<int>(static_cast<short>(LOWORD(lparam))),
                          static_cast<int>(static_cast<short>(HIWORD(lparam))));
            log_line(line);
            return 0;
        case WM_DESTROY: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(window, message, wparam, lparam);
    }
}

int run_probe(const wchar_t* log_path) {
    g_log = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_log == INVALID_HANDLE_VALUE) {
        std::fwprintf(stderr, L"cannot open %ls\n", log_path);
        return 1;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = probe_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = L"VantrelE2eProbe";
    RegisterClassW(&wc);
    const int w = GetSystemMetrics(SM_CXSCREEN);
    const int h = GetSystemMetrics(SM_CYSCREEN);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"probe", WS_POPUP | WS_VISIBLE, 0, 0, w, h,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    if (window == nullptr) return 1;
    SetForegroundWindow(window);
    SetFocus(window);
    UpdateWindow(window);
    log_line("ready\n");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    CloseHandle(g_log);
    return 0;
}

void send_one(const INPUT& in) {
    INPUT copy = in;
    SendInput(1, &copy, sizeof copy);
    Sleep(100);
}

int run_send(int x, int y) {
    HWND viewer = FindWindowW(L"VantrelViewer", nullptr);
    if (viewer == nullptr) {
        std::fwprintf(stderr, L"no viewer window\n");
        return 1;
    }
    SetForegroundWindow(viewer);
    SetCursorPos(x, y);
    Sleep(200);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    send_one(in);
    in.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    send_one(in);
    Sleep(300);
    INPUT key{};
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = 'A';
    key.ki.wScan = 0x1E;
    send_one(key);
    key.ki.dwFlags = KEYEVENTF_KEYUP;
    send_one(key);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wcscmp(argv[1], L"send") == 0)
        return run_send(static_cast<int>(std::wcstol(argv[2], nullptr, 10)),
                        static_cast<int>(std::wcstol(argv[3], nullptr, 10)));
    if (argc == 2) return run_probe(argv[1]);
    std::fwprintf(stderr, L"usage: e2e_probe LOGFILE | e2e_probe send X Y\n");
    return 2;
}
