// The main window (Vantrel.exe with no command) under Wine, driven from
// outside as its user would: the account linked, unlinked and its web space
// opened against the tests' web stand-in, a newer release shown in the bar,
// the status dot against the project's ID server, the busy-port fallback and
// the LAN list, and the start in front of a service whose pipe Wine gives the
// wrong owner. Run by mainwin_e2e.sh inside tests/support/with-web-standin;
// it names the programs in VANTREL_EXE and VANTREL_RECORD_EXE (Unix paths)
// and the ID server in VANTREL_IDSERVER.
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "drawing/wide.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "ground/env.h"
#include "ground/files.h"
#include "service/agent_pipe.h"
#include "support/scratch.h"
#include "transport/crypto.h"
#include "transport/discovery.h"
#include "transport/net.h"
#include "web/account.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int ID_ACCOUNT = 111;
constexpr int ID_INSTALL = 107;
constexpr int ID_LAN_LIST = 104;
// Where the account button's body is read: left of its icon.
constexpr double ACCOUNT_BODY = -3.5;

// Colours the painter uses (0xRRGGBB).
constexpr std::uint32_t DOT_CONNECTING = 0xF59E0B;
constexpr std::uint32_t DOT_ONLINE = 0x22C55E;
constexpr std::uint32_t BODY_WHITE = 0xFFFFFF;
constexpr std::uint32_t BODY_UPDATE = 0xEEF4FE;
constexpr std::uint32_t BODY_NOT_LINKED = 0xF5F8FE;
constexpr std::uint32_t BODY_LINKED = 0xF2B705;

const std::string TOKEN = "tok-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";  // 48 characters

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Polls `done` every 50 ms for at most `t`; true once it holds.
template <class F>
bool wait_until(std::chrono::milliseconds t, F done) {
    const auto until = Clock::now() + t;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= until) return false;
        Sleep(50);
    }
}

// One line to the stand-in's control port; its whole answer.
std::string standin(const std::string& line) {
    const std::string address = env_or_empty("VANTREL_WEB_STANDIN");
    auto conn = TcpStream::connect(address, Millis(5000));
    if (!conn) return "<no stand-in at " + address + ">";
    (void)conn->set_read_timeout(Millis(10000));
    const std::string out = line + "\n";
    if (!conn->write_all(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size())))
        return "<not sent>";
    std::string answer;
    std::uint8_t buf[4096];
    for (;;) {
        auto n = conn->read(buf);
        if (!n || *n == 0) break;
        answer.append(reinterpret_cast<const char*>(buf), *n);
    }
    return answer;
}

// One queued answer of the stand-in for requests of `path`.
void answer(const std::string& path, const std::string& json, int status = 200) {
    ASSERT_EQ(standin("SCRIPT path=" + path + " status=" + std::to_string(status) + " body=" + hex(json)), "OK\n");
}

// A request the stand-in recorded.
struct Request {
    std::string method, path, body;
    std::vector<std::string> headers;
    bool has_header(const std::string& h) const {
        for (const auto& x : headers)
            if (x == h) return true;
        return false;
    }
};

std::string unhex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// What TAKE gives, added to `all`.
void take_requests(std::vector<Request>& all) {
    const std::string text = standin("TAKE");
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.starts_with("REQ ")) {
            const std::size_t sp = line.find(' ', 4);
            all.push_back({line.substr(4, sp - 4), unhex(line.substr(sp + 1)), "", {}});
        } else if (line.starts_with("H ") && !all.empty()) {
            all.back().headers.push_back(unhex(line.substr(2)));
        } else if (line.starts_with("B ") && !all.empty()) {
            all.back().body = unhex(line.substr(2));
        }
    }
}

const Request* find_request(const std::vector<Request>& all, const std::string& method, const std::string& path) {
    for (const auto& r : all)
        if (r.method == method && r.path.substr(0, r.path.find('?')) == path) return &r;
    return nullptr;
}

// A registry value of the prefix set for the test and put back after it.
class ScopedRegValue {
public:
    ScopedRegValue(HKEY root, const std::wstring& key, const std::wstring& value) : root_(root), key_(key) {
        wchar_t old[2048];
        DWORD size = sizeof old;
        if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, old, &size) == ERROR_SUCCESS) old_ = old;
        const LSTATUS rc = RegSetKeyValueW(root, key.c_str(), nullptr, REG_SZ, value.c_str(),
                                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        EXPECT_EQ(rc, ERROR_SUCCESS) << from_wide(key);
    }
    ~ScopedRegValue() {
        if (old_) {
            RegSetKeyValueW(root_, key_.c_str(), nullptr, REG_SZ, old_->c_str(),
                            static_cast<DWORD>((old_->size() + 1) * sizeof(wchar_t)));
        } else {
            RegDeleteKeyW(root_, key_.c_str());
        }
    }
    ScopedRegValue(const ScopedRegValue&) = delete;
    ScopedRegValue& operator=(const ScopedRegValue&) = delete;

private:
    HKEY root_;
    std::wstring key_;
    std::optional<std::wstring> old_;
};

