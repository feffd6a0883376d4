// Native-only: environment values that are not UTF-8 (only possible here).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ground/env.h"
#include "support/scratch.h"
#include "transport/settings.h"

namespace vantrel {
namespace {

TEST(PosixEnvTest, InvalidUtf8CountsAsUnset) {
    testing::ScratchDir dir;
    testing::ScopedEnv guard;
    guard.set("KIVRA_SERVER", std::nullopt);
    guard.set("COMPUTERNAME", std::nullopt);
    guard.set("HOSTNAME", "fallback");
    ASSERT_EQ(::setenv("KIVRA_SERVER", "10.0.0.5\xff", 1), 0);
    ASSERT_EQ(::setenv("COMPUTERNAME", "\xc0\xaf", 1), 0);  // overlong '/'
    EXPECT_FALSE(get_env("KIVRA_SERVER").has_value());
    EXPECT_EQ(id_server_address(dir.path()), std::string(BUILTIN_ID_SERVER_HOST) + ":7820");
    // COMPUTERNAME is set but cannot be read as UTF-8, so HOSTNAME is the next source tried.
    EXPECT_EQ(computer_name(), "fallback");
    ASSERT_EQ(::setenv("KIVRA_SERVER", "γ.example", 1), 0);
    EXPECT_EQ(id_server_address(dir.path()), "γ.example:7820");
}

}  // namespace
}  // namespace vantrel
