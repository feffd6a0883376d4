#include "service/update.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ground/files.h"
#include "support/memory_program_files.h"
#include "support/scratch.h"

namespace vantrel {
namespace {

using testing::MemoryFiles;

const std::string EXE = "C:\\Program Files\\Vantrel\\VantrelService.exe";
const std::string OLD = "C:\\Program Files\\Vantrel\\VantrelService.old.exe";
const std::string NEW = "C:\\Program Files\\Vantrel\\VantrelService.new.exe";

TEST(ServiceUpdateTest, NamesBesideTheProgram) {
    EXPECT_EQ(old_program_path(EXE), OLD);
    EXPECT_EQ(new_program_path(EXE), NEW);
    // The extension is matched without regard to case, and the new name gets a lower-case one.
    EXPECT_EQ(old_program_path("C:\\x\\Vantrel.EXE"), "C:\\x\\Vantrel.old.exe");
}

// The order read from the rows is: write the new file, remove the old one, rename the program to
// the old name, rename the new file to the program's name. A failure in the first three steps
// leaves the running version "v1" under its own name.
TEST(ServiceUpdateTest, ReplacementWithAFailureAtEachStep) {
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        std::vector<std::string> failing;
        bool ok;
        Files after;
    };
    const Case cases[] = {
        {"every step works", {}, true, {{EXE, "v2"}, {OLD, "v1"}}},
        {"writing the new file fails", {"write " + NEW}, false, {{EXE, "v1"}, {OLD, "v0"}, {NEW, "partial"}}},
        // An old file that cannot go makes the first rename fail.
        {"the old file cannot be deleted", {"remove " + OLD}, false, {{EXE, "v1"}, {OLD, "v0"}}},
        {"moving the program aside fails", {"rename " + OLD}, false, {{EXE, "v1"}}},
        {"moving the new file in fails", {"rename " + EXE}, false, {{EXE, "v1"}, {NEW, "v2"}}},
    };
    for (const Case& c : cases) {
        MemoryFiles f;
        f.files = {{EXE, "v1"}, {OLD, "v0"}};
        // In the last row "rename EXE" is listed once, so moving the new file in fails, but the
        // rename that brings the old program back to the same name succeeds. That is why "v1"
        // stands at EXE again and "v2" stays under the new name.
        f.failing.insert(c.failing.begin(), c.failing.end());
        const Status st = replace_program(f, EXE, "v2");
        EXPECT_EQ(static_cast<bool>(st), c.ok) << c.name;
        EXPECT_EQ(f.files, c.after) << c.name;
    }
}

// Here the removal of the old file fails because there is none. The replacement must carry on
// regardless, or the first update after an install would not work.
TEST(ServiceUpdateTest, ReplacementWithoutAnOldFile) {
    MemoryFiles f;
    f.files = {{EXE, "v1"}};
    ASSERT_TRUE(replace_program(f, EXE, "v2"));
    EXPECT_EQ(f.files, (std::map<std::string, std::string>{{EXE, "v2"}, {OLD, "v1"}}));
}

// The copy is first tried straight over the program. If that fails and a program is there, it is
// renamed to the old name and the copy is tried again. In the locked row "older" has to be removed
// first, since the rename refuses an existing target, and "cur" takes its place.
TEST(ServiceUpdateTest, InstallCopyTable) {
    using Files = std::map<std::string, std::string>;
    const std::string SRC = "C:\\Users\\Άννα\\AppData\\Local\\Vantrel\\Vantrel.exe";
    struct Case {
        const char* name;
        Files before;
        std::vector<std::string> failing;
        bool ok;
        Files after;
    };
    const Case cases[] = {
        {"first install", {{SRC, "new"}}, {}, true, {{SRC, "new"}, {EXE, "new"}}},
        {"unlocked program is overwritten, no old file", {{SRC, "new"}, {EXE, "cur"}}, {}, true,
         {{SRC, "new"}, {EXE, "new"}}},
        {"locked program is moved aside", {{SRC, "new"}, {EXE, "cur"}, {OLD, "older"}}, {"copy " + EXE}, true,
         {{SRC, "new"}, {EXE, "new"}, {OLD, "cur"}}},
        {"locked and cannot be moved", {{SRC, "new"}, {EXE, "cur"}}, {"copy " + EXE, "rename " + OLD}, false,
         {{SRC, "new"}, {EXE, "cur"}}},
        {"second copy fails too", {{SRC, "new"}, {EXE, "cur"}}, {"copy " + EXE, "copy " + EXE}, false,
         {{SRC, "new"}, {OLD, "cur"}}},
        {"first install fails", {{SRC, "new"}}, {"copy " + EXE}, false, {{SRC, "new"}}},
    };
    for (const Case& c : cases) {
        MemoryFiles f;
        f.files = c.before;
        // A multiset keeps both entries when "copy EXE" is listed twice, so the first and the
        // second attempt each meet a failure.
        f.failing.insert(c.failing.begin(), c.failing.end());
        EXPECT_EQ(static_cast<bool>(install_program_copy(f, SRC, EXE)), c.ok) << c.name;
        EXPECT_EQ(f.files, c.after) << c.name;
    }
}

class FakeReleases : public ReleaseSource {
public:
    // The outer Result tells whether the query worked, the inner optional whether there is a
    // release. The default is a query that worked and found none.
    Result<std::optional<ReleaseInfo>> info = std::optional<ReleaseInfo>{};
    Result<std::string> body = std::string("MZ new");
    int downloads = 0;
    Result<std::optional<ReleaseInfo>> newest() override { return info; }
    Result<std::string> download(const ReleaseInfo&) override {
        // Counted before the body is returned, so a rejected download counts as well.
        ++downloads;
        return body;
    }
};

// The rows vary only the version. The size does not match the length of "MZ new", and the newer
// release is still installed, so update_from_release itself does not compare them.
ReleaseInfo release(const char* version) { return ReleaseInfo{version, "", "/Vantrel.exe", std::string(64, 'a'), 2048}; }

// Versions compare part by part as numbers: 0.9.2 is older than 0.9.13 because 2 < 13, although it
// sorts later as text. Without a newer release there must be no download, and a rejected download
// must leave the program as it was.
TEST(ServiceUpdateTest, ReleaseDecisionTable) {
    struct Case {
        const char* name;
        Result<std::optional<ReleaseInfo>> info;
        Result<std::string> body;
        bool downloaded, replaced;
    };
    const Case cases[] = {
        {"newer release", std::optional<ReleaseInfo>{release("0.9.14")}, std::string("MZ new"), true, true},
        {"same version", std::optional<ReleaseInfo>{release("0.9.13")}, std::string("MZ new"), false, false},
        {"older version", std::optional<ReleaseInfo>{release("v0.9.2")}, std::string("MZ new"), false, false},
        {"no release", std::optional<ReleaseInfo>{}, std::string("MZ new"), false, false},
        {"web error", fail(ErrorKind::TimedOut, "λήξη χρόνου"), std::string("MZ new"), false, false},
        {"download rejected", std::optional<ReleaseInfo>{release("1.0")}, fail(ErrorKind::InvalidData, "SHA-256"),
         true, false},
    };
    for (const Case& c : cases) {
        FakeReleases r;
        r.info = c.info;
        r.body = c.body;
        MemoryFiles f;
        f.files = {{EXE, "old"}};
        EXPECT_EQ(update_from_release(r, f, EXE, "0.9.13"), c.replaced) << c.name;
        EXPECT_EQ(r.downloads, c.downloaded ? 1 : 0) << c.name;
        EXPECT_EQ(f.files.at(EXE), c.replaced ? "MZ new" : "old") << c.name;
    }
}

TEST(ServiceUpdateTest, RealFilesReplaceAndRefuseAnExistingTarget) {
    testing::ScratchDir dir;
    const std::string exe = join_path(dir.path(), "VantrelService.exe");
    ASSERT_TRUE(write_file(exe, std::string_view("v1")));
    ASSERT_TRUE(write_file(old_program_path(exe), std::string_view("v0")));
    auto files = system_program_files();
    ASSERT_TRUE(replace_program(*files, exe, "v2"));
    EXPECT_EQ(read_file_text(exe).value_or(""), "v2");
    EXPECT_EQ(read_file_text(old_program_path(exe)).value_or(""), "v1");
    // The new file was renamed into place, not copied, so nothing stays under its name.
    EXPECT_FALSE(files->exists(new_program_path(exe)));
    // The rename never overwrites: that is what makes the rollback safe.
    EXPECT_FALSE(files->rename(exe, old_program_path(exe)));
    // A refused rename must leave its source where it was.
    EXPECT_EQ(read_file_text(exe).value_or(""), "v2");
}

}  // namespace
}  // namespace vantrel