// The window's scale, read back from its client size (round(960 s) by
// round(690 s)): the middle of what both sizes allow.
double scale_of(HWND w) {
    RECT c{};
    GetClientRect(w, &c);
    const double lo = std::max((c.right - 0.5) / 960.0, (c.bottom - 0.5) / 690.0);
    const double hi = std::min((c.right + 0.5) / 960.0, (c.bottom + 0.5) / 690.0);
    return (lo + hi) / 2;
}

// The screen pixel under a point given in logical units of `w`'s client area.
std::uint32_t logical_pixel(HWND w, double scale, double x, double y) {
    POINT p{static_cast<LONG>(std::lround(x * scale)), static_cast<LONG>(std::lround(y * scale))};
    ClientToScreen(w, &p);
    return e2e::screen_pixel(p.x, p.y);
}

std::string rgb_text(std::uint32_t c) {
    char buf[16];
    snprintf(buf, sizeof buf, "%06X", c);
    return buf;
}

// Why the program must not start here, or none: as e2e::outside_test_namespace,
// but inside with-web-standin --lan the test's own veth pair is allowed too
// (both its ends sit in this namespace; tools/require-netns checked that
// before Wine started).
std::optional<std::string> outside_test_namespace_or_lan() {
    auto why = e2e::outside_test_namespace();
    if (!why || env_or_empty("VANTREL_TEST_LAN").empty()) return why;
    ULONG size = 64 * 1024;
    std::vector<std::uint8_t> buffer(size);
    if (GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size) !=
        ERROR_SUCCESS)
        return why;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
        if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        const std::wstring name = a->FriendlyName ? a->FriendlyName : L"";
        if (name != L"vtest0" && name != L"vtest1") return "the network interface " + from_wide(name) + " is there";
    }
    return std::nullopt;
}

// The program started as the main window, its folders the test's own.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = outside_test_namespace_or_lan()) GTEST_FAIL() << "refusing to start the program: " << *why;
        ASSERT_FALSE(env_or_empty("VANTREL_EXE").empty()) << "VANTREL_EXE is not set";
        env_.set("KIVRA_HOME", home_.path());
        // Nothing answers there: registration fails quietly unless a test names a server.
        env_.set("KIVRA_SERVER", "127.0.0.1:9");
        env_.set("KIVRA_CAPTURE", "gdi");
        env_.set("KIVRA_START_TRACE", std::nullopt);
        env_.set("VANTREL_RECORD_FILE", record_file());
        if (!env_or_empty("VANTREL_WEB_STANDIN").empty()) {
            ASSERT_EQ(standin("RESET"), "OK\n");
        }
    }
    void TearDown() override {
        // The program goes first, so its threads never see the registry put back.
        app_.reset();
    }

    // Starts the program and waits for its window (at most `t`).
    HWND start(std::chrono::milliseconds t = 30s) {
        app_ = std::make_unique<e2e::Child>("", output_.path());
        started_at_ = Clock::now();
        if (!app_->started()) return nullptr;
        HWND w = e2e::wait_for_window_of(app_->pid(), L"VantrelMain", t);
        shown_at_ = Clock::now();
        return w;
    }
    std::string record_file() const { return join_path(output_.path(), "recorded.txt"); }
    std::string recorded() const { return read_file_text(record_file()).value_or(""); }
    std::wstring recorder_path() const { return e2e::windows_path(env_or_empty("VANTREL_RECORD_EXE")); }
    bool has_account_file() const {
        return GetFileAttributesW(to_wide(join_path(home_.path(), ACCOUNT_FILE)).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    // A pixel of a button's body, half-way down: `dx` logical units in from
    // its right end, or with a negative `dx` in from its left end (a text
    // too wide for the fallback font runs over the right end).
    std::uint32_t button_body(HWND w, int id, double dx) {
        HWND b = GetDlgItem(w, id);
        RECT r{};
        GetClientRect(b, &r);
        const double s = scale_of(w);
        const double x = dx < 0 ? -dx * s : r.right - dx * s;
        POINT p{static_cast<LONG>(std::lround(x)), r.bottom / 2};
        ClientToScreen(b, &p);
        return e2e::screen_pixel(p.x, p.y);
    }
    bool body_is(HWND w, int id, double dx, std::uint32_t rgb) { return e2e::near_colour(button_body(w, id, dx), rgb, 3); }
    void click(HWND w, int id) {
        PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(w, id)));
    }
    DWORD pid() const { return app_->pid(); }
    void write_token() {
        ASSERT_TRUE(store_account_token(TOKEN).has_value());
        ASSERT_TRUE(has_account_file());
    }

    vantrel::testing::ScratchDir home_{"mainwin-home"};
    vantrel::testing::ScratchDir output_{"mainwin-out"};
    vantrel::testing::ScopedEnv env_;
    std::unique_ptr<e2e::Child> app_;
    Clock::time_point started_at_{}, shown_at_{};
};

// ---- the web service -----------------------------------------------------

class MainWindowWeb : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_FALSE(env_or_empty("VANTREL_WEB_STANDIN").empty()) << "run inside tests/support/with-web-standin";
        ASSERT_FALSE(env_or_empty("VANTREL_RECORD_EXE").empty()) << "VANTREL_RECORD_EXE is not set";
    }
};

