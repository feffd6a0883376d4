/*
 * Checks the parts of a web request that can be tested without a network. Host choice, header
 * text, error texts, status rules, the body limit and the URL check are called directly with fixed
 * input. For web_json_request a lambda stands in as transport: it records the request it is given
 * and returns a ready response or a failure, so both directions can be compared.
 */
#include "web/https.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace vantrel {
namespace {

TEST(WebHostTest, EnvironmentChoosesTheHost) {
    testing::ScopedEnv env;
    env.set("KIVRA_WEB", std::nullopt);
    EXPECT_EQ(web_host(), BUILTIN_WEB_HOST);
    env.set("KIVRA_WEB", "");
    EXPECT_EQ(web_host(), BUILTIN_WEB_HOST);
    // The value is used as it stands: surrounding blanks are neither trimmed nor taken as empty.
    env.set("KIVRA_WEB", " localhost ");
    EXPECT_EQ(web_host(), " localhost ");
}

// The version is written out in the expected strings, so they have to change together with the
// program's version.
TEST(RequestHeadersTest, LinesInOrder) {
    EXPECT_EQ(user_agent(), "Vantrel/0.9.13");
    EXPECT_EQ(request_headers(false, std::nullopt), "Accept: application/json\r\nX-Vantrel-Version: 0.9.13\r\n");
    // The first argument stands for a request with a body and adds the Content-Type line.
    // Authorization stays last in either case, and every line, the last included, ends in CRLF.
    EXPECT_EQ(request_headers(true, std::nullopt),
              "Accept: application/json\r\nX-Vantrel-Version: 0.9.13\r\n"
              "Content-Type: application/json; charset=utf-8\r\n");
    EXPECT_EQ(request_headers(true, std::string("tok")),
              "Accept: application/json\r\nX-Vantrel-Version: 0.9.13\r\n"
              "Content-Type: application/json; charset=utf-8\r\nAuthorization: Bearer tok\r\n");
    EXPECT_EQ(request_headers(false, std::string("tok")),
              "Accept: application/json\r\nX-Vantrel-Version: 0.9.13\r\nAuthorization: Bearer tok\r\n");
}

TEST(WinhttpErrorTest, Table) {
    // Several codes share one text, so the number is what tells them apart. Codes without a text
    // of their own, here 12157, 10060 and 0, get the general network text.
    const std::pair<unsigned long, const char*> cases[] = {
        {12002, "λήξη χρόνου"},
        {12007, "δεν βρέθηκε ο server (DNS)"},
        {12029, "δεν υπάρχει σύνδεση στο internet"},
        {12030, "δεν υπάρχει σύνδεση στο internet"},
        {12037, "πρόβλημα με το πιστοποιητικό ασφαλείας"},
        {12038, "πρόβλημα με το πιστοποιητικό ασφαλείας"},
        {12045, "πρόβλημα με το πιστοποιητικό ασφαλείας"},
        {12175, "πρόβλημα με το πιστοποιητικό ασφαλείας"},
        {12157, "σφάλμα δικτύου"},
        {10060, "σφάλμα δικτύου"},
        {0, "σφάλμα δικτύου"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(winhttp_error_text(code), text) << code;
    // The first argument says what was being done or with which host; the text is built as "where:
    // reason (code)". The code is also kept in os_code, and 12002 sets the kind to TimedOut for
    // callers that do not read text.
    const Error e = winhttp_error_from_code("ανάγνωση", 12002);
    EXPECT_EQ(e.text, "ανάγνωση: λήξη χρόνου (12002)");
    EXPECT_EQ(e.kind, ErrorKind::TimedOut);
    EXPECT_EQ(e.os_code, 12002);
    EXPECT_EQ(winhttp_error_from_code("vantrel.example", 12175).text,
              "vantrel.example: πρόβλημα με το πιστοποιητικό ασφαλείας (12175)");
}

struct StatusCase {
    std::string name;
    std::uint32_t status;
    std::string body;
    std::optional<std::string> error;  // the error text, or nothing
    // Not looked at when error is set, since the test returns before reaching it.
    bool object;
};

class JsonStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(JsonStatusTest, Rules) {
    const auto& p = GetParam();
    auto r = json_response_from(HttpResponse{p.status, p.body});
    if (p.error) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, *p.error);
        return;
    }
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, p.status);
    EXPECT_EQ(r->value.is_object(), p.object);
    // A body that cannot be read gives null, not some other kind of value, and the status is still
    // kept.
    if (!p.object) EXPECT_TRUE(r->value.is_null());
}

