// The real `Vantrel.exe call <ID>` reaching the real `Vantrel.exe
// service-agent` under Wine: both registered at the project's ID server
// (KIVRA_SERVER), the caller's ticket and the agent's check of it answered
// by the tests' web service (KIVRA_WEB), the agent's ringing window
// answered and the call hung up from the caller's window, as users would.
// Started by call_e2e.sh inside tests/support/with-web-standin.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "comms/callwin.h"
#include "comms/sound_device_support.h"
#include "e2e/call_window_support.h"
#include "e2e/program_data_support.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "ground/files.h"
#include "service/agent_pipe.h"
#include "support/scratch.h"
#include "support/web_standin.h"
#include "transport/device_id.h"
#include "web/account.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using e2e::wait_for_window_of;
using e2e::wait_until_gone;
using e2e::calling_window;
using e2e::in_call_window;
using e2e::ringing_window;

constexpr const char* kToken = "acct-Zr81-token-fedcba9876543210fedcba9876543210";
constexpr const char* kTicket = "tkt-5be20a71-c3";

std::string nine_digits(DeviceId id) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09llu", static_cast<unsigned long long>(id));
    return digits;
}

// Under Wine the agent's pipe belongs to the test's own user; its owner
// check is the agent test's concern.
AgentClientOptions accepting() {
    AgentClientOptions o;
    o.owner_check = [](void*) { return true; };
    return o;
}

// The agent once the ID server has taken its registration: its ID then,
// nothing when it never got there.
std::optional<DeviceId> wait_until_online() {
    for (int i = 0; i < 600; ++i) {
        const auto info = parse_agent_info(agent_request("INFO", accepting()).value_or(""));
        if (info && info->status.empty()) return info->device_id;
        Sleep(50);
    }
    return std::nullopt;
}

TEST(AgentCallE2e, TheAgentRingsAnswersAndEndsWithTheCaller) {
    if (auto why = e2e::outside_test_namespace()) GTEST_FAIL() << "refusing to start the agent: " << *why;
    auto s = testing::WebStandin::from_env();
    ASSERT_TRUE(s) << "no web stand-in: run this through tests/e2e/call_e2e.sh";
    testing::WebStandin& standin = *s;
    ASSERT_TRUE(standin.reset());
    const char* server = std::getenv("KIVRA_SERVER");
    ASSERT_TRUE(server != nullptr && *server) << "KIVRA_SERVER names no ID server";
    const auto sound = testing::sound_folder_unix();
    ASSERT_TRUE(sound) << "no ALSA configuration (ALSA_CONFIG_PATH)";
    ASSERT_TRUE(testing::write_sound_files(*sound));

    e2e::ServiceFolders service_folders;
    testing::ScratchDir agent_home{"agent-call-agent"};
    testing::ScratchDir caller_home{"agent-call-caller"};
    testing::ScratchDir agent_output{"agent-call-agent-out"};
    testing::ScopedEnv env;
    env.set("KIVRA_OPEN", std::nullopt);
    env.set("KIVRA_PASSWORD", std::nullopt);
    env.set("KIVRA_CAPTURE", "gdi");
    // The agent's own home holds no account: it posts no session events, so
    // the stand-in sees only the ticket and its check.
    env.set("KIVRA_HOME", agent_home.path());
    e2e::Child agent("service-agent", agent_output.path());
    ASSERT_TRUE(agent.started());
    const auto callee = wait_until_online();
    ASSERT_TRUE(callee) << "the agent never came online at the ID server; its log: "
                        << read_file_text(service_folders.log()).value_or("(none)");

    // The ticket for the caller, then the verdict on it for the agent.
    ASSERT_TRUE(standin.answer({.status = 200, .body = std::string(R"({"ticket":")") + kTicket + R"(","name":"Άννα"})"}));
    ASSERT_TRUE(standin.answer({.status = 200, .body = R"({"ok":true,"caller":"Νίκος"})"}));
    env.set("KIVRA_HOME", caller_home.path());
    ASSERT_TRUE(store_account_token(kToken));
    e2e::Child caller("call " + format_device_id(*callee), caller_home.path());
    ASSERT_TRUE(caller.started());

    HWND calling = wait_for_window_of(caller.pid(), L"VantrelCall", 30s, calling_window);
    ASSERT_NE(calling, nullptr) << "no calling window; stdout: " << caller.out() << "\nstderr: " << caller.err();
    HWND ringing = wait_for_window_of(agent.pid(), L"VantrelCall", 30s, ringing_window,
                                      L"Vantrel — εισερχόμενη κλήση");
    ASSERT_NE(ringing, nullptr) << "the agent did not ring";

    // Both requests, and the agent's one carries the caller's ticket for its own ID.
    auto reqs = standin.take();
    ASSERT_TRUE(reqs) << reqs.error().text;
    ASSERT_EQ(reqs->size(), 2u);
    EXPECT_EQ((*reqs)[0].path, "/api/app/call/ticket");
    EXPECT_EQ((*reqs)[0].body, R"({"device_id":")" + nine_digits(*callee) + R"("})");
    EXPECT_EQ((*reqs)[1].method, "POST");
    EXPECT_EQ((*reqs)[1].path, "/api/app/call/verify");
    EXPECT_EQ((*reqs)[1].body, std::string(R"({"ticket":")") + kTicket + R"(","device_id":")" + nine_digits(*callee) + R"("})");

    e2e::press_button(ringing, CALL_CMD_ANSWER);
    EXPECT_TRUE(wait_until_gone(ringing, 20s)) << "the ringing window stayed";
    HWND agent_in_call = wait_for_window_of(agent.pid(), L"VantrelCall", 30s, in_call_window);
    EXPECT_NE(agent_in_call, nullptr) << "the agent shows no call in progress";
    HWND caller_in_call = wait_for_window_of(caller.pid(), L"VantrelCall", 30s, in_call_window);
    ASSERT_NE(caller_in_call, nullptr) << "the caller shows no call in progress; stdout: " << caller.out();
    EXPECT_FALSE(IsWindow(calling));

    e2e::press_button(caller_in_call, CALL_CMD_HANG_UP);
    EXPECT_TRUE(wait_until_gone(caller_in_call, 20s));
    if (agent_in_call) EXPECT_TRUE(wait_until_gone(agent_in_call, 20s)) << "the agent's call window stayed";
    EXPECT_EQ(caller.wait(20s), std::optional<DWORD>(0)) << "stdout: " << caller.out() << "\nstderr: " << caller.err();
    const std::string out = caller.out();
    EXPECT_TRUE(out.starts_with("Κλήση 0:") && out.ends_with("\n") && out.size() == std::string("Κλήση 0:00\n").size())
        << out;
    // Neither window is left, and the agent goes on serving.
    EXPECT_EQ(wait_for_window_of(agent.pid(), L"VantrelCall", 0s), nullptr);
    EXPECT_TRUE(agent.wait(0ms) == std::nullopt) << "the agent ended with the call";
    // Nothing more was asked of the web service.
    auto after = standin.take();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
}

}  // namespace
}  // namespace vantrel
