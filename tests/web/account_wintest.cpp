// The account file with the real DPAPI, and the account query from a
// computer with a LAN address (run through with-web-standin --lan).
#include <gtest/gtest.h>

#include "ground/env.h"
#include "ground/files.h"
#include "support/scratch.h"
#include "support/web_standin.h"
#include "transport/protect.h"
#include "web/account.h"

namespace vantrel {
namespace {

// The second pass stores over the file left by the first, so changing the scope must not stop the
// replacement or the load.
TEST(AccountDpapiTest, TokenRoundTripsInBothScopes) {
    testing::ScratchDir dir("account-dpapi");
    testing::ScopedEnv env;
    env.set("KIVRA_HOME", join_path(dir.path(), "Λογαριασμός"));
    const std::string token = "ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧ1234";  // 48 bytes of Greek and digits
    // 22 Greek letters of two bytes and 4 digits give 44 + 4 = 48, the length the loader insists
    // on. A character count would give 26.
    ASSERT_EQ(token.size(), 48u);
    for (bool machine : {false, true}) {
        // A global that outlives this test, which is why it is set to false again after the loop.
        MACHINE_SCOPE_PROTECTION = machine;
        ASSERT_TRUE(store_account_token(token));
        EXPECT_EQ(load_account_token(), token) << machine;
        auto raw = read_file_text(join_path(join_path(dir.path(), "Λογαριασμός"), "account.bin"));
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->find(token), std::string::npos);
    }
    MACHINE_SCOPE_PROTECTION = false;
    // Bytes that DPAPI never made are no token.
    ASSERT_TRUE(write_file(join_path(join_path(dir.path(), "Λογαριασμός"), "account.bin"), std::string(200, 'z')));
    EXPECT_FALSE(load_account_token());
}

TEST(AccountQueryWineTest, CarriesTheLanAddressAndItsAdapter) {
    auto standin = testing::WebStandin::from_env();
    const auto lan = get_env("VANTREL_TEST_LAN");
    const auto mac = get_env("VANTREL_TEST_LAN_MAC");
    // All three come from the wrapper's environment; without them there is nothing to compare the
    // query with, so the test is skipped, not failed.
    if (!standin || !lan || !mac) GTEST_SKIP() << "no web stand-in with a LAN";
    ASSERT_TRUE(standin->reset());
    ASSERT_TRUE(standin->answer({.status = 200, .body = R"({"name":"Μαρία","computer":{"name":"Γραφείο"},"wol_peer":true})"}));
    // This overload gets only the token and has to find the LAN address and the adapter itself.
    auto r = fetch_account(std::string(48, 'k'));
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_TRUE(std::holds_alternative<AccountInfo>(*r));
    EXPECT_EQ(std::get<AccountInfo>(*r).computer_name, "Γραφείο");
    EXPECT_TRUE(std::get<AccountInfo>(*r).wol_peer);
    auto reqs = standin->take();
    ASSERT_TRUE(reqs);
    ASSERT_EQ(reqs->size(), 1u);
    EXPECT_EQ((*reqs)[0].path, "/api/app/me?lan=" + *lan + "&mac=" + *mac);
    EXPECT_EQ(testing::program_header_lines((*reqs)[0]).back(), "Authorization: Bearer " + std::string(48, 'k'));

    // The body is a valid record on purpose: the status alone must lead to SignedOut.
    ASSERT_TRUE(standin->answer({.status = 401, .body = R"({"name":"Μαρία"})"}));
    auto out = fetch_account(std::string(48, 'k'));
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_TRUE(std::holds_alternative<SignedOut>(*out));
}

}  // namespace
}  // namespace vantrel
