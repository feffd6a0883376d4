// The streaming loop over the real GDI capturer under Wine: what the viewer
// decodes from the tiles must show a window of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "host/codec.h"
#include "host/stream.h"
#include "stream_support.h"

namespace vantrel {
namespace {

using namespace stream_testing;

// The window's edges do not fall on multiples of 64, so it covers parts of several tiles and a
// tile drawn in the wrong place would show.
constexpr int kLeft = 100, kTop = 120, kWidth = 200, kHeight = 150;
constexpr COLORREF kColour = RGB(0x20, 0xC0, 0x60);

LRESULT CALLBACK paint_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        // BeginPaint marks the window as painted. Without it Windows would keep producing
        // WM_PAINT, and the loop in pump() would not end.
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH brush = CreateSolidBrush(kColour);
        RECT r{0, 0, kWidth, kHeight};
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST(ScreenStreamOnWine, ViewerDecodesWhatTheScreenShows) {
    // This is set before use_dxgi_capture() is called below, and removed at the end so that later
    // tests in the process do not inherit it.
    SetEnvironmentVariableW(L"KIVRA_CAPTURE", L"gdi");
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = paint_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VantrelStreamProbe";
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP | WS_VISIBLE, kLeft,
                                kTop, kWidth, kHeight, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    UpdateWindow(hwnd);
    // Gives the window about half a second to appear and paint. It has to happen now, because this
    // thread is busy inside run_screen_stream later and handles no window messages there.
    for (int i = 0; i < 25; ++i) {
        pump();
        Sleep(20);
    }

    Result<ScreenCapturer> capturer = create_screen_capturer(use_dxgi_capture(), 0);
    ASSERT_TRUE(capturer.has_value());
    auto wire = std::make_shared<Wire>();
    auto writer = writer_over(wire);
    SessionValues values(true);
    // run_screen_stream blocks this thread in real time, so the stop flag has to be set from
    // another one.
    std::thread stopper([&] {
        Sleep(1500);
        values.stop.store(true);
    });
    Status s = run_screen_stream(*capturer, *writer, values, true);
    // The join comes before the assertion, since a failed ASSERT leaves the test and destroying a
    // joinable std::thread terminates the process.
    stopper.join();
    ASSERT_TRUE(s.has_value()) << s.error().text;

    FakeClock clock;
    Viewer viewer(wire, clock);
    viewer.poll();
    const auto w = static_cast<std::uint32_t>(capturer->width()), h = static_cast<std::uint32_t>(capturer->height());
    // The fill value has its top byte set, unlike the expected colour, so a pixel that no tile
    // covered can be found afterwards.
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(w) * h, 0xFFFFFFFFu);
    const MutableFrameView view{picture.data(), w, h, w};
    bool list_seen = false;
    // Tiles are decoded in order of arrival, so a later one replaces the older picture beneath it.
    for (const Received& r : viewer.messages) {
        if (const auto* t = std::get_if<Tile>(&r.message)) {
            ASSERT_TRUE(decode_tile_body(t->data, {t->x, t->y, t->w, t->h}, view).has_value());
        }
        if (const auto* l = std::get_if<MonitorList>(&r.message)) {
            list_seen = true;
            EXPECT_EQ(l->current, 0);
            EXPECT_EQ(l->monitors, (std::vector<MonitorEntry>{{1280, 800, true}}));
        }
    }
    EXPECT_TRUE(list_seen);
    // Frame pixels hold red in the high byte of the three, while a COLORREF holds it in the low
    // one, so kColour cannot be compared directly.
    const std::uint32_t expected = (0x20u << 16) | (0xC0u << 8) | 0x60u;
    // Checks the window's centre, x = 200 and y = 195, and then a point 3 pixels inside its top
    // left corner, which would miss if the picture were shifted.
    EXPECT_EQ(picture[static_cast<std::size_t>(kTop + kHeight / 2) * w + kLeft + kWidth / 2], expected);
    EXPECT_EQ(picture[static_cast<std::size_t>(kTop + 3) * w + kLeft + 3], expected);
    // Every pixel arrived (the first frame is complete).
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 0xFFFFFFFFu), 0);
    DestroyWindow(hwnd);
    SetEnvironmentVariableW(L"KIVRA_CAPTURE", nullptr);
}

}  // namespace
}  // namespace vantrel
