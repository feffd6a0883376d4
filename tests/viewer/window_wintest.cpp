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

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::HostLink;
using testing::ScriptedHost;

constexpr std::uint32_t kPicW = 320, kPicH = 200;
constexpr std::uint32_t kBlockW = 80, kBlockH = 50;  // a 4 x 4 grid of flat colours

std::uint32_t block_colour(std::uint32_t bx, std::uint32_t by) {
    static const std::uint32_t colours[16] = {
        0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080,
        0x800000, 0x008000, 0x000080, 0xC0C0C0, 0xFF8000, 0x0080FF, 0x80FF00, 0x402010,
    };
    return colours[by * 4 + bx];
}

std::vector<std::uint32_t> known_picture() {
    std::vector<std::uint32_t> px(kPicW * kPicH);
    for (std::uint32_t y = 0; y < kPicH; ++y)
        for (std::uint32_t x = 0; x < kPicW; ++x) px[y * kPicW + x] = block_colour(x / kBlockW, y / kBlockH);
    return px;
}

std::vector<Message> picture_messages() {
    const auto px = known_picture();
    const FrameView frame{px.data(), kPicW, kPicH, kPicW};
    std::vector<std::uint32_t> none(px.size(), 0xFFFFFFFF);
    const FrameView prev{none.data(), kPicW, kPicH, kPicW};
    std::vector<Message> out{ScreenSize{kPicW, kPicH}};
    for (auto& m : testing::changed_tile_messages(prev, frame)) out.push_back(std::move(m));
    return out;
}

// What the host received, shared with the test's thread.
struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Message> messages;
    bool ended = false;

    void add(Message msg) {
        std::lock_guard l(m);
        messages.push_back(std::move(msg));
        cv.notify_all();
    }
    void end() {
        std::lock_guard l(m);
        ended = true;
        cv.notify_all();
    }
    // Waits until `pred` holds over the messages so far (or 10 s pass).
    bool wait(const std::function<bool(const std::vector<Message>&)>& pred) {
        std::unique_lock l(m);
        return cv.wait_for(l, 10s, [&] { return pred(messages); });
    }
    std::vector<Message> copy() {
        std::lock_guard l(m);
        return messages;
    }
    std::size_t size() {
        std::lock_guard l(m);
        return messages.size();
    }
};

// The session as the host plays it: accept, send `script`'s messages, then
// record everything the viewer sends until it closes.
// With `keep_talking`, the host sends a KeepAlive every 250 ms for that long
// first (the status line is updated only as messages arrive).
ScriptedHost::Script host_script(SessionInfo info, std::vector<Message> to_send, Received& got,
                                 std::uint8_t challenge = 0x01,
                                 std::chrono::milliseconds keep_talking = std::chrono::milliseconds(0)) {
    return [info, to_send = std::move(to_send), &got, challenge, keep_talking](HostLink& link) {
        auto ok = link.open(challenge, "");
        if (!ok || !*ok) {
            got.end();
            return;
        }
        if (!link.send(info)) return got.end();
        for (const Message& m : to_send)
            if (!link.send(m)) return got.end();
        for (auto waited = 0ms; waited < keep_talking; waited += 250ms) {
            std::this_thread::sleep_for(250ms);
            if (!link.send(KeepAlive{})) return got.end();
        }
        for (;;) {
            auto m = link.read();
            if (!m) break;
            got.add(std::move(*m));
        }
        got.end();
    };
}

SessionInfo screen_info(std::uint32_t w, std::uint32_t h, std::uint8_t flags = SESSION_CODEC_TILES) {
    SessionInfo info;
    info.accepted = true;
    info.width = w;
    info.height = h;
    info.flags = flags;
    return info;
}

// The viewer run on a thread of its own (it is the window's UI thread).
struct ViewerProcess {
    std::thread thread;
    Status result;
    std::mutex m;
    std::vector<std::string> boxes;
    std::vector<std::string> prompts;  // "Kind|note" of each prompt, answered with cancel

    void start(const std::string& target, std::optional<std::string> password = std::nullopt) {
        thread = std::thread([this, target, password] {
            ViewerRunOptions options;
            options.error_box = [this](const std::string& text) {
                std::lock_guard l(m);
                boxes.push_back(text);
            };
            options.ask_code = [this](const std::string&, CodeKind kind, const std::string& note) {
                std::lock_guard l(m);
                prompts.push_back(std::string(code_kind_name(kind)) + "|" + note);
                return PromptResult::cancelled();
            };
            result = run_viewer(target, password, options);
        });
    }
    void join() {
        if (thread.joinable()) thread.join();
    }
    ~ViewerProcess() { join(); }
};

// The viewer window of this process (other test processes may share the
// display).
HWND own_viewer_window() {
    for (HWND w = FindWindowExW(nullptr, nullptr, VIEWER_CLASS_NAME, nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, VIEWER_CLASS_NAME, nullptr)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId()) return w;
    }
    return nullptr;
}

HWND wait_for_window() {
    for (int i = 0; i < 200; ++i) {
        if (HWND w = own_viewer_window()) return w;
        std::this_thread::sleep_for(50ms);
    }
    return nullptr;
}

// The window's client area as 0x00RRGGBB pixels, read from its DC.
struct Capture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> px;
    std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF; }
};

