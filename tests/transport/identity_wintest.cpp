// Separate Windows processes racing to make the first identity key: each
// has its own count of temporary names, so only the move that never
// replaces keeps them apart. The test binary starts copies of itself that
// run only the child test below.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ground/env.h"
#include "ground/files.h"
#include "ground/wide_win.h"
#include "support/scratch.h"
#include "transport/identity.h"

namespace vantrel {
namespace {

constexpr const char* kDirVar = "VANTREL_IDENTITY_RACE_DIR";
constexpr const char* kTagVar = "VANTREL_IDENTITY_RACE_TAG";
constexpr DWORD kWaitMs = 30000;

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE h = nullptr) : h_(h) {}
    OwnedHandle(OwnedHandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (h_) CloseHandle(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// The started children; whatever way the test leaves, the start is
// released and a child still running after the bounded wait is ended.
struct Children {
    HANDLE go = nullptr;
    std::vector<OwnedHandle> processes;
    ~Children() {
        if (go) SetEvent(go);
        for (auto& p : processes)
            if (WaitForSingleObject(p.get(), kWaitMs) != WAIT_OBJECT_0) TerminateProcess(p.get(), 1);
    }
};

std::wstring ready_name(const std::string& tag) { return ground::wide("Local\\vantrel-race-ready-" + tag); }
std::wstring go_name(const std::string& tag) { return ground::wide("Local\\vantrel-race-go-" + tag); }

// Runs only inside a child started by the test below: says it is ready,
// waits for the common start, makes or reads the key and writes what it got
// beside it.
TEST(IdentityRaceChild, MakesOrReadsTheFirstKey) {
    const auto dir = get_env(kDirVar);
    const auto tag = get_env(kTagVar);
    if (!dir || !tag) GTEST_SKIP() << "only run by IdentityWinTest";
    OwnedHandle ready(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, ready_name(*tag).c_str()));
    OwnedHandle go(OpenEventW(SYNCHRONIZE, FALSE, go_name(*tag).c_str()));
    ASSERT_TRUE(ready.get() && go.get());
    ASSERT_TRUE(ReleaseSemaphore(ready.get(), 1, nullptr));
    ASSERT_EQ(WaitForSingleObject(go.get(), kWaitMs), WAIT_OBJECT_0);
    auto id = load_or_create_identity(join_path(*dir, "data"));
    const std::string line = id ? key_to_hex(id->secret()) : "σφάλμα: " + id.error().text;
    ASSERT_TRUE(write_file(join_path(*dir, "got-" + std::to_string(GetCurrentProcessId())), line));
}

TEST(IdentityWinTest, ProcessesRacingForTheFirstKeyAllUseTheKeyOnDisk) {
    if (get_env(kDirVar)) GTEST_SKIP() << "a child runs only its own test";
    constexpr int kChildren = 4;
    wchar_t exe[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        testing::ScratchDir dir("identity-race");
        const std::string tag = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(round);
        OwnedHandle ready(CreateSemaphoreW(nullptr, 0, kChildren, ready_name(tag).c_str()));
        OwnedHandle go(CreateEventW(nullptr, TRUE, FALSE, go_name(tag).c_str()));
        ASSERT_TRUE(ready.get() && go.get());

        Children children{go.get(), {}};
        {
            testing::ScopedEnv env;  // inherited by the children only while they start
            env.set(kDirVar, dir.path());
            env.set(kTagVar, tag);
            std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_filter=IdentityRaceChild.* --gtest_brief=1";
            for (int i = 0; i < kChildren; ++i) {
                STARTUPINFOW si{};
                si.cb = sizeof si;
                PROCESS_INFORMATION pi{};
                std::wstring line = cmd;
                ASSERT_TRUE(CreateProcessW(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
                CloseHandle(pi.hThread);
                children.processes.emplace_back(pi.hProcess);
            }
        }
        bool all_ready = true;
        for (int i = 0; i < kChildren && all_ready; ++i)
            all_ready = WaitForSingleObject(ready.get(), kWaitMs) == WAIT_OBJECT_0;
        SetEvent(go.get());
        for (auto& c : children.processes) {
            if (WaitForSingleObject(c.get(), kWaitMs) != WAIT_OBJECT_0) TerminateProcess(c.get(), 1);
            DWORD code = 1;
            GetExitCodeProcess(c.get(), &code);
            EXPECT_EQ(code, 0u);
        }
        ASSERT_TRUE(all_ready);

        auto on_disk = read_file_text(join_path(join_path(dir.path(), "data"), "identity.key"));
        ASSERT_TRUE(on_disk);
        ASSERT_EQ(on_disk->size(), 64u);
        int answers = 0;
        for (const std::string& name : testing::list_dir(dir.path())) {
            if (name.rfind("got-", 0) != 0) continue;
            ++answers;
            EXPECT_EQ(read_file_text(join_path(dir.path(), name)).value_or(""), *on_disk) << name;
        }
        EXPECT_EQ(answers, kChildren);
        EXPECT_EQ(testing::list_dir(join_path(dir.path(), "data")), std::vector<std::string>{"identity.key"});
    }
}

}  // namespace
}  // namespace vantrel
