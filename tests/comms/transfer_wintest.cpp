// The zone mark of received files on the real file system: an alternate
// data stream that Explorer and the shell read before running a file. It is
// written only where the volume says it keeps named streams (NTFS on
// Windows); Wine's volumes do not, and there the file must arrive alone,
// without a "name:Zone.Identifier" file beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "comms/transfer.h"
#include "drawing/wide.h"
#include "ground/files.h"
#include "support/scratch.h"

namespace vantrel {
namespace {

// The stream's bytes, or nothing when it cannot be opened.
std::optional<std::string> read_stream(const std::string& path, const char* stream) {
    const std::wstring name = to_wide(path) + L":" + to_wide(stream);
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string out(256, '\0');
    DWORD got = 0;
    const BOOL ok = ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    out.resize(got);
    return out;
}

// What the volume of `folder` says of itself, asked apart from the code under test.
bool volume_keeps_streams(const std::string& folder) {
    wchar_t root[MAX_PATH] = {};
    if (!GetVolumePathNameW(to_wide(folder).c_str(), root, MAX_PATH)) return false;
    DWORD flags = 0;
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
    return (flags & FILE_NAMED_STREAMS) != 0;
}

TEST(TransferZoneMarkTest, AReceivedFileIsMarkedWhereTheVolumeKeepsStreams) {
    testing::ScratchDir dir("ζώνη");
    const std::string folder = join_path(dir.path(), "Vantrel");
    auto files = incoming_files_new(folder, system_transfer_fs(), {}, nullptr);
    ASSERT_TRUE(std::holds_alternative<TransferStarted>(*handle_file_message(*files, FileOffer{1, 3, "τιμολόγιο.exe"})));
    handle_file_message(*files, FileData{1, {'M', 'Z', '!'}});
    auto ev = handle_file_message(*files, FileEnd{1});
    ASSERT_TRUE(ev && std::holds_alternative<TransferReceived>(*ev));
    const std::string path = std::get<TransferReceived>(*ev).path;
    EXPECT_EQ(read_file_text(path).value_or(""), "MZ!");
    EXPECT_EQ(testing::list_dir(folder), std::vector<std::string>{"τιμολόγιο.exe"});
    if (volume_keeps_streams(folder)) {
        EXPECT_EQ(read_stream(path, ZONE_STREAM_NAME), "[ZoneTransfer]\r\nZoneId=3\r\n");
    } else {
        EXPECT_EQ(read_stream(path, ZONE_STREAM_NAME), std::nullopt);
    }
}

TEST(TransferZoneMarkTest, AStreamReplacesAnEarlierOneAndNeedsAnExistingFile) {
    testing::ScratchDir dir("ροή");
    auto fs = system_transfer_fs();
    const std::string path = join_path(dir.path(), "α.txt");
    ASSERT_TRUE(write_file(path, std::string_view("data")));
    if (volume_keeps_streams(dir.path())) {
        ASSERT_TRUE(fs->write_stream(path, "Zone.Identifier", "a much longer earlier mark"));
        ASSERT_TRUE(fs->write_stream(path, "Zone.Identifier", "short"));
        EXPECT_EQ(read_stream(path, "Zone.Identifier"), "short");
    } else {
        const Status s = fs->write_stream(path, "Zone.Identifier", "short");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, ErrorKind::Unsupported);
        EXPECT_EQ(s.error().text, NO_STREAMS_TEXT);
    }
    EXPECT_EQ(read_file_text(path).value_or(""), "data");
    EXPECT_EQ(testing::list_dir(dir.path()), std::vector<std::string>{"α.txt"});
    // A file that is gone is not made again for its mark.
    const std::string gone = join_path(dir.path(), "β.txt");
    EXPECT_FALSE(fs->write_stream(gone, "Zone.Identifier", "x"));
    EXPECT_FALSE(fs->exists(gone));
}

}  // namespace
}  // namespace vantrel
