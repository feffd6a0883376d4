// Faults of the identity file that only a POSIX file system can stage here
// (the tests run as root, so permissions do not make a file unreadable).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "transport/identity.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

TEST(IdentityPosixTest, KeyFileThatCannotBeOpenedIsNotReplaced) {
    const fs::path dir = fs::temp_directory_path() / ("vantrel-identity-loop-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // A link to itself: opening fails with ELOOP, while a rename over it
    // would succeed, so only the "not missing, so keep it" rule protects it.
    fs::create_symlink("identity.key", dir / "identity.key");
    auto id = load_or_create_identity(dir.string());
    EXPECT_FALSE(id);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "identity.key")));
    EXPECT_EQ(fs::read_symlink(dir / "identity.key"), "identity.key");
    fs::remove_all(dir);
}

TEST(IdentityPosixTest, FailedWriteOfTheNewKeyIsReportedInTheIdentitysWords) {
    const fs::path dir = fs::temp_directory_path() / ("vantrel-identity-tmpdir-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // A folder where the temporary key file goes: opening it for writing fails.
    fs::create_directories(dir / "identity.key.tmp");
    auto id = load_or_create_identity(dir.string());
    ASSERT_FALSE(id);
    const std::string tmp = (dir / "identity.key.tmp").string();
    EXPECT_EQ(id.error().text,
              "δεν ήταν δυνατή η εγγραφή του " + tmp + " (σφάλμα συστήματος " + std::to_string(EISDIR) + ")");
    EXPECT_EQ(id.error().os_code, EISDIR);
    EXPECT_FALSE(fs::exists(dir / "identity.key"));
    EXPECT_TRUE(fs::is_directory(dir / "identity.key.tmp"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