TEST_F(MainWindowWeb, LinkingOpensTheApprovalPageAndKeepsTheToken) {
    // The browser of the prefix is the recorder.
    ScopedRegValue browser(HKEY_LOCAL_MACHINE, L"Software\\Classes\\https\\shell\\open\\command",
                           L"\"" + recorder_path() + L"\" \"%1\"");
    answer("/api/app/link/start", R"({"code":"K7Q2-81","poll":"poll-71x","url":"https://localhost/link/K7Q2-81"})");
    answer("/api/app/link/poll", R"({"status":"pending"})");
    answer("/api/app/link/poll",
           R"({"status":"approved","token":")" + TOKEN + R"(","account":{"name":"Ελένη","email":"eleni@example.gr"}})");
    HWND w = start();
    ASSERT_NE(w, nullptr) << "no main window";
    ASSERT_FALSE(has_account_file());
    EXPECT_TRUE(wait_until(10s, [&] { return body_is(w, ID_ACCOUNT, ACCOUNT_BODY, BODY_NOT_LINKED); }))
        << "account button " << rgb_text(button_body(w, ID_ACCOUNT, ACCOUNT_BODY));
    click(w, ID_ACCOUNT);
    EXPECT_TRUE(wait_until(15s, [&] { return !recorded().empty(); })) << "the browser was never started";
    // As registered: the URL in quotes.
    EXPECT_EQ(recorded(), "\"https://localhost/link/K7Q2-81\"\n");
    // One pending answer, then the approval: two polls 2 s apart.
    EXPECT_TRUE(wait_until(20s, [&] { return has_account_file(); })) << "account.bin was not written";
    EXPECT_EQ(load_account_token().value_or("<none>"), TOKEN);
    EXPECT_TRUE(wait_until(10s, [&] { return body_is(w, ID_ACCOUNT, ACCOUNT_BODY, BODY_LINKED); }))
        << "account button " << rgb_text(button_body(w, ID_ACCOUNT, ACCOUNT_BODY));

    std::vector<Request> all;
    take_requests(all);
    const Request* s = find_request(all, "POST", "/api/app/link/start");
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->body.find(R"("version":"0.9.13")"), std::string::npos) << s->body;
    EXPECT_NE(s->body.find(R"("device_id":")"), std::string::npos) << s->body;
    for (const auto& h : s->headers) EXPECT_FALSE(h.starts_with("Authorization")) << h;
    const Request* p = find_request(all, "POST", "/api/app/link/poll");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->body, R"({"poll":"poll-71x"})");
    EXPECT_EQ(app_->wait(0ms), std::nullopt) << "the program ended";
}

