// The install button of a downloaded copy, under a LOCALAPPDATA that holds
// a quote, "%OS%" and "&" (a decoy folder stands at the name "%OS%"
// expanded would give): the registry values hold the exact paths, the
// shortcut script received them in its environment (a recorder stands in
// for powershell.exe, a stub under Wine), the installed copy opens its
// window, and its uninstall afterwards takes it all away again.
// VANTREL_EXE and VANTREL_POWERSHELL_RECORD name the programs (Unix paths).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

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
const std::wstring kProgram = kInstall + L"\\Vantrel.exe";
const std::wstring kExpandedBase = L"C:\\t\\O’Brien Windows_NT & x";
const std::wstring kExpanded = kExpandedBase + L"\\AppData\\Local\\Programs\\Vantrel";
const std::wstring kDownloads = L"C:\\t\\dl";
const std::wstring kHome = L"C:\\t\\home";
const std::wstring kRecord = L"C:\\t\\powershell.txt";

const wchar_t* const kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel";
const wchar_t* const kSchemeKey = L"Software\\Classes\\vantrel";
const wchar_t* const kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr WPARAM kInstallButton = 107;

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool key_exists(const wchar_t* key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// Read with the registry API: `reg query` would print ’ as '.
std::optional<std::wstring> sz(const std::wstring& key, const wchar_t* name) {
    wchar_t buf[2048];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buf);
}

std::optional<DWORD> dword(const std::wstring& key, const wchar_t* name) {
    DWORD v = 0;
    DWORD size = sizeof v;
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &v, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return v;
}

std::wstring powershell_path() {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    return std::wstring(system, n) + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

std::wstring read_utf8(const std::wstring& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return to_wide(ss.str());
}

std::optional<std::wstring> image_of(DWORD pid) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!p) return std::nullopt;
    wchar_t buf[2048];
    DWORD size = 2048;
    const BOOL ok = QueryFullProcessImageNameW(p, 0, buf, &size);
    CloseHandle(p);
    if (!ok) return std::nullopt;
    return std::wstring(buf, size);
}

// Ends every process that shows a main window (all started by this test).
void end_main_windows() {
    for (int round = 0; round < 20; ++round) {
        HWND w = FindWindowW(L"VantrelMain", nullptr);
        if (!w) return;
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
            TerminateProcess(p, 99);
            WaitForSingleObject(p, 10'000);
            CloseHandle(p);
        }
        Sleep(200);
    }
}

