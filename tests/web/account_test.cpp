/*
 * Checks the stored account token, the reading of an account record and the account query, all
 * without a network. The token tests point KIVRA_HOME into a scratch folder and either go through
 * store_account_token and load_account_token or plant account.bin by hand to reach the loader's
 * refusals. The fetch tests pass fetch_account a lambda as transport, so they choose the status it
 * sees and can inspect the request it builds.
 */
#include "web/account.h"

#include <gtest/gtest.h>

#include "ground/files.h"
#include "support/scratch.h"
#include "transport/protect.h"

namespace vantrel {
namespace {

// Members are destroyed in reverse order, so env_ goes before dir_ and the variable is dealt with
// while the folder object still exists.
class AccountFileTest : public ::testing::Test {
protected:
    // The home folder is only named here, not made. StoredTokenLoadsBack relies on that: its first
    // store has to create the folder itself.
    AccountFileTest() { env_.set("KIVRA_HOME", join_path(dir_.path(), "Δεδομένα")); }
    std::string home() const { return join_path(dir_.path(), "Δεδομένα"); }
    // Goes round store_account_token so that a plaintext of any length sits behind valid
    // protection. A failed ASSERT in here ends this helper only, not the test that called it.
    void write_sealed(const std::string& plain) {
        ASSERT_TRUE(create_directories(home()));
        auto sealed = dpapi_protect(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), true);
        ASSERT_TRUE(sealed);
        ASSERT_TRUE(write_file(join_path(home(), "account.bin"), *sealed));
    }
    testing::ScratchDir dir_{"account"};
    testing::ScopedEnv env_;
};

TEST_F(AccountFileTest, StoredTokenLoadsBack) {
    EXPECT_FALSE(load_account_token());
    const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(store_account_token(token));
    EXPECT_EQ(load_account_token(), token);
    // Written through a temporary file renamed over the old: nothing else is left.
    EXPECT_EQ(testing::list_dir(home()), std::vector<std::string>{"account.bin"});
    // The file holds the protected form, not the token.
    auto raw = read_file_text(join_path(home(), "account.bin"));
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->find(token), std::string::npos);
    const std::string other(48, 'x');
    // The second store meets an existing file and has to replace it, not fail or append.
    ASSERT_TRUE(store_account_token(other));
    EXPECT_EQ(load_account_token(), other);
    delete_account_token();
    EXPECT_FALSE(load_account_token());
    delete_account_token();  // already gone: ignored
}

TEST_F(AccountFileTest, OnlyFortyEightBytesOfUtf8Load) {
    // Every row unprotects without trouble, so only the loader's checks on the plaintext decide.
    // The last row has the right length, 47 + 1 = 48 bytes, but 0xFF never occurs in UTF-8.
    const std::pair<std::string, bool> cases[] = {
        {std::string(48, 'a'), true},
        {std::string(47, 'a'), false},
        {std::string(49, 'a'), false},
        {"", false},
        {std::string(46, 'a') + "\xCE\xB1", true},  // 48 bytes, 47 characters
        {std::string(47, 'a') + "\xFF", false},
    };
    for (const auto& [plain, ok] : cases) {
        write_sealed(plain);
        EXPECT_EQ(load_account_token().has_value(), ok) << plain.size();
    }
}

TEST_F(AccountFileTest, DamagedFileLoadsAsNone) {
    ASSERT_TRUE(create_directories(home()));
    // As plain content these 48 bytes would pass both the length and the UTF-8 rule; what they
    // lack is the protection.
    ASSERT_TRUE(write_file(join_path(home(), "account.bin"), std::string(48, 'a')));
    EXPECT_FALSE(load_account_token());
}

TEST_F(AccountFileTest, FolderThatCannotBeMadeIsAnError) {
    // A plain file stands where a parent folder is needed, so "sub" cannot be created below it.
    ASSERT_TRUE(write_file(join_path(dir_.path(), "file"), std::string_view("x")));
    env_.set("KIVRA_HOME", join_path(join_path(dir_.path(), "file"), "sub"));
    EXPECT_FALSE(store_account_token(std::string(48, 'a')));
}