TEST_F(MainWindowWeb, UnlinkingAfterYesRemovesTheTokenAndTellsTheService) {
    write_token();
    answer("/api/app/me", R"({"name":"Ελένη","email":"eleni@example.gr","computer_name":"PC"})");
    HWND w = start();
    ASSERT_NE(w, nullptr) << "no main window";
    // The account check at the start fills in the e-mail the question names.
    std::vector<Request> all;
    EXPECT_TRUE(wait_until(15s, [&] {
        take_requests(all);
        return find_request(all, "GET", "/api/app/me") != nullptr;
    })) << "no account check";
    if (const Request* me = find_request(all, "GET", "/api/app/me"))
        EXPECT_TRUE(me->has_header("Authorization: Bearer " + TOKEN));
    EXPECT_TRUE(wait_until(10s, [&] { return body_is(w, ID_ACCOUNT, ACCOUNT_BODY, BODY_LINKED); }))
        << "account button " << rgb_text(button_body(w, ID_ACCOUNT, ACCOUNT_BODY));
    Sleep(500);
    // A right click on the account button.
    HWND account = GetDlgItem(w, ID_ACCOUNT);
    PostMessageW(account, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(10, 10));
    PostMessageW(account, WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
    HWND box = e2e::wait_for_message_box(pid(), L"Vantrel", 10s);
    ASSERT_NE(box, nullptr) << "no question";
    const std::string text = from_wide(e2e::message_box_text(box));
    EXPECT_TRUE(text.starts_with("Αποσύνδεση αυτού του υπολογιστή από τον λογαριασμό eleni@example.gr;")) << text;
    EXPECT_NE(text.find("Οι συνδέσεις με ID συνεχίζουν κανονικά."), std::string::npos) << text;
    EXPECT_TRUE(has_account_file()) << "removed before the answer";
    PostMessageW(box, WM_COMMAND, IDYES, 0);
    EXPECT_TRUE(wait_until(10s, [&] { return !has_account_file(); })) << "account.bin is still there";
    const Request* unlink = nullptr;
    EXPECT_TRUE(wait_until(15s, [&] {
        take_requests(all);
        return (unlink = find_request(all, "POST", "/api/app/unlink")) != nullptr;
    })) << "the service was not told";
    if (unlink) {
        EXPECT_TRUE(unlink->has_header("Authorization: Bearer " + TOKEN));
        EXPECT_EQ(unlink->body, "{}");
    }
    EXPECT_TRUE(wait_until(10s, [&] { return body_is(w, ID_ACCOUNT, ACCOUNT_BODY, BODY_NOT_LINKED); }))
        << "account button " << rgb_text(button_body(w, ID_ACCOUNT, ACCOUNT_BODY));
}

TEST_F(MainWindowWeb, TheWebSpaceOpensInAnAppWindowOfEdge) {
    ScopedRegValue edge(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe",
                        recorder_path());
    write_token();
    answer("/api/app/me", R"({"name":"Ελένη","email":"eleni@example.gr"})");
    answer("/api/app/open", R"({"url":"https://localhost/space/42?k=a&b=ά"})");
    HWND w = start();
    ASSERT_NE(w, nullptr) << "no main window";
    EXPECT_TRUE(wait_until(10s, [&] { return body_is(w, ID_ACCOUNT, ACCOUNT_BODY, BODY_LINKED); }))
        << "account button " << rgb_text(button_body(w, ID_ACCOUNT, ACCOUNT_BODY));
    click(w, ID_ACCOUNT);
    EXPECT_TRUE(wait_until(15s, [&] { return !recorded().empty(); })) << "Edge was never started";
    EXPECT_EQ(recorded(), "--app=\"https://localhost/space/42?k=a&b=ά\" --window-size=1360,900\n");
    std::vector<Request> all;
    take_requests(all);
    const Request* open = find_request(all, "POST", "/api/app/open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->body, R"({"to":"space"})");
    EXPECT_TRUE(open->has_header("Authorization: Bearer " + TOKEN));
    EXPECT_EQ(e2e::wait_for_window_of(pid(), L"#32770", 0ms), nullptr) << "a box came up";
}

TEST_F(MainWindowWeb, ANewerReleaseShowsInTheBarAfterAboutEightSeconds) {
    answer("/api/app/version",
           R"({"version":"0.9.14","title":"","path":"/dl/Vantrel.exe","sha256":")" + std::string(64, 'a') +
               R"(","size":4096000})");
    HWND w = start();
    ASSERT_NE(w, nullptr) << "no main window";
    // 60 units in from the right end: the bar's body, clear of its text.
    EXPECT_TRUE(wait_until(5s, [&] { return body_is(w, ID_INSTALL, 60, BODY_WHITE); }))
        << "bar " << rgb_text(button_body(w, ID_INSTALL, 60));
    EXPECT_TRUE(wait_until(25s, [&] { return body_is(w, ID_INSTALL, 60, BODY_UPDATE); }))
        << "bar " << rgb_text(button_body(w, ID_INSTALL, 60));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at_);
    EXPECT_GE(after.count(), 7500) << "shown before the release check's pause";
    EXPECT_LE(after.count(), 20000);
    std::vector<Request> all;
    take_requests(all);
    EXPECT_NE(find_request(all, "GET", "/api/app/version"), nullptr);
    EXPECT_EQ(find_request(all, "GET", "/dl/Vantrel.exe"), nullptr) << "downloaded without being asked";
}

// ---- the self-update ------------------------------------------------------

// The program copied into a folder of the test's own (the update replaces
// the file it runs from) and a release built from it: the same program with
// bytes appended, which the stand-in offers as 0.9.14.
class MainWindowUpdate : public MainWindowWeb {
protected:
    void SetUp() override {
        MainWindowWeb::SetUp();
        if (HasFatalFailure()) return;
        const auto original = read_file_text(from_wide(e2e::windows_path(env_or_empty("VANTREL_EXE"))));
        ASSERT_TRUE(original.has_value()) << "VANTREL_EXE cannot be read";
        original_ = *original;
        release_ = original_ + "the next release";
        exe_ = join_path(prog_.path(), "Vantrel.exe");
        ASSERT_TRUE(write_file(exe_, std::string_view(original_)));
    }
    void TearDown() override {
        stop(old_);
        stop(new_copy_);
        MainWindowWeb::TearDown();
    }
    static void stop(HANDLE& process) {
        if (!process) return;
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 99);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
        process = nullptr;
    }
    void offer_release(const std::string& sha_of) {
        const Digest d = sha256(std::span(reinterpret_cast<const std::uint8_t*>(sha_of.data()), sha_of.size()));
        answer("/api/app/version", R"({"version":"0.9.14","title":"","path":"/dl/Vantrel.exe","sha256":")" +
                                       hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) +
                                       R"(","size":)" + std::to_string(release_.size()) + "}");
        answer("/dl/Vantrel.exe", release_);
    }
    // Starts the copy; its main window, or null.
    HWND start_copy() {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::wstring line = L"\"" + to_wide(exe_) + L"\"";
        if (!CreateProcessW(to_wide(exe_).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi))
            return nullptr;
        CloseHandle(pi.hThread);
        old_ = pi.hProcess;
        old_pid_ = pi.dwProcessId;
        return e2e::wait_for_window_of(old_pid_, L"VantrelMain", 30s);
    }
    // Waits for the bar to offer the release, clicks it and answers Yes.
    void update_after_yes(HWND w) {
        ASSERT_TRUE(wait_until(25s, [&] { return body_is(w, ID_INSTALL, 60, BODY_UPDATE); }))
            << "bar " << rgb_text(button_body(w, ID_INSTALL, 60));
        click(w, ID_INSTALL);
        HWND box = e2e::wait_for_message_box(old_pid_, L"Vantrel", 10s);
        ASSERT_NE(box, nullptr) << "no question";
        const std::string text = from_wide(e2e::message_box_text(box));
        EXPECT_TRUE(text.starts_with("Ενημέρωση στην έκδοση 0.9.14;")) << text;
        PostMessageW(box, WM_COMMAND, IDYES, 0);
        ASSERT_TRUE(e2e::wait_until_gone(box, 10s));
    }
    // A main window of another process started from the copy's path.
    HWND find_new_copy() {
        for (HWND w = FindWindowExW(nullptr, nullptr, L"VantrelMain", nullptr); w != nullptr;
             w = FindWindowExW(nullptr, w, L"VantrelMain", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == old_pid_) continue;
            HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, owner);
            if (!p) continue;
            wchar_t image[1024];
            DWORD size = 1024;
            const bool ours = QueryFullProcessImageNameW(p, 0, image, &size) &&
                              CompareStringOrdinal(image, static_cast<int>(size), to_wide(exe_).c_str(), -1, TRUE) ==
                                  CSTR_EQUAL;
            if (ours) {
                stop(new_copy_);
                new_copy_ = p;
                return w;
            }
            CloseHandle(p);
        }
        return nullptr;
    }
    bool exists(const std::string& path) const {
        return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    std::string old_file() const { return join_path(prog_.path(), "Vantrel.old.exe"); }
    std::string new_file() const { return join_path(prog_.path(), "Vantrel.new.exe"); }

    vantrel::testing::ScratchDir prog_{"mainwin-prog"};
    std::string original_, release_, exe_;
    HANDLE old_ = nullptr, new_copy_ = nullptr;
    DWORD old_pid_ = 0;
};

