// The real main window (Vantrel.exe with no command) on the namespace's
// display, driven from outside: its size, close to the tray and back, the
// second start's hand-over, the checks on WM_COPYDATA, the listener's port
// plan, the LAN list and typed targets.
// VANTREL_EXE names the program (a Unix path, as ctest gives it).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drawing/wide.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "ground/files.h"
#include "support/scratch.h"
#include "transport/net.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr UINT APP_TRAY = 0x8010;
constexpr UINT APP_QUIT = 0x8011;

// Accepts connections on a listener and keeps the lines each one sends,
// until destroyed. Every wait is bounded; the destructor wakes the accept
// with a connection of its own.
class LineServer {
public:
    LineServer(TcpListener listener, std::string address)
        : listener_(std::move(listener)), address_(std::move(address)) {
        port_ = listener_.local_port();
        accept_thread_ = std::thread([this] { accept_loop(); });
    }
    ~LineServer() {
        stop_ = true;
        (void)TcpStream::connect(address_, port_, 2000ms);
        accept_thread_.join();
        for (auto& t : readers_) t.join();
    }
    std::uint16_t port() const { return port_; }
    int connections() {
        std::lock_guard l(m_);
        return connections_;
    }
    bool wait_for_line(const std::string& line, std::chrono::milliseconds t) {
        const auto until = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard l(m_);
                for (const auto& s : lines_)
                    if (s == line) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    void accept_loop() {
        while (!stop_) {
            auto s = listener_.accept();
            if (!s || stop_) break;
            {
                std::lock_guard l(m_);
                ++connections_;
            }
            readers_.emplace_back([this, stream = std::move(*s)]() mutable { read_lines(std::move(stream)); });
        }
    }
    void read_lines(TcpStream stream) {
        (void)stream.set_read_timeout(200ms);
        std::string partial;
        while (!stop_) {
            std::uint8_t buf[512];
            auto n = stream.read(buf);
            if (!n) {
                if (n.error().kind == ErrorKind::TimedOut) continue;
                return;
            }
            if (*n == 0) return;
            partial.append(reinterpret_cast<const char*>(buf), *n);
            std::size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                std::string line = partial.substr(0, nl);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                partial.erase(0, nl + 1);
                std::lock_guard l(m_);
                lines_.push_back(line);
            }
        }
    }

    TcpListener listener_;
    std::string address_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accept_thread_;
    std::vector<std::thread> readers_;
    std::mutex m_;
    std::vector<std::string> lines_;
    int connections_ = 0;
};

class MainWindowE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = e2e::outside_test_namespace()) GTEST_SKIP() << *why;
        ensure_network_started();
        SetEnvironmentVariableW(L"KIVRA_HOME", to_wide(dir_.path()).c_str());
        SetEnvironmentVariableW(L"KIVRA_WEB", L"https://localhost:9");
        SetEnvironmentVariableW(L"KIVRA_SERVER", L"127.0.0.1:9");
        // No window of an earlier test is left.
        for (int i = 0; i < 100 && FindWindowW(L"VantrelMain", nullptr); ++i) Sleep(100);
        ASSERT_EQ(FindWindowW(L"VantrelMain", nullptr), nullptr);
    }
    void TearDown() override {
        main_.reset();
    }

    // Starts the first window and waits for it (shown, unless `args` keeps it hidden).
    HWND start_main(const std::string& args = "") {
        main_ = std::make_unique<e2e::Child>(args, dir_.path());
        if (!main_->started()) return nullptr;
        job_.add(main_->process());
        if (args != "--background") return e2e::wait_for_window_of(main_->pid(), L"VantrelMain", 30s);
        for (int i = 0; i < 300; ++i) {
            if (HWND w = FindWindowW(L"VantrelMain", nullptr)) return w;
            Sleep(100);
        }
        return nullptr;
    }

    // A second start; its exit code after at most 30 s.
    std::optional<DWORD> second_start(const std::string& args) {
        e2e::Child second(args, dir_.path());
        if (second.started()) job_.add(second.process());
        return second.wait(30s);
    }

    // A message box (#32770) of the window's process, within `t`.
    HWND box_of_main(std::chrono::milliseconds t) {
        return e2e::wait_for_window_of(main_->pid(), L"#32770", t);
    }

    bool wait_visible(HWND w, bool visible, std::chrono::milliseconds t) {
        const auto until = std::chrono::steady_clock::now() + t;
        while ((IsWindowVisible(w) != FALSE) != visible) {
            if (std::chrono::steady_clock::now() >= until) return false;
            Sleep(50);
        }
        return true;
    }

    void type_and_connect(HWND w, const wchar_t* text) {
        HWND field = GetDlgItem(w, 105);
        ASSERT_NE(field, nullptr);
        SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
        PostMessageW(w, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, 1)));
    }

    testing::ScratchDir dir_{"main-window"};
    // Every process the window starts (connect, call) ends with the test.
    e2e::KillOnCloseJob job_;
    std::unique_ptr<e2e::Child> main_;
};

