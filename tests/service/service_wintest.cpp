#include "service/service_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cmdline.h"

#include "ground/env.h"

namespace vantrel {
namespace {

struct Child {
    PROCESS_INFORMATION pi{};
    bool started = false;
    explicit Child(std::wstring line) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                                 &si, &pi);
    }
    ~Child() {
        if (!started) return;
        TerminateProcess(pi.hProcess, 0);
        WaitForSingleObject(pi.hProcess, 10'000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
};

TEST(ServiceProcessTest, AnAgentEndingWith259IsSeenAsEnded) {
    const std::pair<const wchar_t*, std::uint32_t> cases[] = {
        {L"cmd.exe /c exit 259", 259}, {L"cmd.exe /c exit 0", 0}, {L"cmd.exe /c exit 3", 3}};
    for (const auto& [line, code] : cases) {
        Child child(line);
        ASSERT_TRUE(child.started);
        ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 30'000), WAIT_OBJECT_0);
        EXPECT_EQ(ended_exit_code(child.pi.hProcess), std::optional<std::uint32_t>(code)) << code;
    }
}

TEST(ServiceProcessTest, ARunningAgentIsNotEnded) {
    Child child(L"cmd.exe /c ping -n 60 127.0.0.1 >nul");
    ASSERT_TRUE(child.started);
    EXPECT_EQ(ended_exit_code(child.pi.hProcess), std::nullopt);
}

// The elevated copy: this test binary again, which ends at once with the
// code the parent names (see ElevatedChild below).
// The copy also gets a folder with a blank and a trailing backslash, which
// a plain pair of quotes would turn into a quote at its end.
const std::vector<std::u16string> kElevatedArgs = {u"--gtest_filter=ElevatedChild.*", u"C:\\my home\\",
                                                   u"", u"say \"Γειά\""};

TEST(ServiceProcessTest, ElevatedStartReportsTheCopysExitCode) {
    ASSERT_TRUE(set_env("VANTREL_ELEVATED_CHILD_CODE", "7"));
    const ElevatedOutcome outcome = run_elevated(kElevatedArgs);
    ASSERT_TRUE(unset_env("VANTREL_ELEVATED_CHILD_CODE"));
    EXPECT_EQ(outcome, (ElevatedOutcome{true, 7}));
}

TEST(ElevatedChild, EndsWithTheCodeAskedFor) {
    const std::optional<std::string> code = get_env("VANTREL_ELEVATED_CHILD_CODE");
    if (!code) GTEST_SKIP() << "only as the child of the elevated-start test";
    const std::wstring line = GetCommandLineW();
    const bool same = split_command_line(std::u16string(line.begin(), line.end())) == kElevatedArgs;
    ExitProcess(same ? static_cast<UINT>(std::stoul(*code)) : 99u);
}

TEST(ServiceProcessTest, ServiceHelpersWithoutAnInstalledService) {
    // The test prefix has no service of that name: nothing to stop, and the
    // stop returns at once instead of polling.
    EXPECT_FALSE(service_installed());
    stop_service();
    // Reports before any handler is registered are no-ops, not crashes.
    report_service_status(ServiceState::Running);
    EXPECT_EQ(service_control_handler(2, 0, nullptr, nullptr), 120u);
    EXPECT_EQ(service_control_handler(4, 0, nullptr, nullptr), 0u);
}

}  // namespace
}  // namespace vantrel
