// A host with the real web-service seams against the tests' own HTTPS
// service (run through tests/support/with-web-standin; skipped without it).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/web_service.h"
#include "ground/env.h"
#include "session_support.h"
#include "support/scratch.h"
#include "support/web_standin.h"
#include "web/account.h"

namespace vantrel {
namespace {

using namespace host_testing;

// One null check in the tests then covers a failed exchange as well as a reply of another type.
const SessionInfo* reply_info(const Result<Message>& m) { return m ? std::get_if<SessionInfo>(&*m) : nullptr; }

struct StandinCallCase {
    std::string name;
    std::uint32_t status;
    std::string body;
    // When set, the host is pointed at a name that does not resolve, and the status and body of
    // the case are not used.
    bool no_server;
    bool accepted;
};

class WebStandinAdmissionTest : public ::testing::TestWithParam<StandinCallCase> {};

// Runs the ticket check over real HTTPS: the service is told its answer, a viewer presents a
// ticket, and the request the service recorded is compared byte for byte.
TEST_P(WebStandinAdmissionTest, TicketDecides) {
    auto standin = testing::WebStandin::from_env();
    if (!standin) GTEST_SKIP() << "no web stand-in";
    const auto& c = GetParam();
    // The same service serves one case after another, so it is reset first and given its answer
    // only then.
    ASSERT_TRUE(standin->reset());
    testing::ScopedEnv env;
    // Names under .invalid are reserved and never resolve, so the failure does not depend on the
    // network. The variable is set before the host is built and stays set until after the host is
    // gone.
    if (c.no_server) env.set("KIVRA_WEB", "nothing-here.invalid");
    else ASSERT_TRUE(standin->answer({.status = c.status, .body = c.body}));
    HarnessOptions o;
    o.prompt = PromptKind::Yes;
    o.plug = [](HostOptions& ho) { use_web_service(ho); };
    Harness h(o);
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_CALL_COMMAND, "Bob\x01T:tk-Ω", "ignored");
    const SessionInfo* info = reply_info(a.reply);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->accepted, c.accepted);
    auto reqs = standin->take();
    ASSERT_TRUE(reqs);
    if (c.no_server) {
        EXPECT_TRUE(reqs->empty());
    } else {
        ASSERT_EQ(reqs->size(), 1u);
        EXPECT_EQ((*reqs)[0].method, "POST");
        EXPECT_EQ((*reqs)[0].path, "/api/app/call/verify");
        EXPECT_EQ((*reqs)[0].body,
                  R"({"ticket":"tk-Ω","device_id":")" + device_id_web(h.host->identity->device_id()) + R"("})");
    }
    // An accepted session goes on until the viewer says goodbye, while a refused one is ended by
    // the host, so each needs its own wait.
    if (c.accepted) EXPECT_TRUE(v.bye_and_wait());
    else EXPECT_TRUE(v.wait_host());
}

// "created" has a good body and must fail on its status alone; "ok_text" has a good status and
// must fail on a string where a boolean is needed.
INSTANTIATE_TEST_SUITE_P(Tickets, WebStandinAdmissionTest,
                         ::testing::Values(StandinCallCase{"valid", 200, R"({"ok":true,"caller":"Μαρία"})", false, true},
                                           StandinCallCase{"ok_text", 200, R"({"ok":"true"})", false, false},
                                           StandinCallCase{"created", 201, R"({"ok":true})", false, false},
                                           StandinCallCase{"no_server", 0, "", true, false}),
                         [](const auto& info) { return info.param.name; });

TEST(WebStandinEventTest, EventReachesTheServiceByteForByte) {
    auto standin = testing::WebStandin::from_env();
    if (!standin) GTEST_SKIP() << "no web stand-in";
    ASSERT_TRUE(standin->reset());
    ASSERT_TRUE(standin->answer({.status = 200, .body = "{}"}));
    testing::ScratchDir dir("web-event");
    testing::ScopedEnv env;
    env.set("KIVRA_HOME", dir.path());
    // Needs KIVRA_HOME already set, and comes before the host starts, so that the host finds an
    // account to report to.
    ASSERT_TRUE(store_account_token(std::string(48, 'e')));
    HarnessOptions o;
    o.plug = [](HostOptions& ho) { use_web_service(ho); };
    Harness h(o);
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_CHAT, "Ann\"a\x01", kAccessCode);
    const SessionInfo* info = reply_info(a.reply);
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->accepted);
    std::vector<testing::RecordedRequest> reqs;
    // The event can arrive after the viewer's reply, so the service is asked up to 500 times, 20
    // ms apart, about 10 seconds. The loop ends with the first batch that is not empty, and a
    // failed query ends the test at once.
    for (int i = 0; i < 500 && reqs.empty(); ++i) {
        auto r = standin->take();
        ASSERT_TRUE(r);
        reqs = *r;
        if (reqs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/app/event");
    EXPECT_EQ(reqs[0].body,
              "{\"type\":\"session\",\"who\":\"Ann\\\"a\\u0001 (127.0.0.1)\",\"what\":\"chat\",\"how\":\"password\"}");
    // The token must travel as a bearer header, and as the last of the header lines the program
    // sets itself.
    EXPECT_EQ(testing::program_header_lines(reqs[0]).back(), "Authorization: Bearer " + std::string(48, 'e'));
    EXPECT_TRUE(v.bye_and_wait());
}

}  // namespace
}  // namespace vantrel
