// The real main window used as people use it: a viewer is asked about and
// then sees the screen, the tray menu's items, the copy buttons, the new
// code and the account button, each clicked from outside and checked by
// what follows (the clipboard, the host's answer, the boxes, the exit).
// VANTREL_EXE names the program (a Unix path, as ctest gives it).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "drawing/wide.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "ground/files.h"
#include "support/scratch.h"
#include "support/viewer_harness.h"
#include "transport/identity.h"
#include "transport/net.h"
#include "transport/settings.h"
#include "viewer/connect.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr UINT APP_TRAY = 0x8010;
constexpr UINT APP_QUIT = 0x8011;
constexpr int COPY_ID = 109;
constexpr int COPY_CODE = 110;
constexpr int NEW_CODE = 102;
constexpr int ACCOUNT = 111;
// The consent window's buttons (host/consent.h, whose host headers clash
// with the viewer's in one file).
constexpr int CONSENT_ID_REFUSE = 2;
constexpr int CONSENT_ID_ACCEPT = 10;
constexpr const char* HOST_ADDRESS = "127.0.0.1:7821";

// The clipboard's text, or none when it holds none (or stays busy).
std::optional<std::wstring> clipboard_text() {
    for (int i = 0; i < 50; ++i) {
        if (OpenClipboard(nullptr)) {
            std::optional<std::wstring> text;
            if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
                if (const auto* p = static_cast<const wchar_t*>(GlobalLock(h))) {
                    text = p;
                    GlobalUnlock(h);
                }
            }
            CloseClipboard();
            return text;
        }
        Sleep(50);
    }
    return std::nullopt;
}

void clear_clipboard() {
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
}

// The clipboard once it differs from `before`, waited for at most 10 s.
std::optional<std::wstring> clipboard_after(const std::optional<std::wstring>& before) {
    for (int i = 0; i < 200; ++i) {
        auto now = clipboard_text();
        if (now && now != before) return now;
        Sleep(50);
    }
    return std::nullopt;
}

bool all_digits(const std::wstring& s, std::size_t n) {
    if (s.size() != n) return false;
    for (wchar_t c : s)
        if (c < L'0' || c > L'9') return false;
    return true;
}

class MainWindowUseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = e2e::outside_test_namespace()) GTEST_SKIP() << *why;
        ensure_network_started();
        env_.set("KIVRA_HOME", dir_.path());
        env_.set("KIVRA_WEB", "https://localhost:9");
        env_.set("KIVRA_SERVER", "127.0.0.1:9");
        env_.set("KIVRA_CAPTURE", "gdi");
        for (int i = 0; i < 100 && FindWindowW(L"VantrelMain", nullptr); ++i) Sleep(100);
        ASSERT_EQ(FindWindowW(L"VantrelMain", nullptr), nullptr) << "a main window of an earlier test is left";
    }
    void TearDown() override {
        main_.reset();
    }

    // The first window, shown, once its listener takes connections.
    HWND start_main() {
        main_ = std::make_unique<e2e::Child>("", dir_.path());
        if (!main_->started()) return nullptr;
        job_.add(main_->process());
        HWND w = e2e::wait_for_window_of(main_->pid(), L"VantrelMain", 30s);
        bool listening = false;
        for (int i = 0; i < 100 && w && !listening; ++i) {
            listening = TcpStream::connect("127.0.0.1", 7821, 500ms).has_value();
            if (!listening) Sleep(100);
        }
        EXPECT_TRUE(listening) << "nothing listens on 7821";
        return w;
    }

    HWND box_of_main(std::chrono::milliseconds t) { return e2e::wait_for_window_of(main_->pid(), L"#32770", t); }

    // Opens the tray menu (a right click on the icon) and walks it by keys.
    void tray_menu_keys(HWND w, std::initializer_list<WPARAM> keys) {
        PostMessageW(w, APP_TRAY, 1, WM_RBUTTONUP);
        HWND menu = e2e::wait_for_window_of(main_->pid(), L"#32768", 10s);
        ASSERT_NE(menu, nullptr) << "no tray menu";
        // The menu window shows a moment before its loop takes keys; a key
        // sent in between can be lost on a loaded machine.
        Sleep(400);
        for (WPARAM key : keys) {
            PostMessageW(menu, WM_KEYDOWN, key, 1);
            Sleep(100);
        }
        EXPECT_TRUE(e2e::wait_until_gone(menu, 5s)) << "the menu stayed open";
    }

    testing::ScratchDir dir_{"main-window-use"};
    testing::ScopedEnv env_;
    e2e::KillOnCloseJob job_;
    std::unique_ptr<e2e::Child> main_;
};

