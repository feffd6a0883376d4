// Input injection into a real window under Wine: a probe window of the
// test's own must receive the clicks and keys that the receive loop injects.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "host/pointer_state.h"
#include "host/receive.h"
#include "stream_support.h"
#include "transport/session_io.h"

namespace vantrel {
namespace {

using namespace stream_testing;

constexpr int kLeft = 300, kTop = 200, kWidth = 400, kHeight = 300;

struct Seen {
    std::vector<POINT> left_down;
    int left_up = 0;
    int right_down = 0;
    std::vector<WPARAM> key_down;
    std::vector<unsigned> key_down_scan;  // bits 16-23 of lParam
    std::vector<unsigned> key_up_scan;
    std::vector<WPARAM> chars;
};

Seen* g_seen = nullptr;

LRESULT CALLBACK probe_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_seen) {
        switch (msg) {
        case WM_LBUTTONDOWN: g_seen->left_down.push_back({LOWORD(lp), HIWORD(lp)}); break;
        case WM_LBUTTONUP: ++g_seen->left_up; break;
        case WM_RBUTTONDOWN: ++g_seen->right_down; break;
        case WM_KEYDOWN:
            g_seen->key_down.push_back(wp);
            g_seen->key_down_scan.push_back((static_cast<unsigned>(lp) >> 16) & 0xFF);
            break;
        case WM_KEYUP: g_seen->key_up_scan.push_back((static_cast<unsigned>(lp) >> 16) & 0xFF); break;
        case WM_CHAR: g_seen->chars.push_back(wp); break;
        default: break;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

void pump_for(int ms, const std::function<bool()>& done) {
    for (int waited = 0; waited < ms; waited += 20) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done()) return;
        Sleep(20);
    }
}

class InjectedInput : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &seen;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = probe_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = L"VantrelInputProbe";
        RegisterClassExW(&wc);
        hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"probe", WS_POPUP | WS_VISIBLE, kLeft, kTop, kWidth,
                               kHeight, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(hwnd, nullptr);
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
        pump_for(300, [] { return false; });
        // One monitor: the geometry the capturer would publish.
        const std::vector<MonitorRect> monitors = list_monitors();
        publish_capture_geometry(capture_geometry_of(monitors, 0));
        screen = monitors[0];
    }
    void TearDown() override {
        g_seen = nullptr;
        if (hwnd) DestroyWindow(hwnd);
        pointer_highlight = false;
        last_remote_input = 0;
    }

    // The viewer's position (0..65535 across the picture) of a screen pixel.
    std::uint16_t viewer_x(int px) const { return static_cast<std::uint16_t>(px * 65535 / (screen.width - 1)); }
    std::uint16_t viewer_y(int py) const { return static_cast<std::uint16_t>(py * 65535 / (screen.height - 1)); }

    // Runs the receive loop with the real injector over these messages.
    void run_loop(const std::vector<Message>& messages) {
        auto in = std::make_shared<Wire>();
        SecureWriter viewer = secure_writer_over(in);
        for (const Message& m : messages) ASSERT_TRUE(write_message(viewer, m).has_value());
        auto out = std::make_shared<Wire>();
        ReceiveLoopInputs inputs{secure_reader_over(in), "test", std::make_shared<SessionValues>(true),
                                 writer_over(out), nullptr, {}, nullptr, nullptr};
        std::thread t(host_receive_loop, std::move(inputs));
        t.join();
    }

    Seen seen;
    HWND hwnd = nullptr;
    MonitorRect screen;
};

TEST_F(InjectedInput, ClickLandsWhereTheViewerPointed) {
    const int px = kLeft + 120, py = kTop + 80;
    run_loop({PointerMove{viewer_x(px), viewer_y(py)}, MouseButton{BUTTON_LEFT, true}, MouseButton{BUTTON_LEFT, false}});
    pump_for(3000, [&] { return seen.left_up > 0; });
    ASSERT_EQ(seen.left_down.size(), 1u);
    EXPECT_EQ(seen.left_up, 1);
    EXPECT_NEAR(seen.left_down[0].x, 120, 2);
    EXPECT_NEAR(seen.left_down[0].y, 80, 2);
    EXPECT_NE(last_remote_input.load(), 0u);
}

TEST_F(InjectedInput, TypedTextArrivesAsCharacters) {
    run_loop({PointerMove{viewer_x(kLeft + 10), viewer_y(kTop + 10)}, MouseButton{BUTTON_LEFT, true},
              MouseButton{BUTTON_LEFT, false}, TypeText{"aΩ\tb"}});
    pump_for(3000, [&] { return seen.chars.size() >= 3 && !seen.key_up_scan.empty(); });
    // Wine 8 gives keys injected by scan code no virtual key (Windows maps
    // them through the layout), so the Tab shows as its scan code, not a character.
    EXPECT_EQ(seen.chars, (std::vector<WPARAM>{L'a', 0x03A9, L'b'}));
    EXPECT_NE(std::find(seen.key_down_scan.begin(), seen.key_down_scan.end(), SCAN_TAB), seen.key_down_scan.end());
    EXPECT_NE(std::find(seen.key_up_scan.begin(), seen.key_up_scan.end(), SCAN_TAB), seen.key_up_scan.end());
}

TEST_F(InjectedInput, KeysByScanCodeAndAHeldKeyIsReleasedAtTheEnd) {
    // 'A' by scan code 0x1E, then Shift (0x2A) pressed and never let go by the viewer.
    run_loop({PointerMove{viewer_x(kLeft + 10), viewer_y(kTop + 10)}, MouseButton{BUTTON_LEFT, true},
              MouseButton{BUTTON_LEFT, false}, Key{0, 0x1E, false, false}, Key{0, 0x1E, false, true},
              Key{0, 0x2A, false, false}});
    pump_for(3000, [&] { return seen.key_up_scan.size() >= 2; });
    EXPECT_EQ(seen.key_down_scan, (std::vector<unsigned>{0x1E, 0x2A}));
    // The loop let go of Shift when the stream ended.
    EXPECT_EQ(seen.key_up_scan, (std::vector<unsigned>{0x1E, 0x2A}));
}

}  // namespace
}  // namespace vantrel
