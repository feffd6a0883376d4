#include <gtest/gtest.h>

#include "app/commands.h"

namespace vantrel {
namespace {

using Opt = std::optional<std::string>;

TEST(ConnectPasswordTest, OptionWinsThenEnvironmentAndEmptyMeansNone) {
    struct Case {
        Opt option, env, expected;
    };
    const Case cases[] = {
        {"option1", "fromenv", "option1"},  // both given: the option wins
        {std::nullopt, "fromenv", "fromenv"},
        {std::nullopt, "", std::nullopt},  // an empty variable is no password
        {std::nullopt, std::nullopt, std::nullopt},
        {"option1", std::nullopt, "option1"},
    };
    for (const auto& c : cases) EXPECT_EQ(connect_password(c.option, c.env), c.expected);
}

}  // namespace
}  // namespace vantrel