// The viewer waits for the person at this computer; accepted, it gets the
// screen. Exit from the tray then asks first, and only Yes ends the program
// (and the session with it).
TEST_F(MainWindowUseTest, AViewerIsAskedSeesTheScreenAndExitAsksFirst) {
    HWND w = start_main();
    ASSERT_NE(w, nullptr);
    auto viewer = std::async(std::launch::async, [] {
        return testing::ViewerHarness::connect(HOST_ADDRESS, std::nullopt, HELLO_FLAGS_SCREEN, "Δοκιμή");
    });
    HWND consent = e2e::wait_for_window_of(main_->pid(), L"VantrelConsent", 60s);
    ASSERT_NE(consent, nullptr) << "no consent window";
    EXPECT_NE(viewer.wait_for(1s), std::future_status::ready) << "admitted before the answer";
    PostMessageW(consent, WM_COMMAND, CONSENT_ID_ACCEPT, 0);
    ASSERT_EQ(viewer.wait_for(60s), std::future_status::ready);
    auto harness = viewer.get();
    ASSERT_TRUE(harness) << harness.error().text;
    EXPECT_TRUE((*harness)->wait_frame_ends(1, Millis(30000))) << "no frame after the acceptance";

    // The disconnect button shows for the viewer.
    bool shown = false;
    for (int i = 0; i < 100 && !shown; ++i) {
        shown = IsWindowVisible(GetDlgItem(w, 103)) != FALSE;
        if (!shown) Sleep(100);
    }
    EXPECT_TRUE(shown);

    // The menu's last item is the exit: No keeps everything.
    tray_menu_keys(w, {VK_UP, VK_RETURN});
    HWND box = box_of_main(10s);
    ASSERT_NE(box, nullptr) << "exit with a viewer connected did not ask";
    EXPECT_EQ(e2e::message_box_text(box),
              to_wide("Κάποιος είναι συνδεδεμένος σε αυτόν τον υπολογιστή. Έξοδος από το Vantrel και τερματισμός "
                      "της σύνδεσης;"));
    PostMessageW(box, WM_COMMAND, IDNO, 0);
    EXPECT_TRUE(e2e::wait_until_gone(box, 5s));
    EXPECT_EQ(main_->wait(1500ms), std::nullopt) << "No ended the program";

    tray_menu_keys(w, {VK_UP, VK_RETURN});
    box = box_of_main(10s);
    ASSERT_NE(box, nullptr);
    PostMessageW(box, WM_COMMAND, IDYES, 0);
    EXPECT_EQ(main_->wait(15s), 0u);
    EXPECT_TRUE((*harness)->wait_end(Millis(20000))) << "the session outlived the program";
}

// Without a viewer: the first item restores the hidden window, full access
// asks first, the exit asks nothing.
TEST_F(MainWindowUseTest, TrayMenuItems) {
    HWND w = start_main();
    ASSERT_NE(w, nullptr);
    PostMessageW(w, WM_CLOSE, 0, 0);
    for (int i = 0; i < 100 && IsWindowVisible(w); ++i) Sleep(50);
    ASSERT_FALSE(IsWindowVisible(w));
    // Restoring is harmless to repeat: a menu that lost its keys is opened again.
    bool visible = false;
    for (int attempt = 0; attempt < 3 && !visible; ++attempt) {
        tray_menu_keys(w, {VK_DOWN, VK_RETURN});
        for (int i = 0; i < 100 && !visible; ++i) {
            visible = IsWindowVisible(w) != FALSE;
            if (!visible) Sleep(50);
        }
    }
    EXPECT_TRUE(visible) << "«Άνοιγμα του Vantrel» left the window hidden";

    // Up from the exit, over the separator: full access.
    tray_menu_keys(w, {VK_UP, VK_UP, VK_RETURN});
    HWND question = box_of_main(10s);
    ASSERT_NE(question, nullptr) << "full access asked nothing";
    EXPECT_TRUE(e2e::message_box_text(question).starts_with(to_wide("Ενεργοποίηση πλήρους πρόσβασης;")))
        << from_wide(e2e::message_box_text(question));
    // No: nothing is installed and nothing more is shown (Yes would install
    // the service in this prefix at once: Wine asks for no elevation).
    PostMessageW(question, WM_COMMAND, IDNO, 0);
    ASSERT_TRUE(e2e::wait_until_gone(question, 5s));
    EXPECT_EQ(box_of_main(2s), nullptr) << "No was followed by a box";
    EXPECT_TRUE(IsWindow(w));

    // Nobody connected: the exit goes without a question.
    tray_menu_keys(w, {VK_UP, VK_RETURN});
    EXPECT_EQ(main_->wait(15s), 0u);
}

