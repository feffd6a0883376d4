/*
 * Tests the two account service calls around a session: checking a caller's ticket and reporting a
 * session event. Lambda transports record each request and give a fixed answer, so both the exact
 * JSON sent and the reading of the reply are pinned down. The event test also goes through the
 * stored account token, which decides whether anything is sent.
 */
#include "web/tickets.h"

#include <gtest/gtest.h>

#include "ground/files.h"
#include "support/scratch.h"
#include "web/account.h"

namespace vantrel {
namespace {

struct TicketCase {
    std::string name;
    std::uint32_t status;
    std::string body;
    bool transport_fails;
    // Empty means the ticket is refused; an empty string is an accepted ticket whose caller has no
    // name.
    std::optional<std::string> caller;
};

class TicketTest : public ::testing::TestWithParam<TicketCase> {};

TEST_P(TicketTest, Answer) {
    const auto& c = GetParam();
    std::vector<HttpRequest> seen;
    HttpsTransport t = [&](const HttpRequest& r) -> Result<HttpResponse> {
        seen.push_back(r);
        if (c.transport_fails) return fail(winhttp_error_from_code("vantrel.example", 12029));
        return HttpResponse{c.status, c.body};
    };
    // The quote in the ticket must arrive escaped and the Greek letter unchanged. The id goes out
    // as text padded to nine digits: 123456 becomes "000123456".
    EXPECT_EQ(verify_call_ticket(t, "τ-1\"x", 123456), c.caller);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/app/call/verify");
    EXPECT_EQ(seen[0].body, R"({"ticket":"τ-1\"x","device_id":"000123456"})");
    EXPECT_FALSE(seen[0].token);
}

// Only status 200 with an object whose ok is the JSON value true accepts a ticket; "true" and 1 do
// not. A missing or non-text caller gets the default name, but an empty one is kept. Case names
// become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tickets, TicketTest,
    ::testing::Values(TicketCase{"valid", 200, R"({"ok":true,"caller":"Μαρία"})", false, "Μαρία"},
                      TicketCase{"no_caller", 200, R"({"ok":true})", false, "Χρήστης Vantrel"},
                      TicketCase{"caller_not_text", 200, R"({"ok":true,"caller":7})", false, "Χρήστης Vantrel"},
                      TicketCase{"empty_caller", 200, R"({"ok":true,"caller":""})", false, ""},
                      TicketCase{"ok_string", 200, R"({"ok":"true","caller":"Μαρία"})", false, std::nullopt},
                      TicketCase{"ok_number", 200, R"({"ok":1})", false, std::nullopt},
                      TicketCase{"ok_false", 200, R"({"ok":false})", false, std::nullopt},
                      TicketCase{"created", 201, R"({"ok":true})", false, std::nullopt},
                      TicketCase{"not_json", 200, R"({"ok":true}x)", false, std::nullopt},
                      TicketCase{"array", 200, R"([{"ok":true}])", false, std::nullopt},
                      TicketCase{"server_error", 500, R"({"ok":true})", false, std::nullopt},
                      TicketCase{"no_server", 0, "", true, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(SessionEventTest, BodyQuotesTheViewer) {
    EXPECT_EQ(session_event_body({"Ann\"a\x01 (127.0.0.1)", "screen", "password"}),
              "{\"type\":\"session\",\"who\":\"Ann\\\"a\\u0001 (127.0.0.1)\",\"what\":\"screen\",\"how\":\"password\"}");
}

TEST(SessionEventTest, SentOnlyWithAnAccount) {
    testing::ScratchDir dir("events");
    testing::ScopedEnv env;
    // Points the account storage at the empty scratch directory, so the first post finds no token
    // and must send nothing.
    env.set("KIVRA_HOME", dir.path());
    std::vector<HttpRequest> seen;
    HttpsTransport t = [&](const HttpRequest& r) -> Result<HttpResponse> {
        seen.push_back(r);
        // The failing status shows that a refused event is not sent again: one request is still
        // expected.
        return HttpResponse{500, ""};
    };
    post_session_event(t, {"who", "chat", "permanent"});
    EXPECT_TRUE(seen.empty());

    const std::string token(48, 'q');
    ASSERT_TRUE(store_account_token(token));
    post_session_event(t, {"Νίκος (10.0.0.2)", "chat", "permanent"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/app/event");
    EXPECT_EQ(seen[0].token, token);
    // The raw string needs the delimiter j because the viewer text ends in a parenthesis followed
    // by a quote, which would close a plain raw string early.
    EXPECT_EQ(seen[0].body, R"j({"type":"session","who":"Νίκος (10.0.0.2)","what":"chat","how":"permanent"})j");
}

}  // namespace
}  // namespace vantrel
