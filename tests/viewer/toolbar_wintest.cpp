// The toolbar under Wine: the real viewer run against a scripted host. Menus
// are answered through the popup seam; what a button sends must reach the
// host as that message, what it only shows is read back from the window's
// state.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "drawing/gfx.h"
#include "ground/env.h"
#include "comms/chatwin.h"
#include "ground/files.h"
#include "support/recorded_viewer.h"
#include "viewer/toolbar.h"
#include "viewer/toolbar_win.h"
#include "viewer_window_support.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using namespace viewer_window_test;
using testing::ScriptedHost;

ViewerShared& shared_of(HWND window) {
    return *reinterpret_cast<ViewerWindowContext*>(GetWindowLongPtrW(window, GWLP_USERDATA))->shared;
}

// The button's rectangle once a paint has laid the toolbar out.
std::optional<ToolbarHit> wait_for_button(HWND window, std::uint8_t button) {
    ViewerShared& s = shared_of(window);
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard lock(s.ui_lock);
            for (const ToolbarHit& h : s.ui.toolbar_hits)
                if (h.button == button) return h;
        }
        InvalidateRect(window, nullptr, FALSE);
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// A left click in the middle of the button (sent, so it is handled when
// this returns).
bool click(HWND window, std::uint8_t button) {
    const auto hit = wait_for_button(window, button);
    if (!hit) return false;
    const LPARAM at = MAKELPARAM((hit->left + hit->right) / 2, (hit->top + hit->bottom) / 2);
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(window, WM_LBUTTONUP, 0, at);
    return true;
}

std::string banner_of(HWND window) {
    ViewerShared& s = shared_of(window);
    std::lock_guard lock(s.ui_lock);
    return s.ui.banner ? s.ui.banner->text : std::string();
}

// Answers every popup menu with the next id of `answers` and keeps the menus.
struct MenuAnswers {
    std::mutex m;
    std::vector<unsigned> answers;
    std::vector<std::vector<MenuItem>> shown;
    MenuAnswers() {
        set_popup_menu_chooser([this](const std::vector<MenuItem>& items) {
            std::lock_guard l(m);
            shown.push_back(items);
            if (answers.empty()) return 0u;
            const unsigned id = answers.front();
            answers.erase(answers.begin());
            return id;
        });
    }
    ~MenuAnswers() { set_popup_menu_chooser(nullptr); }
    void next(unsigned id) {
        std::lock_guard l(m);
        answers.push_back(id);
    }
    std::vector<MenuItem> last() {
        std::lock_guard l(m);
        return shown.empty() ? std::vector<MenuItem>{} : shown.back();
    }
};

std::vector<unsigned> checked_ids(const std::vector<MenuItem>& items) {
    std::vector<unsigned> out;
    for (const MenuItem& m : items)
        if (m.checked) out.push_back(m.id);
    return out;
}

// Types `path` into this process's file dialog and presses OK, again until
// the dialog has gone (it may exist before it takes a name); one that never
// goes is cancelled after 60 s, so the test fails instead of hanging.
void choose_in_file_dialog(const std::string& path) {
    const auto own_dialog = [] {
        for (HWND w = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); w;
             w = FindWindowExW(nullptr, w, L"#32770", nullptr)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == GetCurrentProcessId()) return w;
        }
        return HWND(nullptr);
    };
    const std::wstring name = to_wide(path);
    bool seen = false;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        HWND dialog = own_dialog();
        if (!dialog && seen) return;
        if (dialog) {
            seen = true;
            // The file-name field is edt1 or, in the Explorer form, combo cmb13.
            if (!SetDlgItemTextW(dialog, 0x480, name.c_str())) SetDlgItemTextW(dialog, 0x47C, name.c_str());
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        }
        Sleep(200);
    }
    if (HWND dialog = own_dialog()) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
}

class ToolbarWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("KIVRA_HOME", home.path());
        env.set("KIVRA_OPEN", std::nullopt);
        env.set("USERPROFILE", profile.path());
    }
    testing::ScratchDir home{"toolbar-home"};
    testing::ScratchDir profile{"toolbar-χρήστης"};
    testing::ScopedEnv env;
};