// The quit message of the uninstaller and the restart ends the process also
// while one of the window's boxes waits for an answer (here the account
// button's, with the web service unreachable).
TEST_F(MainWindowUseTest, QuitMessageEndsTheProcessUnderAnOpenBox) {
    HWND w = start_main();
    ASSERT_NE(w, nullptr);
    e2e::press_button(w, ACCOUNT);
    HWND box = box_of_main(40s);
    ASSERT_NE(box, nullptr) << "the account button gave no answer";
    PostMessageW(w, APP_QUIT, 0, 0);
    EXPECT_EQ(main_->wait(10s), 0u);
}

// The copy buttons put the ID as nine digits and the code as eight; a new
// code replaces the old one in the host itself, so only the new one admits.
TEST_F(MainWindowUseTest, CopyButtonsAndNewCode) {
    // Strict access: the code buttons show and only the code admits.
    ASSERT_TRUE(set_strict_access(true));
    auto identity = load_or_create_identity(dir_.path());
    ASSERT_TRUE(identity);
    char expected_id[16];
    std::snprintf(expected_id, sizeof expected_id, "%09llu",
                  static_cast<unsigned long long>(identity->device_id()));
    HWND w = start_main();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, COPY_CODE)));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, NEW_CODE)));

    clear_clipboard();
    e2e::press_button(w, COPY_ID);
    const auto id = clipboard_after(std::nullopt);
    ASSERT_TRUE(id) << "nothing on the clipboard";
    EXPECT_EQ(*id, to_wide(expected_id));

    e2e::press_button(w, COPY_CODE);
    const auto old_code = clipboard_after(id);
    ASSERT_TRUE(old_code);
    EXPECT_TRUE(all_digits(*old_code, 8)) << from_wide(*old_code);

    e2e::press_button(w, NEW_CODE);
    Sleep(500);
    e2e::press_button(w, COPY_CODE);
    const auto new_code = clipboard_after(old_code);
    ASSERT_TRUE(new_code) << "the copied code did not change";
    EXPECT_TRUE(all_digits(*new_code, 8)) << from_wide(*new_code);

    ViewerTimeouts t;
    const auto refused = viewer_connect(HOST_ADDRESS, from_wide(*old_code), 0, "Δοκιμή", t);
    EXPECT_FALSE(refused) << "the old code still admits";
    EXPECT_EQ(e2e::wait_for_window_of(main_->pid(), L"VantrelConsent", 0ms), nullptr);
    // After a wrong code the host stays busy for its 2 s pause.
    Sleep(2500);
    auto viewer = std::async(std::launch::async, [code = from_wide(*new_code)] {
        ViewerTimeouts timeouts;
        return viewer_connect(HOST_ADDRESS, code, 0, "Δοκιμή", timeouts);
    });
    HWND consent = e2e::wait_for_window_of(main_->pid(), L"VantrelConsent", 60s);
    ASSERT_NE(consent, nullptr) << "the new code did not reach the question";
    PostMessageW(consent, WM_COMMAND, CONSENT_ID_REFUSE, 0);
    ASSERT_EQ(viewer.wait_for(60s), std::future_status::ready);
    EXPECT_FALSE(viewer.get());
}

// Not linked, with the web service unreachable: the account button tries
// to link and says why it could not, in Greek.
TEST_F(MainWindowUseTest, AccountButtonTellsWhyLinkingFailed) {
    HWND w = start_main();
    ASSERT_NE(w, nullptr);
    e2e::press_button(w, ACCOUNT);
    HWND box = box_of_main(40s);
    ASSERT_NE(box, nullptr) << "the account button gave no answer";
    const std::wstring text = e2e::message_box_text(box);
    EXPECT_TRUE(text.starts_with(to_wide("Δεν έγινε σύνδεση με το "))) << from_wide(text);
    e2e::answer_message_box(box);
    ASSERT_TRUE(e2e::wait_until_gone(box, 5s));
    // Not busy any more: a second click tries again.
    e2e::press_button(w, ACCOUNT);
    box = box_of_main(40s);
    ASSERT_NE(box, nullptr) << "a second click did nothing";
    e2e::answer_message_box(box);
}

}  // namespace
}  // namespace vantrel
