// Windows-only checks of the data folder, the environment seam and DPAPI.
#include <windows.h>
#include <dpapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "ground/env.h"
#include "ground/files.h"
#include "transport/protect.h"
#include "support/scratch.h"
#include "transport/settings.h"

namespace vantrel {
namespace {

using testing::ScopedEnv;
using testing::ScratchDir;

// Converts in two passes: the first call only measures, the second fills a string of that size.
// The length is passed explicitly, so no terminating zero is counted or copied. An empty input
// gives 0 from both calls and an empty result.
std::wstring wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

TEST(WinEnvTest, ReadsWhatTheSystemCallsSet) {
    ScopedEnv guard;
    guard.set("VANTREL_ENV_PROBE", std::nullopt);
    EXPECT_FALSE(get_env("VANTREL_ENV_PROBE").has_value());
    ASSERT_TRUE(SetEnvironmentVariableW(L"VANTREL_ENV_PROBE", L"\u0391\u03B8\u03AE\u03BD\u03B1"));  // Αθήνα
    EXPECT_EQ(get_env("VANTREL_ENV_PROBE"), std::optional<std::string>("Αθήνα"));
    // The system reports length 0 for an empty variable and for a missing one alike, and only the
    // last error tells them apart. get_env has to keep the two cases separate: "" here, no value
    // above.
    ASSERT_TRUE(SetEnvironmentVariableW(L"VANTREL_ENV_PROBE", L""));
    EXPECT_EQ(get_env("VANTREL_ENV_PROBE"), std::optional<std::string>(""));
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};  // not valid Unicode
    // 0xD800 is the first half of a surrogate pair, but 'b' follows instead of the second half, so
    // the value has no UTF-8 form and counts as unset.
    ASSERT_TRUE(SetEnvironmentVariableW(L"VANTREL_ENV_PROBE", lone));
    EXPECT_FALSE(get_env("VANTREL_ENV_PROBE").has_value());
    // Long enough to overrun a small fixed buffer; the value must come back whole, not cut.
    std::wstring longer(5000, L'x');
    ASSERT_TRUE(SetEnvironmentVariableW(L"VANTREL_ENV_PROBE", longer.c_str()));
    EXPECT_EQ(get_env("VANTREL_ENV_PROBE"), std::optional<std::string>(std::string(5000, 'x')));
}

TEST(WinEnvTest, ComputerNameInvalidUnicodeFallsThrough) {
    ScopedEnv guard;
    guard.set("COMPUTERNAME", std::nullopt);
    guard.set("HOSTNAME", "δεύτερο");
    // The second half of a surrogate pair with no first half before it, so COMPUTERNAME is set yet
    // unreadable and HOSTNAME is used.
    const wchar_t lone[] = {static_cast<wchar_t>(0xDC00), 0};
    ASSERT_TRUE(SetEnvironmentVariableW(L"COMPUTERNAME", lone));
    EXPECT_EQ(computer_name(), "δεύτερο");
}

TEST(WinDataDirTest, GreekFolderNamesReachTheFileSystemAsWideNames) {
    ScratchDir dir;
    ScopedEnv guard;
    const std::string home = join_path(join_path(dir.path(), "Χρήστης"), "Δεδομένα Vantrel");
    guard.set("KIVRA_HOME", home);
    ASSERT_TRUE(set_strict_access(true).has_value());
    // Look the folder up by its UTF-16 name, not through our own helpers.
    const std::wstring wpath = wide(dir.path()) + L"\\\u03A7\u03C1\u03AE\u03C3\u03C4\u03B7\u03C2\\"
                                                  L"\u0394\u03B5\u03B4\u03BF\u03BC\u03AD\u03BD\u03B1 Vantrel";
    const DWORD attrs = GetFileAttributesW(wpath.c_str());
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_NE(GetFileAttributesW((wpath + L"\\strict-access").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(strict_access_enabled());

    // A config.txt written by another program under the wide name is read.
    HANDLE h = CreateFileW((wpath + L"\\config.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const char text[] = "server=10.1.2.3\r\n";
    DWORD written = 0;
    // The size leaves out the literal's terminating zero, which would otherwise end up in the
    // file: 17 bytes are written, not 18.
    ASSERT_TRUE(WriteFile(h, text, sizeof text - 1, &written, nullptr));
    // The handle was opened with share mode 0, so nobody else can open the file until it is
    // closed; the lookup below would fail to read it.
    CloseHandle(h);
    guard.set("KIVRA_SERVER", std::nullopt);
    EXPECT_EQ(id_server_address(data_dir()), "10.1.2.3:7820");
}

TEST(WinDataDirTest, AtomicWriteReplacesAFileAReaderHoldsOpen) {
    ScratchDir dir("Αρχεία");
    const std::string path = join_path(dir.path(), "κλειδί.key");
    ASSERT_TRUE(write_file_atomic(path, std::string_view("one")).has_value());
    // Held open the way read_file opens it.
    HANDLE reader = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Lets go of the file after 150 ms. If the system refuses the replacement while the reader is
    // open, write_file_atomic has to keep trying at least that long to succeed.
    std::thread release([&] {
        Sleep(150);
        CloseHandle(reader);
    });
    auto st = write_file_atomic(path, std::string_view("two"));
    // Joined before the first ASSERT after the thread starts: a failing ASSERT returns from the
    // test, and destroying a thread that is still joinable ends the process.
    release.join();
    ASSERT_TRUE(st.has_value()) << st.error().text;
    auto text = read_file_text(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "two");
}

TEST(WinProtectTest, DescriptionIsVantrel) {
    const std::uint8_t data[] = {1, 2, 3, 4};
    auto sealed = dpapi_protect(data, true);
    ASSERT_TRUE(sealed.has_value());
    DATA_BLOB in{static_cast<DWORD>(sealed->size()), sealed->data()};
    DATA_BLOB out{};
    wchar_t* description = nullptr;
    // Opened with the system call itself because it hands back the description, which the byte
    // vector from dpapi_protect does not carry.
    ASSERT_TRUE(CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(std::wstring(description), L"Vantrel");
    EXPECT_EQ(out.cbData, 4u);
    // CryptUnprotectData allocates both the description and the data, and the caller must release
    // each with LocalFree.
    LocalFree(description);
    LocalFree(out.pbData);
}

TEST(WinProtectTest, MachineScopeMarksTheBlobWhereTheSystemRecordsIt) {
    const std::uint8_t data[] = {9, 8, 7};
    // A global switch, so it is on for this one call only. It must be off again before the second
    // blob is sealed, or both would have machine scope and later tests would inherit it.
    MACHINE_SCOPE_PROTECTION = true;
    auto machine = dpapi_protect(data, true);
    MACHINE_SCOPE_PROTECTION = false;
    auto user = dpapi_protect(data, true);
    ASSERT_TRUE(machine && user);
    // Both open for the same user.
    EXPECT_EQ(dpapi_protect(*machine, false), std::optional(std::vector<std::uint8_t>(data, data + 3)));
    EXPECT_EQ(dpapi_protect(*user, false), std::optional(std::vector<std::uint8_t>(data, data + 3)));
    // Windows's own blobs carry the provider GUID df9d8cd0-1501-11d1-8c7a-00c04fc297eb
    // after the version and their flags at offset 40; Wine's format records
    // no scope, so there only the round trip above can be checked.
    const std::uint8_t provider[16] = {0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15, 0xd1, 0x11,
                                       0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb};
    // The size check keeps bytes 40 to 43 inside the machine blob before its flags are read, and
    // the provider check skips formats laid out differently.
    if (machine->size() > 44 && std::memcmp(machine->data() + 4, provider, 16) == 0) {
        // Puts the four flag bytes together with the lowest first, so 04 00 00 00 reads as 4.
        auto flags = [](const std::vector<std::uint8_t>& b) {
            return static_cast<std::uint32_t>(b[40] | (b[41] << 8) | (b[42] << 16) | (b[43] << 24));
        };
        EXPECT_NE(flags(*machine) & CRYPTPROTECT_LOCAL_MACHINE, 0u);
        EXPECT_EQ(flags(*user) & CRYPTPROTECT_LOCAL_MACHINE, 0u);
    }
}

}  // namespace
}  // namespace vantrel