std::vector<Message> picture_and_monitors() {
    std::vector<Message> script = picture_messages();
    MonitorList list;
    list.current = 0;
    list.monitors = {{1920, 1080, true}, {1280, 1024, false}};
    script.push_back(list);
    return script;
}

TEST_F(ToolbarWindowTest, ButtonsAndMenusReachTheHostAsTheirMessages) {
    MenuAnswers menus;
    Received got;
    ScriptedHost host(host_script(screen_info(kPicW, kPicH, SESSION_CODEC_TILES | SESSION_POINTER_HIGHLIGHT),
                                  picture_and_monitors(), got));
    ViewerProcess viewer;
    viewer.start(host.address());
    HWND window = wait_for_window();
    ASSERT_NE(window, nullptr);
    Capture shot;
    int mismatches = -1;
    ASSERT_TRUE(wait_for_picture(window, shot, mismatches)) << mismatches;
    ViewerShared& s = shared_of(window);
    for (int i = 0; i < 100; ++i) {
        std::lock_guard lock(s.ui_lock);
        if (s.ui.monitors.size() == 2) break;
        std::this_thread::sleep_for(50ms);
    }

    // The strip as drawn: clipboard sharing starts on, so its button is
    // filled light blue; the disconnect label is red.
    const auto clip = wait_for_button(window, TB_CLIPBOARD);
    const auto off = wait_for_button(window, TB_DISCONNECT);
    ASSERT_TRUE(clip && off);
    shot = capture_client(window);
    save_capture(shot, "viewer-toolbar");
    EXPECT_TRUE(near_colour(shot.at(clip->left + 3, (clip->top + clip->bottom) / 2), 0xE8F0FE, 12));
    int red = 0;
    for (int y = off->top; y < off->bottom; ++y)
        for (int x = off->left; x < off->right; ++x) red += near_colour(shot.at(x, y), 0xC62828, 50);
    EXPECT_GT(red, 20) << "the disconnect label";

    // The pointer over a button fills it.
    const auto chat_button = wait_for_button(window, TB_CHAT);
    ASSERT_TRUE(chat_button);
    const int chat_x = chat_button->left + 3, chat_y = (chat_button->top + chat_button->bottom) / 2;
    EXPECT_TRUE(near_colour(shot.at(chat_x, chat_y), 0xFFFFFF, 4)) << "filled before the pointer came";
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(chat_x + 5, chat_y));
    bool hovered = false;
    for (int i = 0; i < 50 && !hovered; ++i) {
        std::this_thread::sleep_for(50ms);
        hovered = near_colour(capture_client(window).at(chat_x, chat_y), 0xEEF1F7, 4);
    }
    EXPECT_TRUE(hovered) << "the hovered button is not filled";

    // Quality: the current mode is checked, the choice goes out with a refresh.
    menus.next(12);
    ASSERT_TRUE(click(window, TB_QUALITY));
    EXPECT_EQ(checked_ids(menus.last()), std::vector<unsigned>{10});
    ASSERT_TRUE(got.wait([](const auto& ms) { return !all_of<RefreshRequest>(ms).empty(); }));
    EXPECT_EQ(all_of<Quality>(got.copy()), std::vector<Quality>{Quality{2}});
    EXPECT_EQ(banner_of(window), "Ποιότητα: ταχύτερη απόκριση");

    // Resolution fitted to the window: the client area below the toolbar.
    RECT client{};
    GetClientRect(window, &client);
    menus.next(21);
    ASSERT_TRUE(click(window, TB_RESOLUTION));
    ASSERT_TRUE(got.wait([](const auto& ms) { return !all_of<SetResolution>(ms).empty(); }));
    EXPECT_EQ(all_of<SetResolution>(got.copy()).back(),
              (SetResolution{static_cast<std::uint32_t>(client.right),
                             static_cast<std::uint32_t>(client.bottom - toolbar_strip_height(s.ui.scale))}));
    menus.next(0);
    ASSERT_TRUE(click(window, TB_RESOLUTION));
    EXPECT_EQ(checked_ids(menus.last()), std::vector<unsigned>{}) << "the fitted size is none of the listed";

    // Alt + Tab: pressed in order, released in reverse.
    menus.next(41);
    ASSERT_TRUE(click(window, TB_KEYS));
    ASSERT_TRUE(got.wait([](const auto& ms) { return all_of<Key>(ms).size() >= 4; }));
    EXPECT_EQ(all_of<Key>(got.copy()), (std::vector<Key>{{0x12, 0x38, false, false}, {0x09, 0x0F, false, false},
                                                        {0x09, 0x0F, false, true}, {0x12, 0x38, false, true}}));

    // Pointer highlight on and off, with its setting file.
    const std::string setting = join_path(home.path(), "pointer-highlight");
    ASSERT_TRUE(click(window, TB_POINTER));
    ASSERT_TRUE(got.wait([](const auto& ms) { return !all_of<PointerHighlight>(ms).empty(); }));
    EXPECT_EQ(read_file_text(setting).value_or(""), "1");
    ASSERT_TRUE(click(window, TB_POINTER));
    ASSERT_TRUE(got.wait([](const auto& ms) { return all_of<PointerHighlight>(ms).size() >= 2; }));
    EXPECT_EQ(all_of<PointerHighlight>(got.copy()),
              (std::vector<PointerHighlight>{PointerHighlight{true}, PointerHighlight{false}}));
    EXPECT_FALSE(read_file(setting).has_value());
    EXPECT_EQ(banner_of(window), "Έντονος δείκτης: ανενεργός.");

    // Clipboard sharing off.
    ASSERT_TRUE(click(window, TB_CLIPBOARD));
    ASSERT_TRUE(got.wait([](const auto& ms) { return !all_of<ClipboardSharing>(ms).empty(); }));
    EXPECT_EQ(all_of<ClipboardSharing>(got.copy()), std::vector<ClipboardSharing>{ClipboardSharing{false}});

    // The monitor already shown sends nothing; the other one is selected.
    menus.next(50);
    ASSERT_TRUE(click(window, TB_SCREEN));
    EXPECT_EQ(checked_ids(menus.last()), (std::vector<unsigned>{50, 1}));
    menus.next(51);
    ASSERT_TRUE(click(window, TB_SCREEN));
    ASSERT_TRUE(got.wait([](const auto& ms) { return !all_of<SelectMonitor>(ms).empty(); }));
    EXPECT_EQ(banner_of(window), "Οθόνη 2…");

    // Buttons that only explain.
    ASSERT_TRUE(click(window, TB_SOUND));
    EXPECT_EQ(banner_of(window), "Ο ήχος του άλλου υπολογιστή έρχεται σύντομα σε επόμενη έκδοση.");
    ASSERT_TRUE(click(window, TB_CALL));
    EXPECT_EQ(banner_of(window), "Η κλήση γίνεται σε υπολογιστές του χώρου σας, όταν συνδέεστε με το ID τους.");

    // Chat shows the chat window. The process has one, made by its first
    // viewer run: a run of these tests alone (ctest's viewer_toolbar) has it,
    // and only there the files it picks go to this session.
    ASSERT_TRUE(click(window, TB_CHAT));
    HWND chat = static_cast<HWND>(chat_window_handle());
    const bool own_chat = std::getenv("VANTREL_EXPECT_CHAT_WINDOW") != nullptr;
    if (own_chat) ASSERT_TRUE(chat != nullptr && IsWindow(chat));
    if (chat != nullptr && IsWindow(chat)) EXPECT_TRUE(IsWindowVisible(chat));

    // Files: the file dialog, and the chosen file is offered to the host.
    if (own_chat) {
        const std::string chosen = join_path(profile.path(), "αρχείο.txt");
        ASSERT_TRUE(write_file(chosen, std::string_view("περιεχόμενο")));
        std::thread picker([&] { choose_in_file_dialog(chosen); });
        const bool clicked = click(window, TB_FILES);
        picker.join();
        ASSERT_TRUE(clicked);
        ASSERT_TRUE(got.wait([](const auto& ms) { return !all_of<FileOffer>(ms).empty(); }));
        EXPECT_EQ(all_of<FileOffer>(got.copy())[0].name, "αρχείο.txt");
    }

    // Disconnect closes the viewer: Bye is the last message.
    ASSERT_TRUE(click(window, TB_DISCONNECT));
    viewer.join();
    host.join();
    const auto all = got.copy();
    EXPECT_EQ(all_of<SelectMonitor>(all), std::vector<SelectMonitor>{SelectMonitor{1}});
    ASSERT_FALSE(all.empty());
    EXPECT_TRUE(std::holds_alternative<Bye>(all.back()));
    // No toolbar press went to the host; the releases did.
    for (const auto& b : all_of<MouseButton>(all)) EXPECT_FALSE(b.down);
}

