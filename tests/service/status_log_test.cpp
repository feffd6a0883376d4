#include "service/status_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "ground/files.h"
#include "support/scratch.h"

namespace vantrel {
namespace {

using testing::ScratchDir;

TEST(StatusLogTest, LineStampsLocalTimeZeroPadded) {
    EXPECT_EQ(format_status_line(LocalTime{2026, 3, 7, 4, 5, 9}, "Ο agent ξεκίνησε (ID 12)"),
              "2026-03-07 04:05:09 Ο agent ξεκίνησε (ID 12)");
    // The year is padded to four digits, and an empty event still leaves the space after the time.
    EXPECT_EQ(format_status_line(LocalTime{987, 12, 31, 23, 59, 58}, ""), "0987-12-31 23:59:58 ");
}

TEST(StatusLogTest, ContentAfterAppendTable) {
    struct Case {
        std::string old, line, expected;
    };
    const Case cases[] = {
        {"", "a", "a\r\n"},
        {"x\r\ny\r\n", "a", "x\r\ny\r\na\r\n"},
        {"x\ny", "a", "x\r\ny\r\na\r\n"},        // hand-written, LF only, no final end
        {"x\r\n", "a\nb", "x\r\na\r\nb\r\n"},    // a line end in the event makes two lines
        {"x\r\n", "", "x\r\n\r\n"},              // an empty event still is a line
        {"x\rz\r\n", "a", "x\rz\r\na\r\n"},     // a CR not before LF stays
    };
    for (const Case& c : cases) EXPECT_EQ(status_log_with(c.old, c.line), c.expected) << c.old << " + " << c.line;
}

TEST(StatusLogTest, KeepsNewestFortyLinesAsTheyStandInTheFile) {
    std::string content;
    for (int i = 1; i <= 39; ++i) content = status_log_with(content, "line " + std::to_string(i));
    content = status_log_with(content, "two\nparts");
    ASSERT_EQ(std::count(content.begin(), content.end(), '\n'), 40);
    EXPECT_TRUE(content.starts_with("line 2\r\n"));
    EXPECT_TRUE(content.ends_with("line 39\r\ntwo\r\nparts\r\n"));
}

// A final line end closes the last line instead of opening an empty one, but a second one does
// leave an empty last line. That empty string differs from nullopt, which means there is no line
// at all.
TEST(StatusLogTest, LastLineTable) {
    struct Case {
        std::string content;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"a\r\nb\r\n", "b"},
        {"a\nb\n", "b"},
        {"a\r\nb", "b"},  // cut short while being written
        {"only", "only"},
        {"a\r\n\r\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(status_log_last_line(c.content), c.expected) << c.content;
}

class StatusLogFileTest : public ::testing::Test {
protected:
    std::string path() const { return join_path(dir_.path(), "Vantrel-status.txt"); }
    std::string content() const { return read_file_text(path()).value_or("<missing>"); }
    void append(std::string_view text) const { append_status_log_to(path(), text); }
    std::optional<std::string> last() const { return last_status_line_of(path()); }
    ScratchDir dir_{"programdata"};
};

TEST_F(StatusLogFileTest, FortyFirstAppendDropsTheOldest) {
    for (int i = 1; i <= 41; ++i) append("event " + std::to_string(i));
    const std::string text = content();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 40);
    EXPECT_EQ(text.find("event 1\r\n"), std::string::npos);
    EXPECT_NE(text.find("event 2\r\n"), std::string::npos);
    EXPECT_EQ(last().value_or("").substr(20), "event 41");
    EXPECT_TRUE(std::regex_match(last().value_or(""),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d event 41)")));
    EXPECT_EQ(testing::list_dir(dir_.path()), std::vector<std::string>{"Vantrel-status.txt"});
}

TEST_F(StatusLogFileTest, HandWrittenFileIsRewrittenWithCrLf) {
    ASSERT_TRUE(write_file(path(), std::string_view("first\nsecond\n")));
    append("Η υπηρεσία ξεκίνησε (έκδοση 0.9.13)");
    const std::string text = content();
    EXPECT_TRUE(text.starts_with("first\r\nsecond\r\n")) << text;
    EXPECT_TRUE(text.ends_with(" Η υπηρεσία ξεκίνησε (έκδοση 0.9.13)\r\n")) << text;
}

TEST_F(StatusLogFileTest, FileThatIsNotUtf8IsReplacedByTheNewLine) {
    ASSERT_TRUE(write_file(path(), std::string_view("old\r\n\xff\xfe broken\r\n")));
    EXPECT_EQ(last(), std::nullopt);
    append("new");
    const std::string text = content();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_TRUE(text.ends_with(" new\r\n"));
}

TEST_F(StatusLogFileTest, MissingFileGivesNoLastLine) { EXPECT_EQ(last(), std::nullopt); }

TEST_F(StatusLogFileTest, FailureToWriteIsIgnored) {
    const std::string missing = join_path(join_path(dir_.path(), "no-such-folder"), "Vantrel-status.txt");
    append_status_log_to(missing, "lost");  // must neither throw nor create the folder
    EXPECT_FALSE(is_directory(join_path(dir_.path(), "no-such-folder")));
    EXPECT_EQ(last_status_line_of(missing), std::nullopt);
}

}  // namespace
}  // namespace vantrel
