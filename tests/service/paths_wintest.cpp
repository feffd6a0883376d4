#include "service/paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "drawing/wide.h"
#include "ground/files.h"
#include "service/status_log.h"
#include "support/scratch.h"

namespace vantrel {
namespace {

// A service may see another ProgramData than the installer that set it up
// (Wine gives its services C:\users\Public): the folders must not follow it.
TEST(ServicePathsWinTest, TheVariableDoesNotMoveTheMachineFolders) {
    PWSTR raw = nullptr;
    ASSERT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &raw)));
    const std::string known = from_wide(raw);
    CoTaskMemFree(raw);
    ASSERT_FALSE(known.empty());
    testing::ScopedEnv env;
    for (const std::optional<std::string>& variable : {std::optional<std::string>("C:\\users\\Public"),
                                                      std::optional<std::string>(), std::optional<std::string>("")}) {
        env.set("ProgramData", variable);
        EXPECT_EQ(program_data_dir(), known);
        EXPECT_EQ(service_data_dir(), join_path(known, "Vantrel"));
        EXPECT_EQ(status_log_path(), join_path(known, "Vantrel-status.txt"));
    }
}

}  // namespace
}  // namespace vantrel