TEST_F(ToolbarWindowTest, ScreenIsAskedForOnceInASessionWithoutPicture) {
    MenuAnswers menus;
    Received got;
    ScriptedHost host(host_script(screen_info(0, 0, SESSION_CODEC_TILES | SESSION_NOT_SCREEN), {}, got));
    ViewerProcess viewer;
    viewer.start(host.address());
    HWND window = wait_for_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(click(window, TB_SCREEN));
    ASSERT_TRUE(click(window, TB_SCREEN));
    EXPECT_EQ(banner_of(window), "Ζητήθηκε η οθόνη του άλλου υπολογιστή…");
    EXPECT_TRUE(menus.last().empty()) << "no menu without a picture";
    PostMessageW(window, WM_CLOSE, 0, 0);
    viewer.join();
    host.join();
    EXPECT_EQ(all_of<ScreenRequest>(got.copy()).size(), 1u);
}

struct Placement {
    LONG style = 0;
    RECT rect{};
};
Placement placement_of(HWND window) {
    Placement p;
    p.style = GetWindowLongW(window, GWL_STYLE);
    GetWindowRect(window, &p.rect);
    return p;
}
bool same_rect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Puts the real pointer back where it was: later tests on this display
// expect it away from the top edge.
struct CursorKept {
    POINT at{};
    CursorKept() { GetCursorPos(&at); }
    ~CursorKept() { SetCursorPos(at.x, at.y); }
};

