/*
 * Runs the path and file helpers on real files and compares what is then on disk. Most tests build
 * their paths inside a ScratchDir and prepare it with the same helpers they check, so a broken
 * write_file or join_path fails many of them at once. Where a later line needs a value or an
 * error, an ASSERT on has_value() comes first and ends the test if the Result holds the other one.
 * Failures are mostly told apart by ErrorKind, and list_dir shows which names an operation left
 * behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ground/files.h"
#include "support/scratch.h"

namespace vantrel {
namespace {

using testing::list_dir;
using testing::ScratchDir;

// A string rather than a char, so that "a" + sep() joins text instead of moving a pointer.
std::string sep() { return std::string(1, path_separator()); }

// join_path adds a separator only when the left side is neither empty nor already ends in one. "/"
// counts as one whatever sep() is, so "a/" and "b" give "a/b". parent_path passes over a trailing
// separator, gives "" for a bare name and keeps the root, so "/x" gives "/".
TEST(FilesTest, JoinAndParent) {
    EXPECT_EQ(join_path("", "config.txt"), "config.txt");
    EXPECT_EQ(join_path("a", "b"), "a" + sep() + "b");
    EXPECT_EQ(join_path("a" + sep(), "b"), "a" + sep() + "b");
    EXPECT_EQ(join_path("a/", "b"), "a/b");
    EXPECT_EQ(parent_path("a" + sep() + "b"), "a");
    EXPECT_EQ(parent_path("a" + sep() + "b" + sep()), "a");
    EXPECT_EQ(parent_path("a/b/c"), "a/b");
    EXPECT_EQ(parent_path("name"), "");
    EXPECT_EQ(parent_path("/x"), "/");
}

TEST(FilesTest, BinaryRoundTripKeepsEveryByte) {
    ScratchDir dir;
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<std::uint8_t>(i));
    // A text-mode stream on Windows would change line feeds and could take 0x1A for the end of the
    // file, so these bytes show that both directions are binary.
    for (auto b : {'\r', '\n', '\n', '\x1a', '\r'}) data.push_back(static_cast<std::uint8_t>(b));
    data.resize(70000, 0x42);  // more than one read block
    const std::string path = join_path(dir.path(), "data.bin");
    ASSERT_TRUE(write_file(path, data).has_value());
    auto back = read_file(path);
    ASSERT_TRUE(back.has_value()) << back.error().text;
    EXPECT_TRUE(*back == data);

    ASSERT_TRUE(write_file(path, std::string_view("short")).has_value());
    auto text = read_file_text(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "short");  // truncated, not overlaid

    // This view has a null data pointer and length 0. The write must still succeed and empty the
    // file, and reading an empty file is a success with no bytes, not an error.
    ASSERT_TRUE(write_file(path, std::string_view()).has_value());
    auto empty = read_file(path);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(FilesTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    const std::string path = join_path(dir.path(), "identity.key");
    ASSERT_TRUE(write_file_atomic(path, std::string_view("old content that is longer")).has_value());
    // Shorter than the first content, so a tail of the old text would show in the comparison.
    ASSERT_TRUE(write_file_atomic(path, std::string_view("new")).has_value());
    auto text = read_file_text(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "new");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"identity.key"});
}

// The write reports the absent parent instead of making it, and leaves nothing in the folder
// above.
TEST(FilesTest, AtomicWriteIntoMissingFolderFailsCleanly) {
    ScratchDir dir;
    const std::string path = join_path(join_path(dir.path(), "missing"), "f");
    auto st = write_file_atomic(path, std::string_view("x"));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::NotFound) << st.error().text;
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

// The replacement done in two steps by the caller. Both names start with longer content: the
// temporary one shows that write_file_synced truncates, the target that rename_replace takes over
// a name in use. The new bytes are complete before the rename gives them the real name.
TEST(FilesTest, SyncedWriteThenRenameReplacesAnExistingFile) {
    ScratchDir dir;
    const std::string path = join_path(dir.path(), "identity.key");
    const std::string tmp = join_path(dir.path(), "identity.tmp");
    ASSERT_TRUE(write_file(path, std::string_view("old content that is longer")).has_value());
    ASSERT_TRUE(write_file(tmp, std::string_view("a leftover temporary file, longer still")).has_value());

    ASSERT_TRUE(write_file_synced(tmp, std::string_view("new\r\n")).has_value());
    auto st = rename_replace(tmp, path);
    ASSERT_TRUE(st.has_value()) << st.error().text;
    auto text = read_file_text(path);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "new\r\n");  // truncated, bytes untranslated
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"identity.key"});
}

// An implementation that deleted the target before moving the source would lose "kept" here.
TEST(FilesTest, RenameOfAMissingFileFailsAndKeepsTheTarget) {
    ScratchDir dir;
    const std::string path = join_path(dir.path(), "kept");
    ASSERT_TRUE(write_file(path, std::string_view("kept")).has_value());
    auto st = rename_replace(join_path(dir.path(), "missing"), path);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::NotFound) << st.error().text;
    EXPECT_EQ(read_file_text(path).value_or(""), "kept");
}

TEST(FilesTest, RenameWithoutReplaceMovesOnlyOntoAFreeName) {
    ScratchDir dir;
    // Greek names on both sides show that the UTF-8 paths reach the file system and come back from
    // list_dir unchanged.
    const std::string from = join_path(dir.path(), "νέο.tmp");
    const std::string to = join_path(dir.path(), "ταυτότητα");
    ASSERT_TRUE(write_file(from, std::string_view("first")).has_value());
    auto st = rename_no_replace(from, to);
    ASSERT_TRUE(st.has_value()) << st.error().text;
    EXPECT_EQ(read_file_text(to).value_or(""), "first");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"ταυτότητα"});

    // Taken: both files stay as they were.
    ASSERT_TRUE(write_file(from, std::string_view("second")).has_value());
    st = rename_no_replace(from, to);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::AlreadyExists) << st.error().text;
    EXPECT_EQ(read_file_text(to).value_or(""), "first");
    EXPECT_EQ(read_file_text(from).value_or(""), "second");

    // The target name is free this time, so the error can only be about the source.
    st = rename_no_replace(join_path(dir.path(), "missing"), join_path(dir.path(), "free"));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::NotFound) << st.error().text;
}

// Only strings are compared here; nothing is created on disk.
TEST(FilesTest, UniqueTempPathsDifferAndSitBesideThePath) {
    const std::string path = join_path("φάκελος", "f");
    const std::string a = unique_temp_path(path);
    const std::string b = unique_temp_path(path);
    EXPECT_NE(a, b);
    for (const auto& t : {a, b}) {
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that t begins with the whole path and a dot. That keeps it in the same folder, where a
        // later rename need not cross file systems.
        EXPECT_EQ(t.rfind(path + ".", 0), 0u) << t;
        EXPECT_TRUE(t.ends_with(".tmp")) << t;
    }
}

TEST(FilesTest, AppendCreatesTheFileThenAddsAtTheEnd) {
    ScratchDir dir;
    const std::string path = join_path(dir.path(), "known_hosts.txt");
    ASSERT_TRUE(append_file(path, std::string_view("one\r\n")).has_value());
    ASSERT_TRUE(append_file(path, std::string_view("two")).has_value());
    // Appending nothing succeeds and leaves the content alone.
    ASSERT_TRUE(append_file(path, std::string_view()).has_value());
    EXPECT_EQ(read_file_text(path).value_or("<unread>"), "one\r\ntwo");

    // append_file makes a file that is absent, but not its folder.
    auto st = append_file(join_path(join_path(dir.path(), "missing"), "f"), std::string_view("x"));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::NotFound) << st.error().text;
}

TEST(FilesTest, MissingFilesAreNotFound) {
    ScratchDir dir;
    const std::string path = join_path(dir.path(), "nothing");
    auto r = read_file(path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
    // The message has to name the path, since the kind alone doesn't say which file was meant.
    EXPECT_NE(r.error().text.find(path), std::string::npos) << r.error().text;
    // Removing what isn't there is an error, so a caller that doesn't mind must let NotFound pass.
    auto st = remove_file(path);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::NotFound) << st.error().text;
}

TEST(FilesTest, CreateDirectoriesMakesParentsWithGreekNames) {
    ScratchDir dir("Δοκιμή");
    const std::string deep = join_path(join_path(join_path(dir.path(), "Έγγραφα"), "Ελληνικά"), "φάκελος");
    // Without this, a folder left from before would let the next check pass with nothing created.
    ASSERT_FALSE(is_directory(deep));
    ASSERT_TRUE(create_directories(deep).has_value());
    EXPECT_TRUE(is_directory(deep));
    ASSERT_TRUE(create_directories(deep + sep()).has_value());  // already there
    const std::string file = join_path(deep, "σημείωση.txt");
    ASSERT_TRUE(write_file_atomic(file, std::string_view("γειά")).has_value());
    auto text = read_file_text(file);
    ASSERT_TRUE(text.has_value()) << text.error().text;
    EXPECT_EQ(*text, "γειά");
    EXPECT_EQ(list_dir(deep), std::vector<std::string>{"σημείωση.txt"});
    ASSERT_TRUE(remove_file(file).has_value());
    EXPECT_TRUE(list_dir(deep).empty());
    // An empty path has nothing to create and succeeds, so the "" that parent_path gives for a
    // bare name can be passed straight on.
    EXPECT_TRUE(create_directories("").has_value());
}

TEST(FilesTest, CreateDirectoriesRefusesAFileInTheWay) {
    ScratchDir dir;
    const std::string file = join_path(dir.path(), "plain");
    ASSERT_TRUE(write_file(file, std::string_view("x")).has_value());
    // A plain file fails both as the last part of the path and as a parent further up; only an
    // existing folder counts as done.
    EXPECT_FALSE(create_directories(file).has_value());
    EXPECT_FALSE(create_directories(join_path(file, "below")).has_value());
}

}  // namespace
}  // namespace vantrel
