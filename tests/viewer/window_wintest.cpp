// The viewer run and its window under Wine: a scripted host in this process
// sends a known picture over loopback; the window's pixels must show it, and
// keys and clicks given to the window must reach the host.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include "drawing/wide.h"
#include "host/codec.h"
#include "support/tile_messages.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "viewer/run.h"
#include "viewer/window.h"
#include "viewer/window_win.h"
#include "viewer_window_support.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using namespace viewer_window_test;
using testing::HostLink;
using testing::ScriptedHost;

class ViewerWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("KIVRA_HOME", home.path());
        env.set("KIVRA_OPEN", std::nullopt);
    }
    testing::ScratchDir home{"viewer-window"};
    testing::ScopedEnv env;
};

TEST_F(ViewerWindowTest, ShowsTheHostPictureAndSendsKeysAndClicks) {
    Received got;
    ScriptedHost host(host_script(screen_info(kPicW, kPicH), picture_messages(), got));
    ViewerProcess viewer;
    viewer.start(host.address());
    HWND window = wait_for_window();
    ASSERT_NE(window, nullptr);

    Capture shot;
    int mismatches = -1;
    const bool shown = wait_for_picture(window, shot, mismatches);
    save_capture(shot, "viewer-picture");
    EXPECT_TRUE(shown) << mismatches << " of 144 sample points differ, or the strip is not white";
    const PictureRect r = expected_rect(window, kPicW, kPicH);
    // The bands beside the fitted picture are black, the strip above white.
    if (r.x > 2) EXPECT_EQ(shot.at(r.x / 2, r.y + r.height / 2), 0u);
    EXPECT_TRUE(near_colour(shot.at(shot.width / 2, 5), 0xFFFFFF, 8));
    // The title names the host.
    wchar_t title[200] = {};
    GetWindowTextW(window, title, 200);
    EXPECT_EQ(from_wide(title).rfind("Vantrel — " + host.address() + " · ID ", 0), 0u) << from_wide(title);

    // Keys: a plain key, then Alt+F4, which goes to the host and does not
    // close the viewer.
    PostMessageW(window, WM_KEYDOWN, 'A', key_lparam(0x1E, false, false));
    PostMessageW(window, WM_KEYUP, 'A', key_lparam(0x1E, false, true));
    PostMessageW(window, WM_SYSKEYDOWN, VK_MENU, key_lparam(0x38, false, false) | (1 << 29));
    PostMessageW(window, WM_SYSKEYDOWN, VK_F4, key_lparam(0x3E, false, false) | (1 << 29));
    PostMessageW(window, WM_SYSKEYUP, VK_F4, key_lparam(0x3E, false, true) | (1 << 29));
    PostMessageW(window, WM_SYSKEYUP, VK_MENU, key_lparam(0x38, false, true));
    ASSERT_TRUE(got.wait([](const auto& ms) { return all_of<Key>(ms).size() >= 6; }));
    {
        const auto keys = all_of<Key>(got.copy());
        const std::vector<Key> expected = {{'A', 0x1E, false, false},   {'A', 0x1E, false, true},
                                           {VK_MENU, 0x38, false, false}, {VK_F4, 0x3E, false, false},
                                           {VK_F4, 0x3E, false, true},    {VK_MENU, 0x38, false, true}};
        EXPECT_EQ(keys, expected);
    }
    EXPECT_TRUE(IsWindow(window));

    // A held Shift is released on the host when the window loses the focus.
    PostMessageW(window, WM_KEYDOWN, VK_SHIFT, key_lparam(0x2A, false, false));
    PostMessageW(window, WM_KILLFOCUS, 0, 0);
    ASSERT_TRUE(got.wait([](const auto& ms) { return all_of<Key>(ms).size() >= 8; }));
    EXPECT_EQ(all_of<Key>(got.copy()).back(), (Key{VK_SHIFT, 0x2A, false, true}));

    // A click in the middle of the picture, and a move to its bottom-right
    // corner.
    const int cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    // Sent, not posted: Wine may drop a posted WM_MOUSEMOVE.
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(cx, cy));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(cx, cy));
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(r.x + r.width - 1, r.y + r.height - 1));
    SendMessageW(window, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(cx, 10));  // on the strip: not sent
    SendMessageW(window, WM_RBUTTONUP, 0, MAKELPARAM(cx, 10));             // its release is
    ASSERT_TRUE(got.wait([](const auto& ms) { return all_of<MouseButton>(ms).size() >= 3; }))
        << describe(got.copy());
    {
        // Wine may add moves of its own (the real cursor lies over the
        // window), so each button is checked with the move just before it.
        const auto ms = got.copy();
        std::vector<std::pair<MouseButton, PointerMove>> pressed;
        bool corner = false;
        for (std::size_t i = 0; i < ms.size(); ++i) {
            if (const auto* p = std::get_if<PointerMove>(&ms[i])) corner = corner || (p->x == 65535 && p->y == 65535);
            const auto* b = std::get_if<MouseButton>(&ms[i]);
            if (!b) continue;
            ASSERT_GT(i, 0u);
            const auto* before = std::get_if<PointerMove>(&ms[i - 1]);
            ASSERT_NE(before, nullptr) << "a button without its position";
            pressed.emplace_back(*b, *before);
        }
        ASSERT_EQ(pressed.size(), 3u);
        const MappedPointer mid = map_pointer(r, cx, cy);
        EXPECT_EQ(pressed[0].first, (MouseButton{BUTTON_LEFT, true}));
        EXPECT_EQ(pressed[0].second, (PointerMove{mid.x, mid.y}));
        EXPECT_NEAR(mid.x, 32767, 80);
        EXPECT_NEAR(mid.y, 32767, 120);
        EXPECT_EQ(pressed[1].first, (MouseButton{BUTTON_LEFT, false}));
        EXPECT_EQ(pressed[1].second, (PointerMove{mid.x, mid.y}));
        EXPECT_EQ(pressed[2].first, (MouseButton{BUTTON_RIGHT, false}));
        EXPECT_EQ(pressed[2].second.y, 0);  // the strip's release, clamped onto the top edge
        EXPECT_TRUE(corner) << "the move to the bottom-right corner: " << describe(ms);
    }

    // The user closes the window: Bye goes out, no box is shown.
    PostMessageW(window, WM_CLOSE, 0, 0);
    viewer.join();
    EXPECT_TRUE(viewer.result.has_value()) << viewer.result.error().text;
    EXPECT_TRUE(viewer.boxes.empty());
    host.join();
    const auto final_messages = got.copy();
    ASSERT_FALSE(final_messages.empty());
    EXPECT_TRUE(std::holds_alternative<Bye>(final_messages.back()));
}

