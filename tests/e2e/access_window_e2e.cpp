// The connection-security window of the real main window (standalone, with
// its own host), filled in from outside: a no-prompt permanent password lets
// a viewer in without the question, Remove brings the question back, and
// maximum security makes the host want the access code.
// VANTREL_EXE names the program (a Unix path, as ctest gives it).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "drawing/wide.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "ground/files.h"
#include "support/scratch.h"
#include "transport/net.h"
#include "transport/settings.h"
#include "viewer/connect.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr int SECURITY = 112;
constexpr int DISCONNECT = 103;
constexpr int SAVE = 1, REMOVE = 10, NO_PROMPT = 11, PASSWORD = 12, REPETITION = 13, STRICT_TOGGLE = 14;
constexpr int CONSENT_ID_REFUSE = 2;
constexpr const char* HOST_ADDRESS = "127.0.0.1:7821";
constexpr const char* PASSWORD_TEXT = "Δοκιμή-πρόσβασης 7";

class AccessWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = e2e::outside_test_namespace()) GTEST_SKIP() << *why;
        ensure_network_started();
        job_ = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
        limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limit, sizeof limit);
        env_.set("KIVRA_HOME", dir_.path());
        env_.set("KIVRA_WEB", "https://localhost:9");
        env_.set("KIVRA_SERVER", "127.0.0.1:9");
        env_.set("KIVRA_CAPTURE", "gdi");
        for (int i = 0; i < 100 && FindWindowW(L"VantrelMain", nullptr); ++i) Sleep(100);
        ASSERT_EQ(FindWindowW(L"VantrelMain", nullptr), nullptr) << "a main window of an earlier test is left";
    }
    void TearDown() override {
        main_.reset();
        if (job_) CloseHandle(job_);
    }

    HWND start_main() {
        main_ = std::make_unique<e2e::Child>("", dir_.path());
        if (!main_->started()) return nullptr;
        AssignProcessToJobObject(job_, main_->process());
        HWND w = e2e::wait_for_window_of(main_->pid(), L"VantrelMain", 30s);
        bool listening = false;
        for (int i = 0; i < 100 && w && !listening; ++i) {
            listening = TcpStream::connect("127.0.0.1", 7821, 500ms).has_value();
            if (!listening) Sleep(100);
        }
        EXPECT_TRUE(listening) << "nothing listens on 7821";
        return w;
    }

    // Opens the window from the main window's button; the main window is
    // disabled while it is open.
    HWND open_access(HWND w) {
        PostMessageW(GetDlgItem(w, SECURITY), BM_CLICK, 0, 0);
        HWND a = e2e::wait_for_window_of(main_->pid(), L"VantrelAccess", 15s);
        if (a) EXPECT_FALSE(IsWindowEnabled(w)) << "the main window takes input under the window";
        return a;
    }

    static void set_field(HWND a, int id, const std::string& text) {
        const std::wstring wide = to_wide(text);
        SendMessageW(GetDlgItem(a, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    static void click(HWND a, int id) {
        HWND b = GetDlgItem(a, id);
        ASSERT_NE(b, nullptr) << id;
        PostMessageW(b, BM_CLICK, 0, 0);
        Sleep(200);
    }
    void expect_closed(HWND a, HWND w) {
        EXPECT_TRUE(e2e::wait_until_gone(a, 10s)) << "the window stayed open";
        bool enabled = false;
        for (int i = 0; i < 100 && !enabled; ++i) {
            enabled = IsWindowEnabled(w) != FALSE;
            if (!enabled) Sleep(50);
        }
        EXPECT_TRUE(enabled) << "the main window stayed disabled";
    }

    // The host's session is over once its disconnect button is hidden.
    void wait_no_session(HWND w) {
        for (int i = 0; i < 200 && IsWindowVisible(GetDlgItem(w, DISCONNECT)); ++i) Sleep(50);
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, DISCONNECT))) << "the session did not end";
    }

    testing::ScratchDir dir_{"access-window"};
    testing::ScopedEnv env_;
    HANDLE job_ = nullptr;
    std::unique_ptr<e2e::Child> main_;
};