TEST_F(MainWindowE2eTest, SizeTrayAndSecondStarts) {
    HWND w = start_main();
    ASSERT_NE(w, nullptr);
    RECT client{};
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 867);
    EXPECT_EQ(client.bottom, 623);

    // Closing hides; the tray icon's click brings it back.
    PostMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_visible(w, false, 5s));
    EXPECT_EQ(main_->wait(500ms), std::nullopt);
    PostMessageW(w, APP_TRAY, 1, WM_LBUTTONUP);
    ASSERT_TRUE(wait_visible(w, true, 5s));

    // Hidden again: --background leaves it so, a plain start shows it.
    PostMessageW(w, WM_CLOSE, 0, 0);
    ASSERT_TRUE(wait_visible(w, false, 5s));
    EXPECT_EQ(second_start("--background"), 0u);
    Sleep(500);
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(second_start(""), 0u);
    EXPECT_TRUE(wait_visible(w, true, 5s));
    EXPECT_EQ(FindWindowExW(nullptr, w, L"VantrelMain", nullptr), nullptr) << "a second window";

    // Too long, or not a device ID: nothing happens, not even a box.
    std::wstring long_text = L"123 456 789\t";
    long_text.append(116, L'x');
    const std::wstring not_id = L"localhost";
    for (const std::wstring* text : std::initializer_list<const std::wstring*>{&long_text, &not_id}) {
        COPYDATASTRUCT cds{1, static_cast<DWORD>(text->size() * 2), const_cast<wchar_t*>(text->data())};
        DWORD_PTR result = 0;
        SendMessageTimeoutW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 5000, &result);
        EXPECT_EQ(result, 1u);
    }
    EXPECT_EQ(box_of_main(1500ms), nullptr);
    wchar_t field[64] = {};
    SendMessageW(GetDlgItem(w, 105), WM_GETTEXT, 64, reinterpret_cast<LPARAM>(field));
    EXPECT_STREQ(field, L"");

    PostMessageW(w, APP_QUIT, 0, 0);
    EXPECT_EQ(main_->wait(10s), 0u);
}

TEST_F(MainWindowE2eTest, LinkHandsTheTargetToTheFirstWindow) {
    auto listener = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    LineServer server(std::move(*listener), "127.0.0.1");
    SetEnvironmentVariableW(L"KIVRA_SERVER", (L"127.0.0.1:" + std::to_wstring(server.port())).c_str());
    HWND w = start_main("--background");
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(second_start("vantrel://connect/123456789"), 0u);
    EXPECT_TRUE(server.wait_for_line("CONNECT 123456789", 30s));
    wchar_t field[64] = {};
    SendMessageW(GetDlgItem(w, 105), WM_GETTEXT, 64, reinterpret_cast<LPARAM>(field));
    EXPECT_STREQ(field, L"123 456 789");
}

TEST_F(MainWindowE2eTest, BusyPortMovesTheListenerOn) {
    auto busy = TcpListener::bind("0.0.0.0", 7821);
    ASSERT_TRUE(busy) << "7821 must be free for this test";
    const auto started = std::chrono::steady_clock::now();
    HWND w = start_main();
    ASSERT_NE(w, nullptr);
    bool reached = false;
    for (int i = 0; i < 100 && !reached; ++i) {
        reached = TcpStream::connect("127.0.0.1", 7822, 500ms).has_value();
        if (!reached) Sleep(100);
    }
    EXPECT_TRUE(reached);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1200ms);
}

TEST_F(MainWindowE2eTest, TypedTargets) {
    auto listener = TcpListener::bind("127.0.0.2", 7821);
    ASSERT_TRUE(listener);
    LineServer peer(std::move(*listener), "127.0.0.2");
    auto other = TcpListener::bind("127.0.0.2", 9000);
    ASSERT_TRUE(other);
    LineServer peer9000(std::move(*other), "127.0.0.2");
    HWND w = start_main();
    ASSERT_NE(w, nullptr);

    // This computer: a box, and nothing is started.
    type_and_connect(w, L"localhost");
    HWND box = box_of_main(10s);
    ASSERT_NE(box, nullptr);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(e2e::wait_until_gone(box, 5s));

    // A bare address gets the default port; a given port is kept.
    type_and_connect(w, L"127.0.0.2");
    for (int i = 0; i < 200 && peer.connections() == 0; ++i) Sleep(100);
    EXPECT_EQ(peer.connections(), 1);
    type_and_connect(w, L"127.0.0.2:9000");
    for (int i = 0; i < 200 && peer9000.connections() == 0; ++i) Sleep(100);
    EXPECT_EQ(peer9000.connections(), 1);
}

}  // namespace
}  // namespace vantrel
