// Call sessions admitted through the web service's ticket check, and the
// event of an accepted session, with the program's own web-service seams
// plugged into a host. Natively over a scripted transport; under Wine also
// against the tests' own HTTPS service when it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/web_service.h"
#include "ground/env.h"
#include "ground/files.h"
#include "session_support.h"
#include "support/scratch.h"
#include "support/web_standin.h"
#include "web/account.h"

namespace vantrel {
namespace {

using namespace host_testing;

// Null both when the exchange failed and when another kind of message came back, so the one
// ASSERT_NE in each test covers both. The pointer aims into the given result and is good only as
// long as that result lives.
const SessionInfo* info_of(const Result<Message>& m) { return m ? std::get_if<SessionInfo>(&*m) : nullptr; }

// Gives up after 500 waits of 10 ms, about 5 seconds. The last check after the loop counts a
// condition that came true during the final sleep.
bool eventually(const std::function<bool()>& cond) {
    for (int i = 0; i < 500; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// The web service as a script: one answer for every request, each request kept.
struct ScriptedWeb {
    // Guards the kept requests, since the transport may run on a thread of the host while a test
    // reads them. The answer fields are set before the host is built.
    std::mutex m;
    std::vector<HttpRequest> seen;
    std::uint32_t status = 200;
    std::string body;
    bool down = false;
    // The function holds a bare pointer to this object, so the script must outlive the host that
    // uses it: each test declares it before its Harness.
    HttpsTransport transport() {
        return [this](const HttpRequest& r) -> Result<HttpResponse> {
            std::lock_guard lock(m);
            seen.push_back(r);
            // The request is kept before the failure is returned, so the no-server case can also
            // expect exactly one request.
            if (down) return fail(winhttp_error_from_code("vantrel.example", 12029));
            return HttpResponse{status, body};
        };
    }
    std::vector<HttpRequest> requests() {
        std::lock_guard lock(m);
        return seen;
    }
};

struct CallCase {
    std::string name;
    std::uint32_t status;
    std::string body;
    bool down;
    bool accepted;
};

class WebCallAdmissionTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(WebCallAdmissionTest, TicketDecides) {
    const auto& c = GetParam();
    ScriptedWeb web;
    web.status = c.status;
    web.body = c.body;
    web.down = c.down;
    HarnessOptions o;
    o.prompt = PromptKind::Yes;
    o.plug = [&](HostOptions& ho) { use_web_service(ho, web.transport()); };
    Harness h(o);
    Viewer v = Viewer::open(h);
    // The caller's name and the ticket travel in one field, parted by a 1 byte and "T:". Only
    // "tk-77" may appear in the request body below.
    auto a = attempt(v, HELLO_FLAGS_CALL_COMMAND, "Bob\x01T:tk-77", "ignored");
    const SessionInfo* info = info_of(a.reply);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->accepted, c.accepted);
    // The verdict depends on the web answer, so once the reply is here the request has been made
    // and no waiting is needed.
    const auto reqs = web.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/app/call/verify");
    EXPECT_EQ(reqs[0].body,
              R"({"ticket":"tk-77","device_id":")" + device_id_web(h.host->identity->device_id()) + R"("})");
    if (c.accepted) {
        // The notice may come after the reply, so it is waited for. It must show the name the
        // service gave, not the "Bob" the viewer claimed.
        ASSERT_TRUE(eventually([&] { return h.notices.size() > 0; }));
        EXPECT_EQ(h.notices.all().front(), "2:Συνδέθηκε «Μαρία» (127.0.0.1).");
        EXPECT_TRUE(v.bye_and_wait());
    } else {
        EXPECT_TRUE(v.wait_host());
        // The line is searched for rather than taken by position, as the host may log others
        // around it. All three refusals read as a wrong password.
        const auto lines = h.status.all();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Απορρίφθηκε σύνδεση (127.0.0.1): λάθος κωδικός."), lines.end());
    }
    // The prompt is set to Yes, so a refused ticket that fell back to asking would get in; no case
    // may ask at all.
    EXPECT_EQ(h.prompt_calls.load(), 0);
}

// Acceptance needs both status 200 and a boolean true: "ok_text" fails on the string "true",
// "created" on 201 with an otherwise good body. In "no_server" the status and body are unused,
// because the transport fails first.
INSTANTIATE_TEST_SUITE_P(Tickets, WebCallAdmissionTest,
                         ::testing::Values(CallCase{"valid", 200, R"({"ok":true,"caller":"Μαρία"})", false, true},
                                           CallCase{"ok_text", 200, R"({"ok":"true","caller":"Μαρία"})", false, false},
                                           CallCase{"created", 201, R"({"ok":true,"caller":"Μαρία"})", false, false},
                                           CallCase{"no_server", 0, "", true, false}),
                         [](const auto& info) { return info.param.name; });

TEST(WebSessionEventTest, AcceptedViewerIsReportedQuoted) {
    testing::ScratchDir dir("web-events");
    testing::ScopedEnv env;
    // Set before the token is stored and the host is built, so that both use the scratch
    // directory.
    env.set("KIVRA_HOME", dir.path());
    ASSERT_TRUE(store_account_token(std::string(48, 'e')));
    ScriptedWeb web;
    web.body = "{}";
    HarnessOptions o;
    o.plug = [&](HostOptions& ho) { use_web_service(ho, web.transport()); };
    Harness h(o);
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_CHAT, "Ann\"a\x01", kAccessCode);
    const SessionInfo* info = info_of(a.reply);
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->accepted);
    // The event is sent apart from the reply, so it can arrive later than the accepted
    // SessionInfo.
    ASSERT_TRUE(eventually([&] { return !web.requests().empty(); }));
    const auto reqs = web.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/app/event");
    EXPECT_EQ(reqs[0].token, std::string(48, 'e'));
    EXPECT_EQ(reqs[0].body,
              "{\"type\":\"session\",\"who\":\"Ann\\\"a\\u0001 (127.0.0.1)\",\"what\":\"chat\",\"how\":\"password\"}");
    EXPECT_TRUE(v.bye_and_wait());
}

TEST(WebSessionEventTest, NoAccountNoRequest) {
    testing::ScratchDir dir("web-no-account");
    testing::ScopedEnv env;
    // The directory is fresh and no token is stored in it; that is the only reason for the silence
    // expected below, as the session itself is accepted.
    env.set("KIVRA_HOME", dir.path());
    ScriptedWeb web;
    HarnessOptions o;
    o.plug = [&](HostOptions& ho) { use_web_service(ho, web.transport()); };
    Harness h(o);
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_CHAT, "Anna", kAccessCode);
    const SessionInfo* info = info_of(a.reply);
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->accepted);
    EXPECT_TRUE(v.bye_and_wait());
    // The event thread has had the whole session to run.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(web.requests().empty());
}

}  // namespace
}  // namespace vantrel
