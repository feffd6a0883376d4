// Faults of the identity file that only a POSIX file system can stage here
// (the tests run as root, so permissions do not make a file unreadable).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    const fs::path dir = fs::temp_directory_path() / ("vantrel-identity-fsize-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // No file may grow past 0 bytes: the write of the temporary key fails
    // with EFBIG (the signal that would come with it is ignored).
    struct rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    auto id = load_or_create_identity(dir.string());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(id);
    const std::string prefix = "δεν ήταν δυνατή η εγγραφή του " + (dir / "identity.key.").string();
    const std::string suffix = ".tmp (σφάλμα συστήματος " + std::to_string(EFBIG) + ")";
    EXPECT_EQ(id.error().text.rfind(prefix, 0), 0u) << id.error().text;
    EXPECT_TRUE(id.error().text.ends_with(suffix)) << id.error().text;
    EXPECT_EQ(id.error().os_code, EFBIG);
    // Neither a key file nor the half-written temporary one is left.
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

// Separate processes, not threads: each has its own counter of temporary
// names, so only the rename that never replaces keeps them apart.
TEST(IdentityPosixTest, ProcessesRacingForTheFirstKeyAllUseTheKeyOnDisk) {
    const fs::path dir = fs::temp_directory_path() / ("vantrel-identity-race-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    constexpr int kChildren = 4;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const fs::path data = dir / ("round" + std::to_string(round));
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::vector<pid_t> children;
        std::vector<int> outputs;
        for (int i = 0; i < kChildren; ++i) {
            int out[2];
            ASSERT_EQ(::pipe(out), 0);
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                ::alarm(20);  // a stuck child ends on its own
                ::close(go[1]);
                char c;
                (void)::read(go[0], &c, 1);  // released all at once by the close below
                auto id = load_or_create_identity(data.string());
                const std::string line = id ? key_to_hex(id->secret()) : "error: " + id.error().text;
                (void)::write(out[1], line.data(), line.size());
                ::_exit(0);
            }
            ::close(out[1]);
            children.push_back(pid);
            outputs.push_back(out[0]);
        }
        ::close(go[0]);
        ::close(go[1]);
        std::vector<std::string> keys;
        for (int fd : outputs) {
            std::string got;
            char buf[256];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
            ::close(fd);
            keys.push_back(got);
        }
        for (pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::ifstream in(data / "identity.key", std::ios::binary);
        const std::string on_disk((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(on_disk.size(), 64u);
        for (const auto& k : keys) EXPECT_EQ(k, on_disk);
        EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator{}), 1);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