TEST_F(AccessWindowTest, PermanentPasswordRemoveAndMaximumSecurity) {
    HWND w = start_main();
    ASSERT_NE(w, nullptr);
    const std::string access_file = join_path(dir_.path(), "access.bin");

    // No password yet: no Remove button. A repetition alone is refused in
    // the window, which stays open.
    HWND a = open_access(w);
    ASSERT_NE(a, nullptr) << "the security button opened no window";
    EXPECT_EQ(GetDlgItem(a, REMOVE), nullptr);
    set_field(a, REPETITION, PASSWORD_TEXT);
    click(a, SAVE);
    Sleep(500);
    EXPECT_TRUE(IsWindow(a)) << "a repetition alone closed the window";
    EXPECT_FALSE(read_file(access_file)) << "a refused entry was stored";

    set_field(a, PASSWORD, PASSWORD_TEXT);
    click(a, NO_PROMPT);
    click(a, SAVE);
    // A stored password on a computer without the service: the one-time
    // full-access question, its marker written before it shows; No changes
    // nothing else.
    EXPECT_TRUE(e2e::wait_until_gone(a, 10s)) << "the window stayed open";
    HWND offer = e2e::wait_for_message_box(main_->pid(), L"Vantrel", 10s);
    ASSERT_NE(offer, nullptr) << "no full-access offer";
    EXPECT_TRUE(from_wide(e2e::message_box_text(offer)).starts_with("Να ενεργοποιηθεί και η Πλήρης πρόσβαση; (Συνιστάται)"))
        << from_wide(e2e::message_box_text(offer));
    EXPECT_TRUE(read_file(join_path(dir_.path(), "fullaccess-offered"))) << "the offer's marker is missing";
    PostMessageW(offer, WM_COMMAND, IDNO, 0);
    EXPECT_TRUE(e2e::wait_until_gone(offer, 10s));
    expect_closed(a, w);
    EXPECT_TRUE(read_file(access_file)) << "access.bin was not written";

    // The running host took it: in at once, nobody asked.
    {
        auto viewer = std::async(std::launch::async, [] {
            ViewerTimeouts t;
            t.decision = Millis(30000);
            return viewer_connect(HOST_ADDRESS, std::string(PASSWORD_TEXT), 0, "Δοκιμή", t);
        });
        EXPECT_EQ(e2e::wait_for_window_of(main_->pid(), L"VantrelConsent", 3s), nullptr)
            << "the no-prompt password still asked";
        ASSERT_EQ(viewer.wait_for(40s), std::future_status::ready);
        auto session = viewer.get();
        EXPECT_TRUE(session) << (session ? "" : session.error().text);
    }
    wait_no_session(w);

    // Remove: the question is back for a viewer without a password.
    a = open_access(w);
    ASSERT_NE(a, nullptr);
    click(a, REMOVE);
    expect_closed(a, w);
    EXPECT_FALSE(read_file(access_file)) << "access.bin is still there";
    {
        auto viewer = std::async(std::launch::async, [] {
            ViewerTimeouts t;
            t.decision = Millis(30000);
            return viewer_connect(HOST_ADDRESS, std::nullopt, 0, "Δοκιμή", t);
        });
        HWND consent = e2e::wait_for_window_of(main_->pid(), L"VantrelConsent", 30s);
        ASSERT_NE(consent, nullptr) << "after Remove nobody was asked";
        PostMessageW(consent, WM_COMMAND, CONSENT_ID_REFUSE, 0);
        ASSERT_EQ(viewer.wait_for(40s), std::future_status::ready);
        EXPECT_FALSE(viewer.get());
    }
    wait_no_session(w);

    // Maximum security: the host wants the access code first, and the main
    // window shows the code's buttons.
    a = open_access(w);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetDlgItem(a, REMOVE), nullptr);
    click(a, STRICT_TOGGLE);
    click(a, SAVE);
    expect_closed(a, w);
    const auto strict_file = read_file(join_path(dir_.path(), "strict-access"));
    ASSERT_TRUE(strict_file);
    EXPECT_EQ(std::string(strict_file->begin(), strict_file->end()), "1");
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, 110))) << "the copy-code button stayed hidden";
    ViewerTimeouts t;
    t.decision = Millis(30000);
    const auto refused = viewer_connect(HOST_ADDRESS, std::nullopt, 0, "Δοκιμή", t);
    ASSERT_FALSE(refused);
    EXPECT_EQ(need_code_kind(refused.error()), CodeKind::Access) << error_debug_text(refused.error());
    EXPECT_EQ(e2e::wait_for_window_of(main_->pid(), L"VantrelConsent", 0ms), nullptr);
}

// Escape cancels and changes nothing; the program's quit, posted while the
// window is open, still ends the program.
TEST_F(AccessWindowTest, EscapeCancelsAndAQuitIsNotLost) {
    HWND w = start_main();
    ASSERT_NE(w, nullptr);
    HWND a = open_access(w);
    ASSERT_NE(a, nullptr);
    set_field(a, PASSWORD, PASSWORD_TEXT);
    set_field(a, REPETITION, PASSWORD_TEXT);
    PostMessageW(GetDlgItem(a, PASSWORD), WM_KEYDOWN, VK_ESCAPE, 1);
    expect_closed(a, w);
    EXPECT_FALSE(read_file(join_path(dir_.path(), "access.bin"))) << "Escape stored the password";

    a = open_access(w);
    ASSERT_NE(a, nullptr);
    PostMessageW(w, 0x8011, 0, 0);
    EXPECT_EQ(main_->wait(15s), 0u) << "the quit was lost in the window's loop";
}

}  // namespace
}  // namespace vantrel
