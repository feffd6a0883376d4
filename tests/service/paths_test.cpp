#include "service/paths.h"

#include <gtest/gtest.h>

#include "ground/files.h"
#include "support/scratch.h"

namespace vantrel {
namespace {

TEST(ServicePathsTest, TheProgramFolderFollowsTheVariableWithAFallback) {
    testing::ScopedEnv env;
    env.set("ProgramW6432", "/opt/pf");
    EXPECT_EQ(service_dir(), join_path("/opt/pf", "Vantrel"));
    EXPECT_EQ(service_exe_path(), join_path(join_path("/opt/pf", "Vantrel"), "VantrelService.exe"));
    env.set("ProgramW6432", std::nullopt);
    EXPECT_EQ(service_dir(), join_path("C:\\Program Files", "Vantrel"));
    env.set("ProgramW6432", "");
    EXPECT_EQ(service_dir(), join_path("C:\\Program Files", "Vantrel"));
}

TEST(ServicePathsTest, TheKnownFolderComesBeforeTheVariable) {
    using Maybe = std::optional<std::string>;
    struct Case {
        Maybe known, variable;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\ProgramData", "C:\\users\\Public", "C:\\ProgramData"},
        {std::nullopt, "D:\\Data", "D:\\Data"},
        {"", "D:\\Data", "D:\\Data"},
        {std::nullopt, std::nullopt, "C:\\ProgramData"},
        {std::nullopt, "", "C:\\ProgramData"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_program_data(c.known, c.variable), c.expected)
            << c.known.value_or("(none)") << " / " << c.variable.value_or("(none)");
}

}  // namespace
}  // namespace vantrel
