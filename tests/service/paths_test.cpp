/*
 * Checks that the program and data folders of the service follow ProgramW6432 and ProgramData, and
 * fall back to fixed folders on C: when these are unset. The variables must be read on each call,
 * since one test sees both results.
 */
#include "service/paths.h"

#include <gtest/gtest.h>

#include "ground/files.h"
#include "support/scratch.h"

namespace vantrel {
namespace {

TEST(ServicePathsTest, FollowTheMachineFoldersWithFallbacks) {
    testing::ScopedEnv env;
    env.set("ProgramW6432", "/opt/pf");
    env.set("ProgramData", "/var/pd");
    EXPECT_EQ(service_dir(), join_path("/opt/pf", "Vantrel"));
    EXPECT_EQ(service_exe_path(), join_path(join_path("/opt/pf", "Vantrel"), "VantrelService.exe"));
    EXPECT_EQ(service_data_dir(), join_path("/var/pd", "Vantrel"));
    env.set("ProgramW6432", std::nullopt);
    env.set("ProgramData", std::nullopt);
    EXPECT_EQ(service_dir(), join_path("C:\\Program Files", "Vantrel"));
    EXPECT_EQ(service_data_dir(), join_path("C:\\ProgramData", "Vantrel"));
}

}  // namespace
}  // namespace vantrel
