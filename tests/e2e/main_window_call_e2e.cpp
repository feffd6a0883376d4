// The real main window as the callee of `Vantrel.exe call <ID>`: the window
// registers at the project's ID server (KIVRA_SERVER), the caller's ticket
// and the window's check of it are answered by the tests' web service
// (KIVRA_WEB), and the window rings, is answered and ends with the caller.
// Started by call_e2e.sh inside tests/support/with-web-standin.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "comms/callwin.h"
#include "comms/sound_device_support.h"
#include "e2e/call_window_support.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "ground/files.h"
#include "support/scratch.h"
#include "support/web_standin.h"
#include "transport/device_id.h"
#include "transport/identity.h"
#include "web/account.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using e2e::wait_for_window_of;
using e2e::wait_until_gone;
using e2e::in_call_window;
using e2e::ringing_window;

constexpr const char* kToken = "acct-Qm42-token-0123456789abcdef0123456789abcdef";
constexpr const char* kTicket = "tkt-7d31c0e2-a9";

TEST(MainWindowCallE2e, TheWindowRingsAnswersAndEndsWithTheCaller) {
    if (auto why = e2e::outside_test_namespace()) GTEST_FAIL() << "refusing to start the window: " << *why;
    auto s = testing::WebStandin::from_env();
    ASSERT_TRUE(s) << "no web stand-in: run this through tests/e2e/call_e2e.sh";
    testing::WebStandin& standin = *s;
    ASSERT_TRUE(standin.reset());
    const char* server = std::getenv("KIVRA_SERVER");
    ASSERT_TRUE(server != nullptr && *server) << "KIVRA_SERVER names no ID server";
    const auto sound = testing::sound_folder_unix();
    ASSERT_TRUE(sound) << "no ALSA configuration (ALSA_CONFIG_PATH)";
    ASSERT_TRUE(testing::write_sound_files(*sound));
    ASSERT_EQ(FindWindowW(L"VantrelMain", nullptr), nullptr) << "another main window is open";

    testing::ScratchDir callee_home{"main-call-callee"};
    testing::ScratchDir caller_home{"main-call-caller"};
    testing::ScopedEnv env;
    env.set("KIVRA_OPEN", std::nullopt);
    env.set("KIVRA_PASSWORD", std::nullopt);
    env.set("KIVRA_CAPTURE", "gdi");
    // The window's own home holds no account: its only web requests are the
    // release check and the ticket's check.
    env.set("KIVRA_HOME", callee_home.path());
    auto identity = load_or_create_identity(callee_home.path());
    ASSERT_TRUE(identity);
    const DeviceId callee = identity->device_id();
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09llu", static_cast<unsigned long long>(callee));

    const e2e::KillOnCloseJob job;

    e2e::Child window("", callee_home.path());
    ASSERT_TRUE(window.started());
    job.add(window.process());
    ASSERT_NE(wait_for_window_of(window.pid(), L"VantrelMain", 30s), nullptr);

    // The release check comes ~8 s after the start (answered 404: nothing
    // newer); by then the window has registered, and the answers queued
    // next are the ticket's and its check's.
    std::vector<testing::RecordedRequest> early;
    for (int i = 0; i < 300 && early.empty(); ++i) {
        auto got = standin.take();
        ASSERT_TRUE(got) << got.error().text;
        early = std::move(*got);
        if (early.empty()) Sleep(100);
    }
    ASSERT_EQ(early.size(), 1u) << "no release check within 30 s";
    EXPECT_EQ(early[0].path, "/api/app/version");

    ASSERT_TRUE(standin.answer({.status = 200, .body = std::string(R"({"ticket":")") + kTicket + R"(","name":"Άννα"})"}));
    ASSERT_TRUE(standin.answer({.status = 200, .body = R"({"ok":true,"caller":"Νίκος"})"}));
    env.set("KIVRA_HOME", caller_home.path());
    ASSERT_TRUE(store_account_token(kToken));
    e2e::Child caller("call " + format_device_id(callee), caller_home.path());
    ASSERT_TRUE(caller.started());
    job.add(caller.process());

    HWND ringing = wait_for_window_of(window.pid(), L"VantrelCall", 60s, ringing_window,
                                      L"Vantrel — εισερχόμενη κλήση");
    ASSERT_NE(ringing, nullptr) << "the window did not ring; caller stdout: " << caller.out()
                                << "\nstderr: " << caller.err();
    auto reqs = standin.take();
    ASSERT_TRUE(reqs) << reqs.error().text;
    ASSERT_EQ(reqs->size(), 2u);
    EXPECT_EQ((*reqs)[0].path, "/api/app/call/ticket");
    EXPECT_EQ((*reqs)[1].path, "/api/app/call/verify");
    EXPECT_EQ((*reqs)[1].body, std::string(R"({"ticket":")") + kTicket + R"(","device_id":")" + digits + R"("})");

    e2e::press_button(ringing, CALL_CMD_ANSWER);
    EXPECT_TRUE(wait_until_gone(ringing, 20s)) << "the ringing window stayed";
    HWND callee_in_call = wait_for_window_of(window.pid(), L"VantrelCall", 30s, in_call_window);
    EXPECT_NE(callee_in_call, nullptr) << "the window shows no call in progress";
    HWND caller_in_call = wait_for_window_of(caller.pid(), L"VantrelCall", 30s, in_call_window);
    ASSERT_NE(caller_in_call, nullptr) << "the caller shows no call in progress; stdout: " << caller.out();

    e2e::press_button(caller_in_call, CALL_CMD_HANG_UP);
    EXPECT_EQ(caller.wait(20s), std::optional<DWORD>(0)) << "stdout: " << caller.out() << "\nstderr: " << caller.err();
    if (callee_in_call) EXPECT_TRUE(wait_until_gone(callee_in_call, 20s)) << "the window's call stayed";
    // The window goes on after the call.
    EXPECT_EQ(window.wait(0ms), std::nullopt) << "the window ended with the call";
}

}  // namespace
}  // namespace vantrel