TEST_F(ToolbarWindowTest, FullScreenInAndOutRestoresStyleAndRectangle) {
    CursorKept cursor;
    MenuAnswers menus;
    Received got;
    ScriptedHost host(host_script(screen_info(kPicW, kPicH), picture_messages(), got));
    ViewerProcess viewer;
    viewer.start(host.address());
    HWND window = wait_for_window();
    ASSERT_NE(window, nullptr);
    Capture shot;
    int mismatches = -1;
    ASSERT_TRUE(wait_for_picture(window, shot, mismatches));
    const Placement before = placement_of(window);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &mi));

    const auto expect_full_screen = [&] {
        const Placement full = placement_of(window);
        EXPECT_EQ(full.style & (WS_POPUP | WS_VISIBLE | WS_CAPTION), static_cast<LONG>(WS_POPUP | WS_VISIBLE));
        EXPECT_TRUE(same_rect(full.rect, mi.rcMonitor));
    };
    const auto expect_restored = [&] {
        const Placement after = placement_of(window);
        EXPECT_EQ(after.style, before.style);
        EXPECT_TRUE(same_rect(after.rect, before.rect));
    };

    // In through the screen menu, out through button 11 of the revealed strip.
    // The real pointer waits at the top edge: moves Wine makes of its own
    // then reveal the strip too, never hide it.
    menus.next(3);
    ASSERT_TRUE(click(window, TB_SCREEN));
    expect_full_screen();
    SetCursorPos(mi.rcMonitor.left + 300, mi.rcMonitor.top);
    {
        ViewerShared& s = shared_of(window);
        std::lock_guard lock(s.ui_lock);
        s.ui.toolbar_hits.clear();  // laid out again by the paint of the revealed strip
    }
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(300, 0));
    ASSERT_TRUE(click(window, TB_LEAVE_FULL_SCREEN));
    expect_restored();

    // In and out through the screen menu, whose last item says which.
    menus.next(3);
    ASSERT_TRUE(click(window, TB_SCREEN));
    expect_full_screen();
    EXPECT_EQ(menus.last().back().label, "Πλήρης οθόνη");
    SendMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(300, 0));
    menus.next(3);
    ASSERT_TRUE(click(window, TB_SCREEN));
    EXPECT_EQ(menus.last().back().label, "Έξοδος από πλήρη οθόνη");
    expect_restored();

    PostMessageW(window, WM_CLOSE, 0, 0);
    viewer.join();
}

