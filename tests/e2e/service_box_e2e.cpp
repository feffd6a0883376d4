// The real Vantrel.exe's service commands when they fail: the error goes
// into an ownerless message box with its Greek sentence, and once that is
// closed the process ends with exit code 3. VANTREL_EXE names the program
// (a Unix path, as ctest gives it).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "drawing/wide.h"
#include "e2e/window_support.h"
#include "ground/env.h"
#include "ground/files.h"
#include "support/scratch.h"

namespace vantrel {
namespace {

std::wstring windows_path(const std::string& unix_path) {
    std::wstring w = L"Z:" + to_wide(unix_path);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

// Vantrel.exe with `args`, terminated when the test ends on any path.
class Program {
public:
    explicit Program(const std::wstring& args) {
        const char* exe = std::getenv("VANTREL_EXE");
        EXPECT_NE(exe, nullptr) << "VANTREL_EXE is not set";
        if (!exe) return;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        std::wstring line = L"\"" + windows_path(exe) + L"\" " + args;
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_) != 0;
    }
    ~Program() {
        if (!started_) return;
        TerminateProcess(pi_.hProcess, 99);
        WaitForSingleObject(pi_.hProcess, 10'000);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    bool started() const { return started_; }
    DWORD pid() const { return pi_.dwProcessId; }
    // The exit code once it ends within `ms`; none when it is still running.
    std::optional<DWORD> exit_code(DWORD ms) {
        if (WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }

private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

TEST(ServiceCommandBoxTest, FailedInstallShowsItsBoxAndExitsWith3) {
    testing::ScratchDir dir;
    const std::string blocker = join_path(dir.path(), "blocker");
    ASSERT_TRUE(write_file(blocker, std::string_view("a file where the program folder's parent should be")));
    testing::ScopedEnv env;
    env.set("ProgramW6432", blocker);
    env.set("KIVRA_HOME", join_path(dir.path(), "home"));
    env.set("KIVRA_SERVER", "127.0.0.1:9");
    Program program(L"service-install");
    ASSERT_TRUE(program.started());
    HWND box = e2e::wait_for_window_of(program.pid(), L"#32770", std::chrono::seconds(60));
    ASSERT_NE(box, nullptr) << "no message box";
    wchar_t caption[64] = {};
    GetWindowTextW(box, caption, 64);
    EXPECT_EQ(std::wstring(caption), L"Vantrel");
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);  // the message's static control
    const std::string shown = from_wide(text);
    EXPECT_TRUE(shown.starts_with("Δεν ενεργοποιήθηκε η πλήρης πρόσβαση:\n")) << shown;
    EXPECT_GT(shown.size(), std::string("Δεν ενεργοποιήθηκε η πλήρης πρόσβαση:\n").size()) << shown;
    EXPECT_EQ(program.exit_code(0), std::nullopt) << "it must wait for the box";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.exit_code(30'000), std::optional<DWORD>(3));
}

}  // namespace
}  // namespace vantrel
