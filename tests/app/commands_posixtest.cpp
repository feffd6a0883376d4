#include <gtest/gtest.h>

#include "app/commands.h"
#include "support/scratch.h"
#include "ground/files.h"
#include "transport/net.h"

namespace vantrel {
namespace {

TEST(CommandsTest, HelpWritesUsageAndANewLineToStandardOutput) {
    ::testing::internal::CaptureStdout();
    const Status st = run_command(cmd::Help{});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(st.has_value());
    EXPECT_EQ(out, std::string(USAGE_TEXT) + "\n");
}

TEST(CommandsTest, RolesNotInThisBuildFailClearly) {
    const std::pair<Command, std::string> cases[] = {
        {cmd::Uninstall{}, "η απεγκατάσταση χρειάζεται Windows"},
        {cmd::Gui{}, "το κύριο παράθυρο χρειάζεται Windows"},
    };
    for (const auto& [command, text] : cases) {
        const Status st = run_command(command);
        ASSERT_FALSE(st.has_value());
        EXPECT_EQ(st.error().text, text);
    }
}

TEST(CommandsTest, ConsoleHostOnABusyPortFailsWithoutPrinting) {
    vantrel::testing::ScratchDir dir("console-host");
    vantrel::testing::ScopedEnv env;
    // Points the program's folder at the scratch directory, so the identity.key read below is the
    // one this run made.
    env.set("KIVRA_HOME", dir.path());
    // Port 0 lets the system pick a free port. The listener stays alive during the run, so the
    // host's own bind to that port must fail.
    auto busy = TcpListener::bind("0.0.0.0", 0);
    ASSERT_TRUE(busy);
    ::testing::internal::CaptureStdout();
    const Status st = run_command(cmd::Host{busy->local_port(), std::string("secret12")});
    // Capture ends before the first ASSERT, which could return early and leave standard output
    // redirected.
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::AddrInUse);
    EXPECT_EQ(out, "");
    // The identity was made before the bind failed, and is kept.
    auto key = read_file_text(join_path(dir.path(), "identity.key"));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 64u);
}

TEST(CommandsTest, AgentNeedsWindows) {
    const Status st = run_command(cmd::ServiceAgent{});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text, "ο agent χρειάζεται Windows");
}

TEST(CommandsTest, ConnectNeedsWindows) {
    const Status st = run_command(cmd::Connect{"1.2.3.4:7821", std::nullopt});
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().text, "ο viewer χρειάζεται Windows");
}

}  // namespace
}  // namespace vantrel