// GDI+ reads a PNG back: its size and the colour of every block's centre.
struct DecodedPng {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> centres;  // 0x00RRGGBB of each block, row by row
};
std::optional<DecodedPng> decode_png(const std::string& path) {
    if (load_gdiplus() == nullptr) return std::nullopt;  // started once, by the program's own table
    HMODULE gdiplus = GetModuleHandleW(L"gdiplus.dll");
    if (gdiplus == nullptr) return std::nullopt;
    using FromFile = int(WINAPI*)(const wchar_t*, GpImage**);
    using GetPixel = int(WINAPI*)(GpImage*, int, int, std::uint32_t*);
    const auto from_file = reinterpret_cast<FromFile>(GetProcAddress(gdiplus, "GdipCreateBitmapFromFile"));
    const auto get_pixel = reinterpret_cast<GetPixel>(GetProcAddress(gdiplus, "GdipBitmapGetPixel"));
    const GdiplusApi& api = *load_gdiplus();
    if (!from_file || !get_pixel) return std::nullopt;
    GpImage* image = nullptr;
    if (from_file(to_wide(path).c_str(), &image) != 0 || image == nullptr) return std::nullopt;
    DecodedPng out;
    api.GdipGetImageWidth(image, &out.width);
    api.GdipGetImageHeight(image, &out.height);
    if (out.width == kPicW && out.height == kPicH)
        for (std::uint32_t by = 0; by < 4; ++by)
            for (std::uint32_t bx = 0; bx < 4; ++bx) {
                std::uint32_t argb = 0;
                get_pixel(image, static_cast<int>(bx * kBlockW + kBlockW / 2), static_cast<int>(by * kBlockH + kBlockH / 2),
                          &argb);
                out.centres.push_back(argb & 0xFFFFFF);
            }
    api.GdipDisposeImage(image);
    return out;
}

TEST_F(ToolbarWindowTest, ScreenshotIsAPngOfThePictureReplacingOneOfTheSameName) {
    Received got;
    ScriptedHost host(host_script(screen_info(kPicW, kPicH), picture_messages(), got));
    ViewerProcess viewer;
    viewer.start(host.address());
    HWND window = wait_for_window();
    ASSERT_NE(window, nullptr);
    Capture shot;
    int mismatches = -1;
    ASSERT_TRUE(wait_for_picture(window, shot, mismatches));

    // Files already there under the names of this second and the next few:
    // the screenshot must take one of them over, not add a file.
    const std::string folder = screenshot_folder(profile.path());
    ASSERT_TRUE(create_directories(folder));
    std::set<std::string> names;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    FILETIME ft{};
    SystemTimeToFileTime(&now, &ft);
    for (int i = 0; i < 6; ++i) {
        ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
        t.QuadPart += static_cast<ULONGLONG>(i) * 10'000'000ull;
        FILETIME later{t.LowPart, t.HighPart};
        SYSTEMTIME st{};
        FileTimeToSystemTime(&later, &st);
        const std::string name = screenshot_file_name({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond});
        names.insert(name);
        ASSERT_TRUE(write_file(join_path(folder, name), std::string_view("not a picture")));
    }
    ASSERT_TRUE(click(window, TB_SCREENSHOT));
    EXPECT_EQ(banner_of(window), "Το στιγμιότυπο αποθηκεύτηκε στις Εικόνες\\Vantrel");
    const auto listed = testing::list_dir(folder);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), names);
    std::vector<std::uint32_t> expected;
    for (std::uint32_t by = 0; by < 4; ++by)
        for (std::uint32_t bx = 0; bx < 4; ++bx) expected.push_back(block_colour(bx, by));
    int decoded = 0;
    for (const std::string& name : names) {
        const auto png = decode_png(join_path(folder, name));
        if (!png) continue;
        ++decoded;
        EXPECT_EQ(png->width, kPicW);
        EXPECT_EQ(png->height, kPicH);
        EXPECT_EQ(png->centres, expected);
    }
    EXPECT_EQ(decoded, 1) << "exactly one of the files became the screenshot";
    PostMessageW(window, WM_CLOSE, 0, 0);
    viewer.join();
}