TEST_F(ViewerWindowTest, InjectedKeyboardAndMouseInputReachTheHost) {
    Received got;
    ScriptedHost host(host_script(screen_info(kPicW, kPicH), picture_messages(), got));
    ViewerProcess viewer;
    viewer.start(host.address());
    HWND window = wait_for_window();
    ASSERT_NE(window, nullptr);
    Capture shot;
    int mismatches = -1;
    ASSERT_TRUE(wait_for_picture(window, shot, mismatches));

    // SendInput goes to the window with the focus.
    SetForegroundWindow(window);
    for (int i = 0; i < 50 && GetForegroundWindow() != window; ++i) std::this_thread::sleep_for(20ms);
    INPUT in[2] = {};
    for (auto& i : in) {
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = 'K';
        i.ki.wScan = static_cast<WORD>(MapVirtualKeyW('K', MAPVK_VK_TO_VSC));
    }
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
    EXPECT_TRUE(got.wait([](const auto& ms) {
        const auto keys = all_of<Key>(ms);
        return std::count_if(keys.begin(), keys.end(), [](const Key& k) { return k.virtual_key == 'K'; }) >= 2;
    }));
    const auto keys = all_of<Key>(got.copy());
    ASSERT_GE(keys.size(), 2u);
    EXPECT_FALSE(keys[0].released);
    EXPECT_TRUE(keys[1].released);

    // Shift held while the user switches to another window: the host gets
    // its release.
    INPUT shift = {};
    shift.type = INPUT_KEYBOARD;
    shift.ki.wVk = VK_SHIFT;
    shift.ki.wScan = static_cast<WORD>(MapVirtualKeyW(VK_SHIFT, MAPVK_VK_TO_VSC));
    ASSERT_EQ(SendInput(1, &shift, sizeof(INPUT)), 1u);
    ASSERT_TRUE(got.wait([](const auto& ms) {
        const auto k = all_of<Key>(ms);
        return !k.empty() && k.back().virtual_key == VK_SHIFT && !k.back().released;
    }));
    HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    EXPECT_TRUE(got.wait([](const auto& ms) {
        const auto k = all_of<Key>(ms);
        return !k.empty() && k.back().virtual_key == VK_SHIFT && k.back().released;
    })) << describe(got.copy());
    shift.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &shift, sizeof(INPUT));  // leave the local keyboard as it was
    DestroyWindow(other);
    SetForegroundWindow(window);
    for (int i = 0; i < 50 && GetForegroundWindow() != window; ++i) std::this_thread::sleep_for(20ms);

    // A real click at the picture's centre: the pointer is placed with
    // SetCursorPos (absolute), the buttons come from SendInput.
    const PictureRect r = expected_rect(window, kPicW, kPicH);
    POINT centre{r.x + r.width / 2, r.y + r.height / 2};
    ClientToScreen(window, &centre);
    ASSERT_TRUE(SetCursorPos(centre.x, centre.y));
    INPUT click[2] = {};
    click[0].type = click[1].type = INPUT_MOUSE;
    click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ASSERT_EQ(SendInput(2, click, sizeof(INPUT)), 2u);
    ASSERT_TRUE(got.wait([](const auto& ms) { return all_of<MouseButton>(ms).size() >= 2; })) << describe(got.copy());
    const auto ms = got.copy();
    EXPECT_EQ(all_of<MouseButton>(ms), (std::vector<MouseButton>{{BUTTON_LEFT, true}, {BUTTON_LEFT, false}}));
    const auto moves = all_of<PointerMove>(ms);
    ASSERT_FALSE(moves.empty());
    EXPECT_NEAR(moves.back().x, 32767, 300);
    EXPECT_NEAR(moves.back().y, 32767, 400);

    PostMessageW(window, WM_CLOSE, 0, 0);
    viewer.join();
}

