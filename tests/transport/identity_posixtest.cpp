// Faults of the identity file that only a POSIX file system can stage here
// (the tests run as root, so permissions do not make a file unreadable).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
}  // namespace vantrel