// A viewer window of this thread over a session recorded in memory,
// connected by device ID.
struct OwnWindow {
    testing::RecordedViewer viewer{64, 48};
    ViewerWindowContext ctx;
    HWND window = nullptr;
    OwnWindow() {
        viewer.shared.by_id = true;
        viewer.shared.device_id = 123456789;
        ctx.shared = &viewer.shared;
        if (auto w = create_viewer_window(ctx, "Vantrel — δοκιμή", 900, 500)) window = *w;
        if (window) UpdateWindow(window);
    }
    ~OwnWindow() {
        if (window) DestroyWindow(window);
        // WM_DESTROY posted a quit message to this thread: not for the test runner.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
};

struct StartedProcess {
    std::wstring executable, command_line;
};

TEST(ToolbarCallButtonTest, StartsTheCallCommandWithTheFormattedDeviceId) {
    std::vector<StartedProcess> started;
    Status answer;
    set_process_starter([&](const std::wstring& exe, const std::wstring& line) {
        started.push_back({exe, line});
        return answer;
    });
    {
        OwnWindow own;
        ASSERT_NE(own.window, nullptr);
        ASSERT_TRUE(click(own.window, TB_CALL));
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].executable, self);
        EXPECT_EQ(started[0].command_line, L"\"" + std::wstring(self) + L"\" call \"123 456 789\"");
        EXPECT_EQ(banner_of(own.window), "Η κλήση ανοίγει σε δικό της παράθυρο…");

        answer = fail(ErrorKind::Other, "το πρόγραμμα δεν ξεκίνησε (σφάλμα 2)");
        ASSERT_TRUE(click(own.window, TB_CALL));
        EXPECT_EQ(banner_of(own.window), "Δεν ξεκίνησε η κλήση: το πρόγραμμα δεν ξεκίνησε (σφάλμα 2)");
        // Only the two clicks' releases went out.
        for (const Message& m : own.viewer.sent())
            EXPECT_TRUE(std::holds_alternative<PointerMove>(m) ||
                        (std::holds_alternative<MouseButton>(m) && !std::get<MouseButton>(m).down))
                << describe({m});
    }
    set_process_starter(nullptr);
}


// Dark label pixels right of a button's icon, in the capture.
int label_pixels(const Capture& c, const ToolbarHit& h) {
    int n = 0;
    for (int y = h.top; y < h.bottom && y < c.height; ++y)
        for (int x = h.left + 34; x < h.right && x < c.width; ++x) n += near_colour(c.at(x, y), 0x0F1E33, 60);
    return n;
}

TEST(ToolbarLabelsTest, WideWindowShowsLabelsNarrowOneIconsOnly) {
    OwnWindow own;
    ASSERT_NE(own.window, nullptr);
    const auto first_button = [&] {
        UpdateWindow(own.window);
        std::lock_guard lock(own.viewer.shared.ui_lock);
        return own.viewer.shared.ui.toolbar_hits.at(0);
    };
    // Wider than the display, where every label fits: a popup window may
    // be (a framed one is kept within the screen).
    SetWindowLongW(own.window, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_VISIBLE));
    SetWindowPos(own.window, nullptr, 0, 0, 2400, 500, SWP_NOZORDER | SWP_FRAMECHANGED);
    UpdateWindow(own.window);
    RECT client{};
    GetClientRect(own.window, &client);
    ASSERT_EQ(client.right, 2400);
    const ToolbarHit wide = first_button();
    EXPECT_GT(wide.right - wide.left, 50 + 6) << "the label's width is measured in";
    const Capture labelled = capture_client(own.window);
    save_capture(labelled, "viewer-toolbar-labels");
    EXPECT_GT(label_pixels(labelled, wide), 10) << "the label is drawn";

    SetWindowPos(own.window, nullptr, 0, 0, 900, 500, SWP_NOZORDER);
    UpdateWindow(own.window);
    const ToolbarHit narrow = first_button();
    EXPECT_EQ(narrow.right - narrow.left, 50);
    EXPECT_EQ(label_pixels(capture_client(own.window), narrow), 0);
}

}  // namespace
}  // namespace vantrel
