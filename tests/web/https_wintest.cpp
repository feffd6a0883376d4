// WinHTTP for real against the tests' own web service (run through
// tests/support/with-web-standin; skipped without it).
#include <gtest/gtest.h>

#include "support/web_standin.h"
#include "ground/env.h"
#include "web/https.h"

namespace vantrel {
namespace {

using testing::StandinAnswer;
using testing::WebStandin;

class HttpsStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin_ = WebStandin::from_env();
        // A skip in SetUp keeps the test body from running, which is why standin() can dereference
        // without a check. TearDown still runs, so it has to test standin_ itself.
        if (!standin_) GTEST_SKIP() << "no web stand-in";
        ASSERT_TRUE(standin_->reset());
        ASSERT_TRUE(standin_->use_untrusted_certificate(false));
    }
    void TearDown() override {
        // Undoes UntrustedCertificateIsRefused even when that test stops early at a failed ASSERT.
        if (standin_) standin_->use_untrusted_certificate(false);
    }
    WebStandin& standin() { return *standin_; }
    // Uses EXPECT because ASSERT needs a function returning void. On failure it returns an empty
    // list, so the failed EXPECT is what separates that from a service that saw no request.
    std::vector<testing::RecordedRequest> taken() {
        auto r = standin_->take();
        EXPECT_TRUE(r) << (r ? "" : r.error().text);
        return r ? *r : std::vector<testing::RecordedRequest>{};
    }

private:
    std::optional<WebStandin> standin_;
};

TEST_F(HttpsStandinTest, GetSendsTheProgramsLinesAndNothingElse) {
    ASSERT_TRUE(standin().answer({.status = 200, .body = R"({"ok":true})"}));
    auto r = web_json_request("GET", "/api/app/version", std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 200u);
    EXPECT_TRUE(r->value.member("ok").flag());
    const auto reqs = taken();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/api/app/version");
    // The comparison is with the whole list, so an extra line would fail as well as a missing one.
    EXPECT_EQ(testing::program_header_lines(reqs[0]),
              (std::vector<std::string>{"Accept: application/json", "X-Vantrel-Version: 0.9.13"}));
    // program_header_lines leaves User-Agent out, as the exact list above shows, so it is looked
    // up among the raw lines.
    EXPECT_NE(std::find(reqs[0].header_lines.begin(), reqs[0].header_lines.end(), "User-Agent: Vantrel/0.9.13"),
              reqs[0].header_lines.end());
    EXPECT_TRUE(reqs[0].body.empty());
}

TEST_F(HttpsStandinTest, PostWithTokenSendsBodyAndBearerLast) {
    ASSERT_TRUE(standin().answer({.status = 200, .body = "{}"}));
    const std::string token(48, 'T');
    // The Greek letters and quotation marks take several bytes each; comparing the recorded body
    // shows that they arrive as the same UTF-8 bytes.
    const std::string body = R"({"to":"space","who":"«Μαρία»"})";
    auto r = web_json_request("POST", "/api/app/open", body, token);
    ASSERT_TRUE(r) << r.error().text;
    const auto reqs = taken();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, body);
    auto lines = testing::program_header_lines(reqs[0]);
    // WinHTTP adds the length of the data itself; everything else is ours.
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("Content-Length:"); });
    EXPECT_EQ(lines, (std::vector<std::string>{"Accept: application/json", "X-Vantrel-Version: 0.9.13",
                                               "Content-Type: application/json; charset=utf-8",
                                               "Authorization: Bearer " + token}));
}

// The struct of the same name in the native test does not clash with this one, as both sit in
// unnamed namespaces.
struct StatusCase {
    std::uint32_t status;
    std::string body;
    std::optional<std::string> error;
    bool object;
};

TEST_F(HttpsStandinTest, StatusesAndBodies) {
    // Much the same rules as in the native status table, but here the status and body have passed
    // through WinHTTP. 499 and 500 again mark where a response turns into an error.
    const StatusCase cases[] = {
        {429, "{}", "πολλά αιτήματα· δοκιμάστε σε ένα λεπτό", false},
        {499, "{}", std::nullopt, true},
        {500, "{}", "το vantrel.example δεν απαντά σωστά (500)", false},
        {503, "", "το vantrel.example δεν απαντά σωστά (503)", false},
        {200, "", std::nullopt, false},
        {200, "\xFF", std::nullopt, false},
        {200, "{}x", std::nullopt, false},
        {200, "{}\n", std::nullopt, true},
    };
    for (const auto& c : cases) {
        // One answer is queued for each request, so the rows stay in step with the service.
        ASSERT_TRUE(standin().answer({.status = c.status, .body = c.body}));
        auto r = web_json_request("GET", "/api/app/me", std::nullopt, std::nullopt);
        if (c.error) {
            ASSERT_FALSE(r) << c.status;
            EXPECT_EQ(r.error().text, *c.error);
            // An error holds no response, so the checks below must not be reached.
            continue;
        }
        ASSERT_TRUE(r) << c.status << " " << r.error().text;
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->value.is_object(), c.object) << c.status << " " << c.body;
    }
}