TEST_F(MainWindowUpdate, TheReleaseReplacesTheProgramAndTheNewCopyTakesOver) {
    offer_release(release_);
    HWND w = start_copy();
    ASSERT_NE(w, nullptr) << "no main window";
    update_after_yes(w);
    ASSERT_EQ(WaitForSingleObject(old_, 30000), WAIT_OBJECT_0) << "the old copy did not end";
    DWORD code = 1;
    GetExitCodeProcess(old_, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(read_file_text(exe_).value_or(""), release_) << "the program file was not replaced";
    EXPECT_FALSE(exists(new_file()));
    HWND fresh = nullptr;
    EXPECT_TRUE(wait_until(30s, [&] { return (fresh = find_new_copy()) != nullptr; })) << "no new copy runs";
    EXPECT_TRUE(wait_until(20s, [&] { return !exists(old_file()); })) << "Vantrel.old.exe is still there";
    std::vector<Request> all;
    take_requests(all);
    EXPECT_NE(find_request(all, "GET", "/dl/Vantrel.exe"), nullptr);
}

TEST_F(MainWindowUpdate, AWrongChecksumLeavesTheFilesAndOffersTheReleaseAgain) {
    offer_release(original_);
    HWND w = start_copy();
    ASSERT_NE(w, nullptr) << "no main window";
    update_after_yes(w);
    HWND box = e2e::wait_for_message_box(old_pid_, L"Vantrel", 30s);
    ASSERT_NE(box, nullptr) << "no error box";
    const std::string text = from_wide(e2e::message_box_text(box));
    EXPECT_TRUE(text.starts_with("Η ενημέρωση δεν ολοκληρώθηκε:\n")) << text;
    EXPECT_NE(text.find("Μπορείτε να δοκιμάσετε ξανά ή να κατεβάσετε τη νέα έκδοση από το "), std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("/download.")) << text;
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, ID_INSTALL))) << "the release is not offered again";
    e2e::answer_message_box(box);
    EXPECT_TRUE(e2e::wait_until_gone(box, 10s));
    EXPECT_TRUE(wait_until(5s, [&] { return body_is(w, ID_INSTALL, 60, BODY_UPDATE); }))
        << "bar " << rgb_text(button_body(w, ID_INSTALL, 60));
    EXPECT_EQ(WaitForSingleObject(old_, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the window ended";
    EXPECT_EQ(read_file_text(exe_).value_or(""), original_);
    EXPECT_FALSE(exists(new_file()));
    EXPECT_FALSE(exists(old_file()));
}

// ---- full access ----------------------------------------------------------

// Switched on from the notification-area menu of a copy in a folder whose
// name cmd.exe would expand: the service is installed elevated (Wine asks
// nothing) and the window comes back from the same path. mainwin_e2e.sh
// (mode "fullaccess") removes the service afterwards.
TEST_F(MainWindowUpdate, FullAccessOnFromTheMenuInstallsTheServiceAndComesBack) {
    ASSERT_NE(env_or_empty("VANTREL_FULL_ACCESS_RUN"), "") << "run by mainwin_e2e.sh in mode fullaccess";
    const std::string folder = join_path(prog_.path(), "O’Brien %OS% & b");
    ASSERT_TRUE(create_directory(folder));
    exe_ = join_path(folder, "Vantrel.exe");
    ASSERT_TRUE(write_file(exe_, std::string_view(original_)));
    HWND w = start_copy();
    ASSERT_NE(w, nullptr) << "no main window";
    Sleep(1000);  // the window's start ends after it shows
    PostMessageW(w, 0x8010, 1, WM_RBUTTONUP);
    HWND menu = e2e::wait_for_window_of(old_pid_, L"#32768", 10s);
    ASSERT_NE(menu, nullptr) << "no tray menu";
    // Up from the exit, over the separator: full access.
    for (WPARAM key : {VK_UP, VK_UP, VK_RETURN}) {
        PostMessageW(menu, WM_KEYDOWN, key, 1);
        Sleep(100);
    }
    HWND question = e2e::wait_for_message_box(old_pid_, L"Vantrel", 10s);
    ASSERT_NE(question, nullptr) << "full access asked nothing; window "
                                 << (WaitForSingleObject(old_, 0) == WAIT_TIMEOUT ? "runs" : "ended") << ", menu "
                                 << (IsWindow(menu) ? "open" : "closed");
    EXPECT_TRUE(from_wide(e2e::message_box_text(question)).starts_with("Ενεργοποίηση πλήρους πρόσβασης;"));
    PostMessageW(question, WM_COMMAND, IDYES, 0);
    ASSERT_TRUE(e2e::wait_until_gone(question, 10s));
    HWND done = e2e::wait_for_message_box(old_pid_, L"Vantrel", 120s);
    if (!done) {
        // Whatever box is up says why (the elevated copy shows its own).
        for (HWND b = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); b; b = FindWindowExW(nullptr, b, L"#32770", nullptr))
            ADD_FAILURE() << "a box: " << from_wide(e2e::message_box_text(b));
    }
    ASSERT_NE(done, nullptr) << "no box after the installation";
    EXPECT_EQ(from_wide(e2e::message_box_text(done)),
              "Η πλήρης πρόσβαση ενεργοποιήθηκε. Το Vantrel ξεκινά ξανά, συνδεδεμένο με την υπηρεσία.");
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(scm, nullptr);
    SC_HANDLE service = OpenServiceW(scm, L"Vantrel", SERVICE_QUERY_STATUS);
    EXPECT_NE(service, nullptr) << "the service is not installed";
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(scm);
    e2e::answer_message_box(done);
    ASSERT_EQ(WaitForSingleObject(old_, 20000), WAIT_OBJECT_0) << "the old window did not end";
    EXPECT_TRUE(wait_until(60s, [&] { return find_new_copy() != nullptr; })) << "no window from the same path";
}