Capture capture_client(HWND window) {
    Capture c;
    RECT r{};
    GetClientRect(window, &r);
    c.width = r.right;
    c.height = r.bottom;
    if (c.width <= 0 || c.height <= 0) return c;
    HDC wdc = GetDC(window);
    HDC mem = CreateCompatibleDC(wdc);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof bmi.bmiHeader;
    bmi.bmiHeader.biWidth = c.width;
    bmi.bmiHeader.biHeight = -c.height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(wdc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, c.width, c.height, wdc, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    c.px.assign(p, p + static_cast<std::size_t>(c.width) * c.height);
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(window, wdc);
    return c;
}

// Writes the capture as a 32-bit BMP when VANTREL_VIEWER_SHOTS names a
// folder (for a person to look at).
void save_capture(const Capture& c, const char* name) {
    const char* dir = std::getenv("VANTREL_VIEWER_SHOTS");
    if (dir == nullptr || c.px.empty()) return;
    const std::string path = std::string(dir) + "/" + name + ".bmp";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    BITMAPFILEHEADER fh{};
    BITMAPINFOHEADER ih{};
    ih.biSize = sizeof ih;
    ih.biWidth = c.width;
    ih.biHeight = -c.height;
    ih.biPlanes = 1;
    ih.biBitCount = 32;
    ih.biCompression = BI_RGB;
    const DWORD data = static_cast<DWORD>(c.px.size() * 4);
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof ih;
    fh.bfSize = fh.bfOffBits + data;
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&ih, sizeof ih, 1, f);
    std::fwrite(c.px.data(), 4, c.px.size(), f);
    std::fclose(f);
}

bool near_colour(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

// Every block's middle region, seen through the scaled picture rectangle,
// within a tolerance; returns how many sample points differ.
int picture_mismatches(const Capture& c, const PictureRect& r) {
    int bad = 0;
    for (std::uint32_t by = 0; by < 4; ++by)
        for (std::uint32_t bx = 0; bx < 4; ++bx)
            for (int sy = 1; sy <= 3; ++sy)
                for (int sx = 1; sx <= 3; ++sx) {
                    // Sample points in the block's middle half: clear of the
                    // edges that scaling blends.
                    const double fx = (bx * kBlockW + kBlockW * (0.25 + 0.125 * sx)) / kPicW;
                    const double fy = (by * kBlockH + kBlockH * (0.25 + 0.125 * sy)) / kPicH;
                    const int x = r.x + static_cast<int>(fx * r.width);
                    const int y = r.y + static_cast<int>(fy * r.height);
                    if (x < 0 || y < 0 || x >= c.width || y >= c.height ||
                        !near_colour(c.at(x, y), block_colour(bx, by), 24))
                        ++bad;
                }
    return bad;
}

PictureRect expected_rect(HWND window, std::uint32_t pw, std::uint32_t ph) {
    RECT cr{};
    GetClientRect(window, &cr);
    PictureLayout l;
    l.picture_width = pw;
    l.picture_height = ph;
    l.client = {cr.right, cr.bottom};
    HDC screen = GetDC(nullptr);
    l.scale = static_cast<float>(GetDeviceCaps(screen, LOGPIXELSX)) / 96.0f;
    ReleaseDC(nullptr, screen);
    return picture_rect(l);
}

// Waits until the window shows the host's picture below a white strip (a
// capture may fall in the middle of a paint); the last capture is kept.
bool wait_for_picture(HWND window, Capture& last, int& mismatches) {
    const PictureRect r = expected_rect(window, kPicW, kPicH);
    for (int i = 0; i < 100; ++i) {
        last = capture_client(window);
        mismatches = picture_mismatches(last, r);
        if (mismatches == 0 && !last.px.empty() && near_colour(last.at(last.width / 2, 5), 0xFFFFFF, 8)) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::string describe(const std::vector<Message>& ms) {
    std::string out;
    for (const auto& m : ms) {
        if (const auto* p = std::get_if<PointerMove>(&m))
            out += "move(" + std::to_string(p->x) + "," + std::to_string(p->y) + ") ";
        else if (const auto* b = std::get_if<MouseButton>(&m))
            out += "button(" + std::to_string(b->button) + (b->down ? ",down) " : ",up) ");
        else if (const auto* k = std::get_if<Key>(&m))
            out += "key(" + std::to_string(k->virtual_key) + (k->released ? ",up) " : ",down) ");
        else
            out += "type" + std::to_string(wire_type_of(m)) + " ";
    }
    return out;
}

template <class T>
std::vector<T> all_of(const std::vector<Message>& ms) {
    std::vector<T> out;
    for (const auto& m : ms)
        if (const auto* p = std::get_if<T>(&m)) out.push_back(*p);
    return out;
}

LPARAM key_lparam(std::uint32_t scan, bool extended, bool up) {
    std::uint32_t v = 1 | (scan << 16) | (extended ? 1u << 24 : 0u);
    if (up) v |= 0xC0000000u;
    return static_cast<LPARAM>(static_cast<std::int32_t>(v));
}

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

// Pixels of the strip near `rgb` (text drawn in that colour).
int strip_pixels_near(const Capture& c, std::uint32_t rgb) {
    int n = 0;
    for (int y = 0; y < std::min(c.height, 44); ++y)
        for (int x = 0; x < c.width; ++x)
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
            if (!c.px.empty() && strip_pixels_near(c, rgb) > 20) return c;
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
    if (!status.px.empty()) EXPECT_LT(strip_pixels_near(status, 0x1556CF), 5);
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
