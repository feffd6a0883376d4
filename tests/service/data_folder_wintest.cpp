#include "service/data_folder.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <regex>

#include "drawing/wide.h"
#include "ground/files.h"
#include "service/service_win.h"
#include "support/scratch.h"

namespace vantrel {
namespace {

// Wine keeps no security descriptors on its files, so what these show is
// the calls' behaviour; which owner and rights stick is for real Windows.

bool exists(const std::string& path) { return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(ServiceFolderSecurityTest, CreatesOnlyAFolderThatDoesNotExist) {
    testing::ScratchDir dir;
    const std::string folder = join_path(dir.path(), "Vantrel");
    auto security = system_folder_security();
    ASSERT_TRUE(security->create_restricted(folder));
    EXPECT_TRUE(is_directory(folder));
    // Someone's folder in its place is never taken over silently.
    EXPECT_FALSE(security->create_restricted(folder));
    EXPECT_TRUE(restrict_folder_acl(folder));
    EXPECT_FALSE(restrict_folder_acl(join_path(dir.path(), "missing")));
}

TEST(ServiceFolderSecurityTest, OwnerOfWhatStandsAtThePath) {
    testing::ScratchDir dir;
    auto security = system_folder_security();
    EXPECT_EQ(security->owner(join_path(dir.path(), "missing")).value_or(FolderOwner::Trusted), FolderOwner::Missing);
    EXPECT_EQ(security->owner(join_path(join_path(dir.path(), "no"), "parent")).value_or(FolderOwner::Trusted),
              FolderOwner::Missing);
    const std::string file = join_path(dir.path(), "file");
    ASSERT_TRUE(write_file(file, std::string_view("x")));
    EXPECT_EQ(security->owner(file).value_or(FolderOwner::Trusted), FolderOwner::Other);
}

TEST(ServiceFolderSecurityTest, MovedAsideToTheNextFreeName) {
    testing::ScratchDir dir;
    const std::string folder = join_path(dir.path(), "Vantrel");
    auto security = system_folder_security();
    ASSERT_TRUE(create_directory(folder + ".aside-1"));
    ASSERT_TRUE(create_directory(folder));
    ASSERT_TRUE(write_file(join_path(folder, "config.txt"), std::string_view("server=evil:1")));
    ASSERT_TRUE(security->move_aside(folder));
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(exists(join_path(folder + ".aside-2", "config.txt")));
}

TEST(ServiceFolderSecurityTest, WithEveryNumberedNameTakenItMovesToAUniqueOne) {
    testing::ScratchDir dir;
    const std::string folder = join_path(dir.path(), "Vantrel");
    for (int n = 1; n <= 100; ++n) ASSERT_TRUE(create_directory(folder + ".aside-" + std::to_string(n)));
    ASSERT_TRUE(create_directory(folder));
    ASSERT_TRUE(write_file(join_path(folder, "config.txt"), std::string_view("server=evil:1")));
    auto security = system_folder_security();
    ASSERT_TRUE(security->move_aside(folder));
    EXPECT_FALSE(exists(folder));
    const std::vector<std::string> names = testing::list_dir(dir.path());
    ASSERT_EQ(names.size(), 101u);
    std::vector<std::string> unique;
    const std::regex shape("Vantrel\\.aside-[0-9]+-[0-9a-f]{8}");
    for (const std::string& name : names)
        if (std::regex_match(name, shape)) unique.push_back(name);
    ASSERT_EQ(unique.size(), 1u);
    EXPECT_TRUE(exists(join_path(join_path(dir.path(), unique[0]), "config.txt")));
}

TEST(ServiceFolderSecurityTest, PlantedFilesDoNotSurviveThePreparation) {
    testing::ScratchDir dir;
    const std::string folder = join_path(dir.path(), "Vantrel");
    ASSERT_TRUE(create_directory(folder));
    ASSERT_TRUE(write_file(join_path(folder, "strict-access"), std::string_view("0")));
    auto security = system_folder_security();
    Result<FolderOwner> owner = security->owner(folder);
    ASSERT_TRUE(owner);
    ASSERT_TRUE(prepare_service_data_folder(*security, folder));
    EXPECT_TRUE(is_directory(folder));
    // Under Wine every folder reads as someone else's; on Windows a folder of
    // the administrators keeps its files and gets its rights reset.
    if (*owner == FolderOwner::Other) EXPECT_FALSE(exists(join_path(folder, "strict-access")));
}

}  // namespace
}  // namespace vantrel