TEST_F(ViewerWindowTest, HostThatEndsTheSessionClosesTheWindowWithItsReason) {
    Received got;
    std::vector<Message> script = picture_messages();
    script.push_back(Bye{});
    ScriptedHost host(host_script(screen_info(kPicW, kPicH), script, got));
    ViewerProcess viewer;
    viewer.start(host.address());
    viewer.join();
    EXPECT_TRUE(viewer.result.has_value());
    ASSERT_EQ(viewer.boxes.size(), 1u);
    EXPECT_EQ(viewer.boxes[0], "Αποσύνδεση: ο host έκλεισε τη σύνδεση");
    EXPECT_EQ(own_viewer_window(), nullptr);
    host.join();
}

TEST_F(ViewerWindowTest, HostThatWantsACodeOpensThePromptAndCancelEndsQuietly) {
    Received got;
    ScriptedHost host(host_script(screen_info(kPicW, kPicH), {}, got, 0x05));
    ViewerProcess viewer;
    viewer.start(host.address());
    viewer.join();
    EXPECT_TRUE(viewer.result.has_value()) << viewer.result.error().text;
    ASSERT_EQ(viewer.prompts.size(), 1u);
    EXPECT_EQ(viewer.prompts[0], "Permanent|");
    EXPECT_TRUE(viewer.boxes.empty());
    EXPECT_EQ(own_viewer_window(), nullptr);
    host.join();
}

TEST_F(ViewerWindowTest, RefusedConnectionShowsTheFailureBox) {
    // A port nobody listens on.
    auto l = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(l);
    const std::string address = "127.0.0.1:" + std::to_string(l->local_port());
    *l = TcpListener();
    ViewerProcess viewer;
    viewer.start(address, "unused-password");
    viewer.join();
    ASSERT_FALSE(viewer.result.has_value());
    ASSERT_EQ(viewer.boxes.size(), 1u);
    EXPECT_EQ(viewer.boxes[0], "Αποτυχία σύνδεσης στο " + address + ":\n" + viewer.result.error().text);
}

// The strip's message area in client pixels: between the toolbar's two
// groups of buttons (whose icons and arrows have colours of their own).
std::pair<int, int> message_area(HWND window) {
    const auto* ctx = reinterpret_cast<ViewerWindowContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    std::lock_guard lock(ctx->shared->ui_lock);
    int left = 0, right = 1 << 30;
    for (const ToolbarHit& h : ctx->shared->ui.toolbar_hits) {
        if (h.button <= 10) left = std::max(left, h.right);
        else right = std::min(right, h.left);
    }
    return {left, right};
}

// Pixels of the message area near `rgb` (text drawn in that colour).
int strip_pixels_near(const Capture& c, std::uint32_t rgb, std::pair<int, int> area) {
    int n = 0;
    for (int y = 0; y < std::min(c.height, 44); ++y)
        for (int x = std::max(area.first, 0); x < std::min(c.width, area.second); ++x)
            if (near_colour(c.at(x, y), rgb, 40)) ++n;
    return n;
}

