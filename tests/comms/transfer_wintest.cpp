// The zone mark of received files on the real file system: an alternate
// data stream that Explorer and the shell read before running a file.
#include <windows.h>

#include <gtest/gtest.h>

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

TEST(TransferZoneMarkTest, AReceivedFileCarriesTheMarkAndKeepsItsContent) {
    testing::ScratchDir dir("ζώνη");
    const std::string folder = join_path(dir.path(), "Vantrel");
    auto files = incoming_files_new(folder, system_transfer_fs(), {}, nullptr);
    ASSERT_TRUE(std::holds_alternative<TransferStarted>(*handle_file_message(*files, FileOffer{1, 3, "τιμολόγιο.exe"})));
    handle_file_message(*files, FileData{1, {'M', 'Z', '!'}});
    auto ev = handle_file_message(*files, FileEnd{1});
    ASSERT_TRUE(ev && std::holds_alternative<TransferReceived>(*ev));
    const std::string path = std::get<TransferReceived>(*ev).path;
    EXPECT_EQ(read_file_text(path).value_or(""), "MZ!");
    EXPECT_EQ(read_stream(path, ZONE_STREAM_NAME), "[ZoneTransfer]\r\nZoneId=3\r\n");
    EXPECT_EQ(testing::list_dir(folder), std::vector<std::string>{"τιμολόγιο.exe"});
}

TEST(TransferZoneMarkTest, AStreamIsReplacedWholeAndNeedsAnExistingFile) {
    testing::ScratchDir dir("ροή");
    auto fs = system_transfer_fs();
    const std::string path = join_path(dir.path(), "α.txt");
    ASSERT_TRUE(write_file(path, std::string_view("data")));
    ASSERT_TRUE(fs->write_stream(path, "Zone.Identifier", "a much longer earlier mark"));
    ASSERT_TRUE(fs->write_stream(path, "Zone.Identifier", "short"));
    EXPECT_EQ(read_stream(path, "Zone.Identifier"), "short");
    EXPECT_EQ(read_file_text(path).value_or(""), "data");
    // A file that is gone is not made again for its mark.
    const std::string gone = join_path(dir.path(), "β.txt");
    EXPECT_FALSE(fs->write_stream(gone, "Zone.Identifier", "x"));
    EXPECT_FALSE(fs->exists(gone));
}

}  // namespace
}  // namespace vantrel