// ---- the ID server -------------------------------------------------------

// A gate in front of the ID server: connections are accepted at once but
// carried to the server only once it opens, so the window's state before
// its first registration can be seen.
class IdServerGate {
public:
    explicit IdServerGate(std::string server) : server_(std::move(server)) {
        auto l = TcpListener::bind("127.0.0.1", 0);
        if (!l) return;
        port_ = l->local_port();
        listener_ = std::make_unique<TcpListener>(std::move(*l));
        accept_ = std::thread([this] { run(); });
    }
    ~IdServerGate() {
        stop_ = true;
        if (accept_.joinable()) {
            (void)TcpStream::connect("127.0.0.1", port_, Millis(2000));
            accept_.join();
        }
        for (auto& t : pumps_) t.join();
    }
    std::uint16_t port() const { return port_; }
    void open() { open_ = true; }
    int connections() const { return accepted_.load(); }

private:
    void run() {
        for (;;) {
            auto c = listener_->accept();
            if (!c || stop_) return;
            ++accepted_;
            auto client = std::make_shared<TcpStream>(std::move(*c));
            pumps_.emplace_back([this, client] { carry(client); });
        }
    }
    void carry(std::shared_ptr<TcpStream> client) {
        while (!open_ && !stop_) Sleep(20);
        if (stop_) return;
        auto s = TcpStream::connect(server_, Millis(5000));
        if (!s) return;
        auto server = std::make_shared<TcpStream>(std::move(*s));
        auto up = client->try_clone();
        auto down = server->try_clone();
        if (!up || !down) return;
        std::thread back([this, from = std::make_shared<TcpStream>(std::move(*down)), client] { pump(*from, *client); });
        pump(*up, *server);
        back.join();
    }
    void pump(TcpStream& from, TcpStream& to) {
        (void)from.set_read_timeout(Millis(200));
        std::uint8_t buf[8192];
        while (!stop_) {
            auto n = from.read(buf);
            if (!n) {
                if (n.error().kind == ErrorKind::TimedOut) continue;
                break;
            }
            if (*n == 0 || !to.write_all(std::span<const std::uint8_t>(buf, *n))) break;
        }
        to.shutdown();
        from.shutdown();
    }

    std::string server_;
    std::uint16_t port_ = 0;
    std::unique_ptr<TcpListener> listener_;
    std::thread accept_;
    std::vector<std::thread> pumps_;  // the accept thread adds, the destructor joins after it ended
    std::atomic<bool> open_{false}, stop_{false};
    std::atomic<int> accepted_{0};
};