TEST(AccountJsonTest, Record) {
    struct Case {
        std::string body;
        AccountInfo want;
    };
    // Each field falls back on its own when its type is wrong: a number is no name, a string is no
    // computer object, and neither 1 nor "true" counts as a true flag. A body that is no object
    // gives an empty record, not an error.
    const Case cases[] = {
        {R"({"name":"Μαρία","email":"m@x.example","computer":{"name":"Γραφείο"},"wol_peer":true})",
         {"Μαρία", "m@x.example", "Γραφείο", true}},
        {R"({"name":1,"computer":"Γραφείο","wol_peer":1})", {"", "", "", false}},
        {R"({"wol_peer":"true","computer":{"name":7}})", {"", "", "", false}},
        {"[]", {"", "", "", false}},
        {"", {"", "", "", false}},
    };
    for (const auto& c : cases) {
        const AccountInfo a = account_from_json(json_parse_body(c.body));
        EXPECT_EQ(a.name, c.want.name) << c.body;
        EXPECT_EQ(a.email, c.want.email) << c.body;
        EXPECT_EQ(a.computer_name, c.want.computer_name) << c.body;
        EXPECT_EQ(a.wol_peer, c.want.wol_peer) << c.body;
    }
}

TEST(AccountQueryTest, Path) {
    const HardwareAddress mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    // An adapter without an address adds nothing to the path, and a default HardwareAddress{}
    // counts as no adapter.
    EXPECT_EQ(account_query_path(std::nullopt, mac), "/api/app/me");
    EXPECT_EQ(account_query_path(std::string("192.168.1.20"), std::nullopt), "/api/app/me?lan=192.168.1.20");
    EXPECT_EQ(account_query_path(std::string("192.168.1.20"), HardwareAddress{}), "/api/app/me?lan=192.168.1.20");
    EXPECT_EQ(account_query_path(std::string("192.168.1.20"), mac), "/api/app/me?lan=192.168.1.20&mac=00:1A:2B:3C:4D:5E");
    EXPECT_EQ(format_hardware_address({0xFF, 0xa0, 0x0b, 0, 1, 0x10}), "FF:A0:0B:00:01:10");
}

TEST(FetchAccountTest, StatusDecides) {
    struct Case {
        std::uint32_t status;
        std::string body;
        bool signed_out;
        std::string name;
    };
    // Only 401 means signed out, even when the body holds a usable record. The 404 row shows that
    // an unreadable body still gives a record, with an empty name.
    const Case cases[] = {
        {200, R"({"name":"Μαρία"})", false, "Μαρία"},
        {401, R"({"name":"Μαρία"})", true, ""},
        {403, R"({"name":"Μαρία"})", false, "Μαρία"},
        {404, "not json", false, ""},
    };
    for (const auto& c : cases) {
        // Declared inside the loop, so the count of one request below holds for each status
        // separately.
        std::vector<HttpRequest> seen;
        HttpsTransport t = [&](const HttpRequest& r) -> Result<HttpResponse> {
            seen.push_back(r);
            return HttpResponse{c.status, c.body};
        };
        auto r = fetch_account(t, std::string(48, 'k'), "/api/app/me?lan=10.0.0.2");
        ASSERT_TRUE(r);
        EXPECT_EQ(std::holds_alternative<SignedOut>(*r), c.signed_out) << c.status;
        // std::get throws when the variant holds the other type, hence the guard.
        if (!c.signed_out) EXPECT_EQ(std::get<AccountInfo>(*r).name, c.name);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "GET");
        EXPECT_EQ(seen[0].path, "/api/app/me?lan=10.0.0.2");
        EXPECT_EQ(seen[0].token, std::string(48, 'k'));
        EXPECT_FALSE(seen[0].body);
    }
    // 429 never becomes a record or SignedOut; it comes back as an error with its own text.
    HttpsTransport busy = [](const HttpRequest&) -> Result<HttpResponse> { return HttpResponse{429, ""}; };
    auto e = fetch_account(busy, "t", "/api/app/me");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text, "πολλά αιτήματα· δοκιμάστε σε ένα λεπτό");
}

}  // namespace
}  // namespace vantrel
