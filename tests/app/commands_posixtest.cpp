#include <gtest/gtest.h>

#include "app/commands.h"

namespace vantrel {
namespace {

TEST(CommandsTest, HelpWritesUsageAndANewLineToStandardOutput) {
    testing::internal::CaptureStdout();
    const Status st = run_command(cmd::Help{});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(st.has_value());
    EXPECT_EQ(out, std::string(USAGE_TEXT) + "\n");
}

TEST(CommandsTest, RolesNotInThisBuildFailClearly) {
    const std::pair<Command, std::string> cases[] = {
        {cmd::Host{}, "η εντολή «host» δεν είναι ακόμη διαθέσιμη σε αυτή την έκδοση"},
        {cmd::ServiceAgent{}, "η εντολή «service-agent» δεν είναι ακόμη διαθέσιμη σε αυτή την έκδοση"},
        {cmd::Gui{}, "το κύριο παράθυρο δεν είναι ακόμη διαθέσιμο σε αυτή την έκδοση"},
    };
    for (const auto& [command, text] : cases) {
        const Status st = run_command(command);
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().text, text);
    }
}

TEST(CommandsTest, ConnectNeedsWindows) {
    const Status st = run_command(cmd::Connect{"1.2.3.4:7821", std::nullopt});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text, "ο viewer χρειάζεται Windows");
}

}  // namespace
}  // namespace vantrel