TEST_F(MainWindowTest, TheStatusDotTurnsGreenOnceTheIdServerHasTheRegistration) {
    const std::string server = env_or_empty("VANTREL_IDSERVER");
    ASSERT_FALSE(server.empty()) << "VANTREL_IDSERVER is not set (run through mainwin_e2e.sh)";
    IdServerGate gate(server);
    ASSERT_NE(gate.port(), 0);
    env_.set("KIVRA_SERVER", "127.0.0.1:" + std::to_string(gate.port()));
    HWND w = start();
    ASSERT_NE(w, nullptr) << "no main window";
    const double s = scale_of(w);
    auto dot = [&] { return logical_pixel(w, s, 51, 232); };
    EXPECT_TRUE(wait_until(10s, [&] { return e2e::near_colour(dot(), DOT_CONNECTING, 8); }))
        << "dot before the registration " << rgb_text(dot());
    EXPECT_TRUE(wait_until(10s, [&] { return gate.connections() > 0; })) << "the window never reached the server";
    gate.open();
    EXPECT_TRUE(wait_until(20s, [&] { return e2e::near_colour(dot(), DOT_ONLINE, 8); }))
        << "dot after the registration " << rgb_text(dot());
}

// ---- ports and the LAN ---------------------------------------------------

// tests/e2e/mainwin_helper.py with the arguments (ASCII), run natively (Wine
// starts Unix programs directly but gives no handle to wait on, so the
// helper creates a file when it is done); true once that file is there,
// waited for at most 10 s.
bool native_helper(const std::string& args) {
    const std::string dir = env_or_empty("VANTREL_E2E_DIR");
    if (dir.empty()) return false;
    static std::atomic<int> runs{0};
    const std::string done = "/tmp/vantrel-mainwin-done-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(runs.fetch_add(1));
    const std::wstring done_path = e2e::windows_path(done);
    std::wstring line = L"Z:\\usr\\bin\\python3 " + to_wide(dir + "/mainwin_helper.py " + done + " " + args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    const bool ended = wait_until(10s, [&] { return GetFileAttributesW(done_path.c_str()) != INVALID_FILE_ATTRIBUTES; });
    DeleteFileW(done_path.c_str());
    return ended;
}

// What `ss -ltn` prints, through a file in the Unix /tmp of the test run.
std::string listening_sockets() {
    const std::string unix_path = "/tmp/vantrel-mainwin-ss-" + std::to_string(GetCurrentProcessId()) + ".txt";
    const std::wstring path = e2e::windows_path(unix_path);
    DeleteFileW(path.c_str());
    if (!native_helper("listening " + unix_path)) return "<ss did not run>";
    const std::string text = read_file_text(from_wide(path)).value_or("<no output>");
    DeleteFileW(path.c_str());
    return text;
}

bool listens_on(const std::string& ss, const std::string& address) {
    return ss.find(" " + address + " ") != std::string::npos;
}

TEST_F(MainWindowTest, ABusyPortMovesTheHostTo7822AndTheLanHearsThatPort) {
    ASSERT_FALSE(env_or_empty("VANTREL_TEST_LAN").empty()) << "run inside tests/support/with-web-standin --lan";
    auto held = TcpListener::bind("0.0.0.0", 7821);
    ASSERT_TRUE(held) << "7821 is busy already";
    // Bound before the window, so its own listener cannot take the port.
    auto lan = UdpSocket::bind("0.0.0.0", DISCOVERY_PORT);
    ASSERT_TRUE(lan);
    ASSERT_TRUE(lan->set_read_timeout(Millis(500)));
    ASSERT_FALSE(listens_on(listening_sockets(), "0.0.0.0:7822"));

    app_ = std::make_unique<e2e::Child>("", output_.path());
    const auto t0 = Clock::now();
    ASSERT_TRUE(app_->started());
    std::string ss;
    const bool bound = wait_until(15s, [&] {
        ss = listening_sockets();
        return listens_on(ss, "0.0.0.0:7822");
    });
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    ASSERT_TRUE(bound) << ss;
    // Five tries on 7821, each failure followed by 250 ms.
    EXPECT_GE(after.count(), 1250) << ss;
    EXPECT_LE(after.count(), 10000);
    EXPECT_TRUE(listens_on(ss, "0.0.0.0:7821")) << ss;  // ours, still held

    std::optional<DiscoveryAnnouncement> heard;
    std::string raw;
    wait_until(15s, [&] {
        std::uint8_t buf[2048];
        auto d = lan->recv_from(buf);
        if (!d) return false;
        raw.assign(reinterpret_cast<const char*>(buf), d->size);
        heard = parse_discovery_datagram(raw);
        return heard && heard->port == 7822;
    });
    ASSERT_TRUE(heard) << "no announcement; last datagram: " << raw;
    EXPECT_TRUE(raw.starts_with("VELK1\n7822\n")) << raw;
    EXPECT_TRUE(heard->id.has_value());
    EXPECT_NE(e2e::wait_for_window_of(app_->pid(), L"VantrelMain", 20s), nullptr);
}

// The texts of a list box of another process.
std::vector<std::string> list_items(HWND list) {
    std::vector<std::string> out;
    const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n && i < 64; ++i) {
        const LRESULT len = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        if (len < 0 || len > 1000) {
            out.push_back("<bad length>");
            continue;
        }
        std::wstring text(static_cast<std::size_t>(len) + 1, L'\0');
        const LRESULT got = SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        out.push_back(from_wide(text));
    }
    return out;
}