TEST_F(ViewerWindowTest, BannerShowsForSixSecondsThenTheStatusLine) {
    Received got;
    std::vector<Message> script = picture_messages();
    script.push_back(Notice{"Ειδοποίηση από τον host"});
    ScriptedHost host(host_script(screen_info(kPicW, kPicH), script, got, 0x01, 12s));
    ViewerProcess viewer;
    viewer.start(host.address());
    HWND window = wait_for_window();
    ASSERT_NE(window, nullptr);
    const auto wait_for_strip = [&](std::uint32_t rgb, int tenths) {
        for (int i = 0; i < tenths; ++i) {
            Capture c = capture_client(window);
            if (!c.px.empty() && strip_pixels_near(c, rgb, message_area(window)) > 20) return c;
            std::this_thread::sleep_for(100ms);
        }
        return Capture{};
    };
    const Capture banner = wait_for_strip(0x1556CF, 50);
    save_capture(banner, "viewer-banner");
    EXPECT_FALSE(banner.px.empty()) << "the banner (blue text) did not show";
    // Once it expires the grey status line takes its place.
    const Capture status = wait_for_strip(0x5B6B80, 100);
    EXPECT_FALSE(status.px.empty()) << "the status line (grey text) did not show";
    if (!status.px.empty()) EXPECT_LT(strip_pixels_near(status, 0x1556CF, message_area(window)), 5);
    PostMessageW(window, WM_CLOSE, 0, 0);
    viewer.join();
}

TEST_F(ViewerWindowTest, ClipboardTextGoesBothWaysWithoutBouncingBack) {
    Received got;
    std::vector<Message> script = picture_messages();
    script.push_back(Clipboard{"κείμενο του host"});
    ScriptedHost host(host_script(screen_info(kPicW, kPicH), script, got));
    ViewerProcess viewer;
    viewer.start(host.address());
    HWND window = wait_for_window();
    ASSERT_NE(window, nullptr);

    // The host's text reaches the local clipboard...
    std::optional<std::string> local;
    for (int i = 0; i < 100 && local != "κείμενο του host"; ++i) {
        std::this_thread::sleep_for(100ms);
        local = read_clipboard_text(nullptr);
    }
    EXPECT_EQ(local, "κείμενο του host");
    // ...and is not sent back by the next polls.
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(all_of<Clipboard>(got.copy()).empty());

    // Text copied here goes to the host.
    // Windows wants a window as the clipboard's owner to take the text.
    HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(write_clipboard_text(owner, "τοπικό κείμενο"));
    DestroyWindow(owner);
    EXPECT_TRUE(got.wait([](const auto& ms) { return !all_of<Clipboard>(ms).empty(); }));
    const auto sent = all_of<Clipboard>(got.copy());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "τοπικό κείμενο");
    PostMessageW(window, WM_CLOSE, 0, 0);
    viewer.join();
}

// Runs also without GDI+ (ctest's viewer_without_gdiplus): the texts are GDI.
TEST_F(ViewerWindowTest, NoPictureScreenShowsItsTexts) {
    Received got;
    ScriptedHost host(host_script(screen_info(0, 0, SESSION_CODEC_TILES | SESSION_NOT_SCREEN), {}, got));
    ViewerProcess viewer;
    viewer.start(host.address());
    HWND window = wait_for_window();
    ASSERT_NE(window, nullptr);
    // The first line (white) and the second (light blue-grey) on the dark
    // blue area, in their rows.
    bool seen = false;
    Capture c;
    for (int i = 0; i < 100 && !seen; ++i) {
        std::this_thread::sleep_for(100ms);
        c = capture_client(window);
        if (c.px.empty()) continue;
        int background = 0, white = 0, grey = 0;
        const int strip = toolbar_strip_height(1.0f);
        for (int y = strip; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint32_t p = c.at(x, y);
                if (p == 0x0E2A47) ++background;
                if (near_colour(p, 0xFFFFFF, 40)) ++white;
                if (near_colour(p, 0xC9D5E3, 30)) ++grey;
            }
        seen = background > c.width * (c.height - strip) / 2 && white > 50 && grey > 50;
    }
    save_capture(c, std::getenv("VANTREL_EXPECT_NO_GDIPLUS") ? "viewer-no-picture-no-gdiplus" : "viewer-no-picture");
    EXPECT_TRUE(seen) << "no-picture screen not drawn";
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, static_cast<LONG>(WS_OVERLAPPEDWINDOW));
    RECT wr{};
    GetWindowRect(window, &wr);
    EXPECT_EQ(wr.right - wr.left, 860);
    EXPECT_EQ(wr.bottom - wr.top, 460);
    PostMessageW(window, WM_CLOSE, 0, 0);
    viewer.join();
    EXPECT_TRUE(viewer.result.has_value());
}

}  // namespace
}  // namespace vantrel