// A program started by the test, killed when the object goes.
class Child {
public:
    explicit Child(const std::wstring& program, const std::wstring& args = L"") {
        std::wstring line = L"\"" + program + L"\"" + (args.empty() ? L"" : L" " + args);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        started_ = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                  &pi_) != 0;
        EXPECT_TRUE(started_) << "CreateProcessW failed: " << GetLastError();
    }
    ~Child() {
        if (!started_) return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(pi_.hProcess, 99);
            WaitForSingleObject(pi_.hProcess, 10'000);
        }
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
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

class InstallE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = e2e::outside_test_namespace()) GTEST_SKIP() << *why;
        const char* exe = std::getenv("VANTREL_EXE");
        const char* recorder = std::getenv("VANTREL_POWERSHELL_RECORD");
        ASSERT_NE(exe, nullptr) << "VANTREL_EXE is not set";
        ASSERT_NE(recorder, nullptr) << "VANTREL_POWERSHELL_RECORD is not set";
        end_main_windows();
        restore_powershell();
        clean();
        for (const std::wstring* d : {&kDownloads, &kExpanded, &kHome, &kLocal}) fs::create_directories(fs::path(*d));
        ASSERT_TRUE(CopyFileW(e2e::windows_path(exe).c_str(), (kDownloads + L"\\Vantrel.exe").c_str(), FALSE));
        std::ofstream(fs::path(kExpanded + L"\\keep.txt")) << "at the expanded name";
        std::ofstream(fs::path(kHome + L"\\config.txt")) << "server=127.0.0.1:9\r\n";

        // The recorder in powershell.exe's place, the stub kept aside.
        const std::wstring ps = powershell_path();
        fs::create_directories(fs::path(ps).parent_path());
        if (exists(ps)) ASSERT_TRUE(MoveFileW(ps.c_str(), (ps + L".kept").c_str()));
        ASSERT_TRUE(CopyFileW(e2e::windows_path(recorder).c_str(), ps.c_str(), FALSE));

        SetEnvironmentVariableW(L"LOCALAPPDATA", kLocal.c_str());
        SetEnvironmentVariableW(L"KIVRA_HOME", kHome.c_str());
        SetEnvironmentVariableW(L"KIVRA_WEB", L"https://localhost:9");
        SetEnvironmentVariableW(L"KIVRA_SERVER", L"127.0.0.1:9");
        SetEnvironmentVariableW(L"VANTREL_RECORD_FILE", kRecord.c_str());
    }
    void TearDown() override {
        end_main_windows();
        RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
        RegDeleteTreeW(HKEY_CURRENT_USER, kSchemeKey);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, L"Vantrel");
        restore_powershell();
        // Past any removal still waiting on its pings.
        for (int i = 0; i < 50 && exists(kInstall); ++i) {
            std::error_code ec;
            fs::remove_all(fs::path(kInstall), ec);
            if (exists(kInstall)) Sleep(100);
        }
        clean();
    }
    static void restore_powershell() {
        const std::wstring ps = powershell_path();
        if (exists(ps + L".kept")) MoveFileExW((ps + L".kept").c_str(), ps.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    static void clean() {
        std::error_code ec;
        for (const std::wstring* d : {&kBase, &kExpandedBase, &kDownloads, &kHome}) fs::remove_all(fs::path(*d), ec);
        fs::remove(fs::path(kRecord), ec);
    }
};

TEST_F(InstallE2eTest, InstallsUnderTheExactPathAndUninstallsAgain) {
    Child downloaded(kDownloads + L"\\Vantrel.exe");
    HWND window = e2e::wait_for_window_of(downloaded.pid(), L"VantrelMain", 30s);
    ASSERT_NE(window, nullptr) << "the downloaded copy opened no window";
    PostMessageW(window, WM_COMMAND, kInstallButton, 0);

    HWND done = e2e::wait_for_message_box(downloaded.pid(), L"Vantrel", 60s);
    ASSERT_NE(done, nullptr) << "no box after the install button";
    ASSERT_EQ(e2e::message_box_text(done),
              to_wide("Η εγκατάσταση ολοκληρώθηκε.\n\nΘα βρίσκετε το Vantrel στην Επιφάνεια εργασίας και στο μενού "
                      "Έναρξη.\nΤην πρώτη φορά, αν ρωτήσει το Τείχος προστασίας των Windows, επιτρέψτε την "
                      "πρόσβαση."));

    EXPECT_TRUE(exists(kProgram)) << "no installed program";
    EXPECT_FALSE(exists(kExpanded + L"\\Vantrel.exe")) << "installed at the expanded name";
    const std::wstring quoted = L"\"" + kProgram + L"\"";
    EXPECT_EQ(sz(kUninstallKey, L"DisplayName"), L"Vantrel");
    EXPECT_EQ(sz(kUninstallKey, L"DisplayVersion"), L"0.9.13");
    EXPECT_EQ(sz(kUninstallKey, L"Publisher"), L"Vantrel");
    EXPECT_EQ(sz(kUninstallKey, L"DisplayIcon"), kProgram);
    EXPECT_EQ(sz(kUninstallKey, L"InstallLocation"), kInstall);
    EXPECT_EQ(sz(kUninstallKey, L"UninstallString"), quoted + L" uninstall");
    EXPECT_EQ(dword(kUninstallKey, L"NoModify"), 1u);
    EXPECT_EQ(dword(kUninstallKey, L"NoRepair"), 1u);
    EXPECT_EQ(sz(kSchemeKey, nullptr), L"URL:Vantrel");
    EXPECT_EQ(sz(kSchemeKey, L"URL Protocol"), L"");
    EXPECT_EQ(sz(std::wstring(kSchemeKey) + L"\\DefaultIcon", nullptr), quoted + L",0");
    EXPECT_EQ(sz(std::wstring(kSchemeKey) + L"\\shell\\open\\command", nullptr), quoted + L" \"%1\"");
    EXPECT_EQ(sz(kRunKey, L"Vantrel"), quoted + L" --background");

    const std::wstring record = read_utf8(kRecord);
    EXPECT_NE(record.find(L"\ntarget=" + kProgram + L"\nfolder=" + kInstall + L"\n"), std::wstring::npos) << record;
    EXPECT_NE(record.find(L"$env:KIVRA_SHORTCUT_TARGET"), std::wstring::npos) << record;
    EXPECT_GT(record.find(L"O’Brien"), record.find(L"\ntarget=")) << "a path in the script's text: " << record;

    e2e::answer_message_box(done);
    EXPECT_EQ(downloaded.wait(10s), std::optional<DWORD>(0)) << "the downloaded copy did not end";

    // The installed copy opens its own window.
    const auto until = std::chrono::steady_clock::now() + 30s;
    DWORD installed_pid = 0;
    while (!installed_pid && std::chrono::steady_clock::now() < until) {
        if (HWND w = FindWindowW(L"VantrelMain", nullptr); w && IsWindowVisible(w)) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            const std::optional<std::wstring> image = image_of(pid);
            if (image && CompareStringOrdinal(image->c_str(), -1, kProgram.c_str(), -1, TRUE) == CSTR_EQUAL)
                installed_pid = pid;
        }
        if (!installed_pid) Sleep(100);
    }
    ASSERT_NE(installed_pid, 0u) << "the installed copy opened no window";

    // Its uninstall closes that window and takes everything away.
    HANDLE installed = OpenProcess(SYNCHRONIZE, FALSE, installed_pid);
    ASSERT_NE(installed, nullptr);
    Child u(kProgram, L"uninstall");
    HWND question = e2e::wait_for_message_box(u.pid(), L"Vantrel", 30s);
    if (!question) CloseHandle(installed);
    ASSERT_NE(question, nullptr) << "no question";
    PostMessageW(question, WM_COMMAND, IDYES, 0);
    EXPECT_EQ(WaitForSingleObject(installed, 10'000), WAIT_OBJECT_0) << "the installed window's process stayed";
    CloseHandle(installed);
    HWND gone = e2e::wait_for_message_box(u.pid(), L"Vantrel", 60s);
    ASSERT_NE(gone, nullptr) << "no final box";
    EXPECT_EQ(e2e::message_box_text(gone), to_wide("Το Vantrel απεγκαταστάθηκε."));
    EXPECT_FALSE(key_exists(kUninstallKey));
    EXPECT_FALSE(key_exists(kSchemeKey));
    EXPECT_EQ(sz(kRunKey, L"Vantrel"), std::nullopt);
    e2e::answer_message_box(gone);
    EXPECT_EQ(u.wait(10s), std::optional<DWORD>(0));
    const auto removal = std::chrono::steady_clock::now() + 5s;
    while (exists(kInstall) && std::chrono::steady_clock::now() < removal) Sleep(100);
    EXPECT_FALSE(exists(kInstall)) << "the installation folder stayed";
    EXPECT_TRUE(exists(kExpanded + L"\\keep.txt")) << "the folder at the expanded name went";
    EXPECT_TRUE(exists(kHome + L"\\config.txt")) << "the data folder was touched";
}

}  // namespace
}  // namespace vantrel