std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += "[" + x + "]";
    return s;
}

TEST_F(MainWindowTest, AnnouncementsFillTheLanListOncePerIdAndAgeOut) {
    HWND w = start();
    ASSERT_NE(w, nullptr) << "no main window";
    HWND list = GetDlgItem(w, ID_LAN_LIST);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(IsWindowVisible(list)) << "shown while empty";
    // From native sockets: Wine sends from 127.0.0.1 whichever loopback
    // address its socket is bound to.
    auto send = [&](const char* from, std::string_view name, DeviceId id) {
        EXPECT_TRUE(native_helper(std::string("announce ") + from + " " + hex(name) + " " + std::to_string(id) + " 7821"))
            << "no announcement from " << from;
    };
    // Two computers announcing one ID: one row, the one whose name sorts first.
    std::vector<std::string> items;
    const bool one = wait_until(10s, [&] {
        send("127.0.0.2", "Βήτα", 374348443);
        send("127.0.0.3", "άλφα", 374348443);
        items = list_items(list);
        return !items.empty() && IsWindowVisible(list);
    });
    EXPECT_TRUE(one) << joined(items) << " count " << SendMessageW(list, LB_GETCOUNT, 0, 0) << " visible "
                     << IsWindowVisible(list);
    Sleep(2000);  // more announcements, more timer ticks: still one row
    send("127.0.0.2", "Βήτα", 374348443);
    send("127.0.0.3", "άλφα", 374348443);
    Sleep(1600);
    EXPECT_EQ(joined(list_items(list)), "[άλφα (127.0.0.3)]");
    // Another ID from the same address: a row of its own, in name order.
    const bool two = wait_until(10s, [&] {
        send("127.0.0.2", "Γάμμα", 123456789);
        send("127.0.0.3", "άλφα", 374348443);
        items = list_items(list);
        return items.size() == 2;
    });
    EXPECT_TRUE(two) << joined(items);
    EXPECT_EQ(joined(items), "[άλφα (127.0.0.3)][Γάμμα (127.0.0.2)]");
    // Silence: gone within 9 s of the last announcement, the list box hidden.
    const auto last = Clock::now();
    const bool gone = wait_until(12s, [&] { return list_items(list).empty() && !IsWindowVisible(list); });
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last);
    EXPECT_TRUE(gone) << joined(list_items(list));
    EXPECT_LE(after.count(), 9000);
    EXPECT_GE(after.count(), 5000) << "aged out too soon";
}

// ---- in front of the service ----------------------------------------------

// The owner Wine gives the agent's pipe, as text.
std::string agent_pipe_owner() {
    HANDLE pipe = CreateFileW(L"\\\\.\\pipe\\Vantrel.agent", READ_CONTROL, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return "<cannot open: " + std::to_string(GetLastError()) + ">";
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::string text = "<no owner>";
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) ==
            ERROR_SUCCESS &&
        owner != nullptr) {
        wchar_t* s = nullptr;
        if (ConvertSidToStringSidW(owner, &s)) {
            text = from_wide(s);
            LocalFree(s);
        }
    }
    if (sd) LocalFree(sd);
    CloseHandle(pipe);
    return text;
}

TEST_F(MainWindowTest, InFrontOfTheServiceTheWindowWaitsOutTheRefusedAgentAndHostsNothing) {
    ASSERT_EQ(env_or_empty("VANTREL_SERVICE_RUNNING"), "1") << "run by mainwin_e2e.sh with the service installed";
    // The agent is there and answers, but Wine makes its pipe's owner the
    // one every object gets, so the real owner check refuses it.
    AgentClientOptions any_owner;
    any_owner.owner_check = [](void*) { return true; };
    ASSERT_TRUE(wait_until(30s, [&] { return parse_agent_info(agent_request("INFO", any_owner).value_or("")).has_value(); }))
        << "the agent does not answer";
    EXPECT_EQ(agent_pipe_owner(), "S-1-5-21-0-0-0-513");
    EXPECT_EQ(agent_request("INFO"), std::nullopt) << "the owner check let the pipe through";
    const std::string before = listening_sockets();
    ASSERT_TRUE(listens_on(before, "0.0.0.0:7821")) << "the agent's host does not listen: " << before;

    HWND w = start(40s);
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(shown_at_ - started_at_);
    ASSERT_NE(w, nullptr) << "no main window";
    // Ten seconds of INFO tries before the window is made.
    EXPECT_GE(after.count(), 10000);
    EXPECT_LE(after.count(), 25000);
    Sleep(3000);
    const std::string ss = listening_sockets();
    for (int port = 7822; port <= 7830; ++port)
        EXPECT_FALSE(listens_on(ss, "0.0.0.0:" + std::to_string(port))) << "a listener of its own: " << ss;
    EXPECT_EQ(app_->wait(0ms), std::nullopt) << "the program ended";
}

}  // namespace
}  // namespace vantrel
