// `Vantrel.exe uninstall` run from a per-user installation that the test
// lays out itself (the folder with the program, and the registry values an
// install writes), under a LOCALAPPDATA that holds a quote, "%OS%" and "&"
// (a decoy stands at the name cmd.exe would expand it to, and another
// folder beside the installation): its boxes answered from here, the main
// window of the installed copy asked to quit, the values gone at the last
// box and the folder gone only after it.
// VANTREL_EXE names the program (a Unix path, as ctest gives it).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "drawing/wide.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::wstring kBase = L"C:\\t\\O’Brien %OS% & x";
const std::wstring kLocal = kBase + L"\\AppData\\Local";
const std::wstring kInstall = kLocal + L"\\Programs\\Vantrel";
const std::wstring kBeside = kLocal + L"\\Programs\\Vantrel-2";
// Where "%OS%" expanded by cmd.exe would point the removal.
const std::wstring kExpandedBase = L"C:\\t\\O’Brien Windows_NT & x";
const std::wstring kExpanded = kExpandedBase + L"\\AppData\\Local\\Programs\\Vantrel";
const std::wstring kHome = L"C:\\t\\home";

const wchar_t* const kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel";
const wchar_t* const kSchemeKey = L"Software\\Classes\\vantrel";
const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool key_exists(const wchar_t* key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

bool run_value_exists() {
    return RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Vantrel", RRF_RT_REG_SZ, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

void set_sz(const std::wstring& key, const wchar_t* name, const std::wstring& data) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, data.c_str(),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void set_dword(const std::wstring& key, const wchar_t* name, DWORD v) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_DWORD, &v, sizeof v), ERROR_SUCCESS);
}

void write_text(const std::wstring& path, const char* text) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(f, text, static_cast<DWORD>(strlen(text)), &n, nullptr);
    CloseHandle(f);
}

// A program of the installation folder, killed when the object goes.
class Installed {
public:
    explicit Installed(const std::wstring& args) {
        std::wstring line = L"\"" + kInstall + L"\\Vantrel.exe\" " + args;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_) != 0;
        EXPECT_TRUE(started_) << "CreateProcessW failed: " << GetLastError();
    }
    ~Installed() {
        if (!started_) return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi_.hProcess, 99);
            WaitForSingleObject(pi_.hProcess, 10'000);
        }
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
    DWORD pid() const { return pi_.dwProcessId; }
    std::optional<DWORD> wait(std::chrono::milliseconds t) {
        if (!started_ || WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(t.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

private:
    bool started_ = false;
    PROCESS_INFORMATION pi_{};
};

class UninstallE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = e2e::outside_test_namespace()) GTEST_SKIP() << *why;
        const char* exe = std::getenv("VANTREL_EXE");
        ASSERT_NE(exe, nullptr) << "VANTREL_EXE is not set";
        remove_all();
        for (const std::wstring* d : {&kInstall, &kBeside, &kExpanded, &kHome}) fs::create_directories(fs::path(*d));
        fs::create_directories(fs::path(kInstall + L"\\sub"));
        ASSERT_TRUE(CopyFileW(e2e::windows_path(exe).c_str(), (kInstall + L"\\Vantrel.exe").c_str(), FALSE));
        write_text(kInstall + L"\\sub\\notes.txt", "in the installation");
        write_text(kBeside + L"\\keep.txt", "beside it");
        write_text(kExpanded + L"\\keep.txt", "at the expanded name");
        write_text(kHome + L"\\config.txt", "server=127.0.0.1:9\r\n");
        SetEnvironmentVariableW(L"LOCALAPPDATA", kLocal.c_str());
        SetEnvironmentVariableW(L"KIVRA_HOME", kHome.c_str());
        SetEnvironmentVariableW(L"KIVRA_WEB", L"https://localhost:9");
        SetEnvironmentVariableW(L"KIVRA_SERVER", L"127.0.0.1:9");

        // What an installation writes.
        const std::wstring program = kInstall + L"\\Vantrel.exe";
        set_sz(kUninstallKey, L"DisplayName", L"Vantrel");
        set_sz(kUninstallKey, L"DisplayVersion", L"0.9.13");
        set_sz(kUninstallKey, L"Publisher", L"Vantrel");
        set_sz(kUninstallKey, L"DisplayIcon", program);
        set_sz(kUninstallKey, L"InstallLocation", kInstall);
        set_sz(kUninstallKey, L"UninstallString", L"\"" + program + L"\" uninstall");
        set_dword(kUninstallKey, L"NoModify", 1);
        set_dword(kUninstallKey, L"NoRepair", 1);
        set_sz(kSchemeKey, nullptr, L"URL:Vantrel");
        set_sz(kSchemeKey, L"URL Protocol", L"");
        set_sz(std::wstring(kSchemeKey) + L"\\DefaultIcon", nullptr, L"\"" + program + L"\",0");
        set_sz(std::wstring(kSchemeKey) + L"\\shell\\open\\command", nullptr, L"\"" + program + L"\" \"%1\"");
        set_sz(kRunKey, L"Vantrel", L"\"" + program + L"\" --background");
        for (int i = 0; i < 100 && FindWindowW(L"VantrelMain", nullptr); ++i) Sleep(100);
        ASSERT_EQ(FindWindowW(L"VantrelMain", nullptr), nullptr);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
        RegDeleteTreeW(HKEY_CURRENT_USER, kSchemeKey);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Vantrel");
        // Past any removal still waiting on its pings.
        for (int i = 0; i < 50 && exists(kInstall); ++i) {
            std::error_code ec;
            fs::remove_all(fs::path(kInstall), ec);
            if (exists(kInstall)) Sleep(100);
        }
        remove_all();
    }
    static void remove_all() {
        std::error_code ec;
        fs::remove_all(fs::path(kBase), ec);
        fs::remove_all(fs::path(kExpandedBase), ec);
        fs::remove_all(fs::path(kHome), ec);
    }
    static void expect_installation_kept() {
        EXPECT_TRUE(exists(kInstall + L"\\Vantrel.exe"));
        EXPECT_TRUE(exists(kInstall + L"\\sub\\notes.txt"));
        EXPECT_TRUE(key_exists(kUninstallKey));
        EXPECT_TRUE(key_exists(kSchemeKey));
        EXPECT_TRUE(run_value_exists());
    }
    static void expect_others_kept() {
        EXPECT_TRUE(exists(kBeside + L"\\keep.txt")) << "the folder beside the installation went";
        EXPECT_TRUE(exists(kExpanded + L"\\keep.txt")) << "the folder at the expanded name went";
        EXPECT_TRUE(exists(kHome + L"\\config.txt")) << "the data folder was touched";
    }
};