// The status is judged before the body: 429 and 500 are errors although their bodies parse. 499
// and 500 mark the edge, as 499 still passes its body on. An empty, broken or over-long body under
// a passing status is no error. The names become test names, so they must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Statuses, JsonStatusTest,
    ::testing::Values(StatusCase{"ok", 200, R"({"a":1})", std::nullopt, true},
                      StatusCase{"empty", 200, "", std::nullopt, false},
                      StatusCase{"not_utf8", 200, "\xFF", std::nullopt, false},
                      StatusCase{"letter_after", 200, "{}x", std::nullopt, false},
                      StatusCase{"newline_after", 200, "{}\n", std::nullopt, true},
                      StatusCase{"too_many", 429, R"({"a":1})", "πολλά αιτήματα· δοκιμάστε σε ένα λεπτό", false},
                      StatusCase{"client_499", 499, "{}", std::nullopt, true},
                      StatusCase{"unauthorized", 401, "{}", std::nullopt, true},
                      StatusCase{"no_status", 0, "", std::nullopt, false},
                      StatusCase{"server_500", 500, "{}", "το vantrel.example δεν απαντά σωστά (500)", false},
                      StatusCase{"server_503", 503, "", "το vantrel.example δεν απαντά σωστά (503)", false}),
    [](const auto& info) { return info.param.name; });

TEST(WebJsonRequestTest, CapAndArgumentsReachTheTransport) {
    std::vector<HttpRequest> seen;
    HttpsTransport t = [&](const HttpRequest& r) -> Result<HttpResponse> {
        seen.push_back(r);
        return HttpResponse{200, "{}"};
    };
    auto r = web_json_request(t, "POST", "/api/x", std::string("{}"), std::string("tok"));
    ASSERT_TRUE(r);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/x");
    EXPECT_EQ(seen[0].body, "{}");
    EXPECT_EQ(seen[0].token, "tok");
    // The caller names no cap; web_json_request fills it in as 1024 * 1024 bytes.
    EXPECT_EQ(seen[0].cap, 1'048'576u);

    // A failing transport gives no response to judge, and its error text reaches the caller
    // unchanged.
    HttpsTransport broken = [](const HttpRequest&) -> Result<HttpResponse> {
        return fail(winhttp_error_from_code("σύνδεση", 12029));
    };
    auto e = web_json_request(broken, "GET", "/", std::nullopt, std::nullopt);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text, "σύνδεση: δεν υπάρχει σύνδεση στο internet (12029)");
}

TEST(BodyCollectorTest, ExactlyTheCapIsAccepted) {
    // The hint is tried missing, exact and absurdly large (2^40 bytes). It must not change what is
    // accepted: 60 + 40 = 100 fits and one byte more is refused.
    for (const std::optional<std::uint64_t> hint : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(100),
                                                    std::optional<std::uint64_t>(1ull << 40)}) {
        BodyCollector b(100, hint);
        EXPECT_TRUE(b.append(std::string(60, 'a')));
        EXPECT_TRUE(b.append(std::string(40, 'b')));
        EXPECT_FALSE(b.append("c"));
        const std::string body = b.take();
        // The refused byte leaves the collected 100 bytes intact.
        EXPECT_EQ(body, std::string(60, 'a') + std::string(40, 'b'));
        // With the 2^40 hint this shows that the memory reserved follows the cap and not the
        // announced length.
        EXPECT_LE(body.capacity(), 100u);
    }
    // Here the limit is crossed inside a chunk: 90 + 11 = 101 is refused although 10 of those
    // bytes would still fit.
    BodyCollector over(100, std::nullopt);
    EXPECT_TRUE(over.append(std::string(90, 'a')));
    EXPECT_FALSE(over.append(std::string(11, 'b')));
}

TEST(OpenUrlTest, OnlyLowerCaseHttps) {
    const std::pair<const char*, bool> cases[] = {
        {"https://vantrel.example/space", true}, {"https://", true},  {"https:/", false},
        {"http://vantrel.example", false},       {"HTTPS://x.example", false}, {"Https://x", false},
        {"", false},                             {" https://x", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(is_openable_https_url(url), ok) << url;
}

}  // namespace
}  // namespace vantrel
