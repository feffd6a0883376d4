/*
 * Checks the UTF-8 and UTF-16 conversions against Windows itself: its own converter, a lone
 * surrogate, and file calls given a converted Greek path.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "drawing/wide.h"

namespace vantrel {
namespace {

TEST(WideTest, GreekTextReachesWindowsAndBack) {
    const std::string name = "Νίκος \U0001F600";
    const std::wstring w = to_wide(name);
    // The emoji lies above U+FFFF, so it takes two units: 0x1F600 - 0x10000 = 0xF600, giving
    // 0xD800 + 0x3D and 0xDC00 + 0x200.
    EXPECT_EQ(w, L"\u039D\u03AF\u03BA\u03BF\u03C2 \xD83D\xDE00");
    EXPECT_EQ(w.c_str()[w.size()], L'\0');
    // Windows' own converter agrees with ours.
    wchar_t buf[64] = {};
    // With an explicit length no terminator is counted, so n is 8 here.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()), buf, 64);
    EXPECT_EQ(std::wstring(buf, static_cast<std::size_t>(n)), w);
    EXPECT_EQ(from_wide(w), name);
    EXPECT_EQ(*from_wide_checked(w), name);
}

TEST(WideTest, UnpairedSurrogateFromWindows) {
    const std::wstring bad = {L'a', static_cast<wchar_t>(0xD800), L'b'};
    // The lone surrogate becomes U+FFFD; the literal is split because \xBD would otherwise take in
    // the b as a hex digit.
    EXPECT_EQ(from_wide(bad), "a\xEF\xBF\xBD" "b");
    const Result<std::string> r = from_wide_checked(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
}

TEST(WideTest, FilePathWithGreekNameWorks) {
    wchar_t tmp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
    const std::string path = from_wide(tmp) + "δοκιμή_wide.txt";
    HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Opened with share mode 0, so the deletion below would fail while this handle stayed open.
    CloseHandle(h);
    EXPECT_NE(GetFileAttributesW(to_wide(path).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileW(to_wide(path).c_str()));
}

}  // namespace
}  // namespace vantrel