TEST_F(UninstallE2eTest, NoChangesNothing) {
    Installed u(L"uninstall");
    HWND question = e2e::wait_for_message_box(u.pid(), L"Vantrel", 30s);
    ASSERT_NE(question, nullptr) << "no question";
    EXPECT_EQ(e2e::message_box_text(question), to_wide("Να απεγκατασταθεί το Vantrel από αυτόν τον υπολογιστή;"));
    PostMessageW(question, WM_COMMAND, IDNO, 0);
    EXPECT_EQ(u.wait(10s), std::optional<DWORD>(0));
    // Longer than the removal's pings.
    Sleep(4000);
    expect_installation_kept();
    expect_others_kept();
}

TEST_F(UninstallE2eTest, RemovesTheEntriesAndAfterTheLastBoxTheFolder) {
    // The installed copy's window is open: the uninstaller asks it to quit.
    Installed window(L"");
    ASSERT_NE(e2e::wait_for_window_of(window.pid(), L"VantrelMain", 30s), nullptr);

    Installed u(L"uninstall");
    HWND question = e2e::wait_for_message_box(u.pid(), L"Vantrel", 30s);
    ASSERT_NE(question, nullptr) << "no question";
    PostMessageW(question, WM_COMMAND, IDYES, 0);
    ASSERT_TRUE(e2e::wait_until_gone(question, 5s));
    EXPECT_EQ(window.wait(10s), std::optional<DWORD>(0)) << "the main window's process stayed";

    HWND done = e2e::wait_for_message_box(u.pid(), L"Vantrel", 60s);
    ASSERT_NE(done, nullptr) << "no final box";
    EXPECT_EQ(e2e::message_box_text(done), to_wide("Το Vantrel απεγκαταστάθηκε."));
    EXPECT_FALSE(key_exists(kUninstallKey)) << "the uninstall entry stayed";
    EXPECT_FALSE(key_exists(kSchemeKey)) << "the URL scheme stayed";
    EXPECT_FALSE(run_value_exists()) << "the autostart value stayed";
    // Nothing removes the folder while the last box is up.
    Sleep(5000);
    EXPECT_TRUE(exists(kInstall + L"\\sub\\notes.txt")) << "the removal started before the last box was answered";
    e2e::answer_message_box(done);
    EXPECT_EQ(u.wait(10s), std::optional<DWORD>(0));

    const auto until = std::chrono::steady_clock::now() + 5s;
    while (exists(kInstall) && std::chrono::steady_clock::now() < until) Sleep(100);
    EXPECT_FALSE(exists(kInstall)) << "the installation folder stayed";
    expect_others_kept();
}

}  // namespace
}  // namespace vantrel