TEST_F(HttpsStandinTest, BodyOfExactlyTheCapIsReadOneMoreIsRefused) {
    // The service makes the body from its size alone, and standin_fill builds the same bytes here
    // for comparison. The filling is fetched with https_request, which returns the body as text
    // without reading it as JSON.
    ASSERT_TRUE(standin().answer({.status = 200, .fill_size = JSON_BODY_CAP}));
    auto r = https_request(HttpRequest{"GET", "/big", std::nullopt, std::nullopt, JSON_BODY_CAP});
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->body, testing::standin_fill(JSON_BODY_CAP, ""));

    // One byte over the cap gives an error, not a shortened body. This request goes through
    // web_json_request, so it is that function's own cap that is tested.
    ASSERT_TRUE(standin().answer({.status = 200, .fill_size = JSON_BODY_CAP + 1}));
    auto j = web_json_request("GET", "/big", std::nullopt, std::nullopt);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().text, "πολύ μεγάλη απάντηση");
}

TEST_F(HttpsStandinTest, UntrustedCertificateIsRefused) {
    // The answer queued next is never used; it is there so that a request that did get through
    // would succeed and fail the test.
    ASSERT_TRUE(standin().use_untrusted_certificate(true));
    ASSERT_TRUE(standin().answer({.status = 200, .body = "{}"}));
    auto r = web_json_request("GET", "/api/app/version", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    // Wine reports 12157 where Windows reports 12175 (the certificate text,
    // checked through the table natively).
    EXPECT_TRUE(r.error().text == "vantrel.example: σφάλμα δικτύου (12157)" ||
                r.error().text == "vantrel.example: πρόβλημα με το πιστοποιητικό ασφαλείας (12175)")
        << r.error().text;
    // Nothing reached the service: the request never left the handshake.
    EXPECT_TRUE(taken().empty());
}

TEST_F(HttpsStandinTest, SilentServerEndsWithTheTimeOut) {
    // The service takes the request and says nothing, so this test lasts as long as the client is
    // willing to wait.
    ASSERT_TRUE(standin().answer({.silence = true}));
    auto r = web_json_request("GET", "/api/app/tasks", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    const std::string& t = r.error().text;
    // The wait may end under any of three codes. What is fixed is that it ends in an error naming
    // the host.
    EXPECT_TRUE(t == "vantrel.example: λήξη χρόνου (12002)" || t == "vantrel.example: σφάλμα δικτύου (10060)" ||
                t == "vantrel.example: σφάλμα δικτύου (12157)")
        << t;
}

TEST_F(HttpsStandinTest, RedirectsAreNotFollowedWithTheToken) {
    ASSERT_TRUE(standin().answer({.status = 302, .body = "{}", .location = "https://localhost/elsewhere"}));
    // A second answer is ready, so following the redirect would succeed and show up as status 200
    // and a second request. Getting the 302 itself and one recorded request proves that the token
    // was not sent on.
    ASSERT_TRUE(standin().answer({.status = 200, .body = R"({"moved":true})"}));
    auto with_token = web_json_request("GET", "/api/app/me", std::nullopt, std::string(48, 'k'));
    ASSERT_TRUE(with_token) << with_token.error().text;
    EXPECT_EQ(with_token->status, 302u);
    auto reqs = taken();
    ASSERT_EQ(reqs.size(), 1u);

    // Without a token the redirect is followed.
    ASSERT_TRUE(standin().reset());
    ASSERT_TRUE(standin().answer({.status = 302, .body = "{}", .location = "https://localhost/elsewhere"}));
    ASSERT_TRUE(standin().answer({.status = 200, .body = R"({"moved":true})"}));
    auto without = web_json_request("GET", "/api/app/version", std::nullopt, std::nullopt);
    ASSERT_TRUE(without) << without.error().text;
    EXPECT_EQ(without->status, 200u);
    EXPECT_TRUE(without->value.member("moved").flag());
    reqs = taken();
    // The first request met the 302, the second went to the place it named.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].path, "/elsewhere");
}

TEST_F(HttpsStandinTest, EmptyWebHostMeansTheBuiltInOne) {
    // The built-in name does not resolve in the test's namespace.
    const auto saved = get_env("KIVRA_WEB");
    ASSERT_TRUE(set_env("KIVRA_WEB", ""));
    auto r = web_json_request("GET", "/api/app/version", std::nullopt, std::nullopt);
    // Put back before any check on r, so a failed ASSERT cannot leave the variable empty for later
    // tests.
    ASSERT_TRUE(set_env("KIVRA_WEB", saved.value_or("localhost")));
    ASSERT_FALSE(r);
    // Only the start is compared: the host name proves which server was tried, while the reason
    // depends on how the lookup fails.
    EXPECT_TRUE(r.error().text.starts_with("vantrel.example: ")) << r.error().text;
    EXPECT_TRUE(taken().empty());
}

}  // namespace
}  // namespace vantrel
