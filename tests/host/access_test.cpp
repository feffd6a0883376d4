/*
 * Pins down how the permanent password is written as text, which passwords are accepted, and how
 * the protected file behaves on disk. The text and rule tests are plain calls on strings. The
 * store tests point KIVRA_HOME at a scratch folder and then write, damage or block access.bin
 * there, so the variable must be set before anything is stored or loaded. Loading gives the same
 * answer for a missing, damaged or unprotected file, namely no password, while storing reports
 * what went wrong.
 */
#include <gtest/gtest.h>

#include "host/access.h"
#include "support/scratch.h"
#include "ground/files.h"

namespace vantrel {
namespace {

// The form is a version line, a flag line and then the password. A flag other than exactly "1"
// reads as false and does not reject the text, as "11" and "yes" show. "v1\n1" has no second line
// end, hence no password part, and is refused.
TEST(AccessTextTest, ParsesTheStoredForm) {
    struct Case {
        std::string text;
        std::optional<PermanentPassword> want;
    } cases[] = {
        {"v1\n1\nsecret-pass", PermanentPassword{"secret-pass", true}},
        {"v1\n0\nsecret-pass", PermanentPassword{"secret-pass", false}},
        {"v1\n\nsecret-pass", PermanentPassword{"secret-pass", false}},
        {"v1\n11\nsecret-pass", PermanentPassword{"secret-pass", false}},
        {"v1\nyes\nsecret-pass", PermanentPassword{"secret-pass", false}},
        {"v1\n1\nline\none\n", PermanentPassword{"line\none\n", true}},  // the rest, line ends and all
        {"v1\n1\n 12345678 ", PermanentPassword{" 12345678 ", true}},    // no rule but the length on loading
        {"v1\n1\nκωδικόςς", PermanentPassword{"κωδικόςς", true}},        // 8 characters, 16 bytes
        {"v1\n1\n1234567", std::nullopt},                                // 7 characters
        {"v1\n1", std::nullopt},
        {"v1", std::nullopt},
        {"v2\n1\nsecret-pass", std::nullopt},
        {"V1\n1\nsecret-pass", std::nullopt},
        {"v1\n1\nsecret\xFF-pass", std::nullopt},  // not UTF-8
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_access_text(c.text), c.want) << c.text;
}

// Only the first two line ends separate fields, so a password with a line end of its own survives
// the trip.
TEST(AccessTextTest, FormatRoundTrips) {
    PermanentPassword p{"multi\nline password", true};
    EXPECT_EQ(format_access_text(p), "v1\n1\nmulti\nline password");
    EXPECT_EQ(parse_access_text(format_access_text(p)), p);
    EXPECT_EQ(format_access_text({"abcdefgh", false}), "v1\n0\nabcdefgh");
}

TEST(AccessRulesTest, FirstBrokenRuleWins) {
    const std::string too_short = "Ο κωδικός θέλει τουλάχιστον 8 χαρακτήρες.";
    const std::string too_long = "Ο κωδικός είναι πολύ μεγάλος (έως 64 χαρακτήρες).";
    const std::string blank_edge = "Ο κωδικός δεν μπορεί να αρχίζει ή να τελειώνει με κενό.";
    const std::string same = "Διαλέξτε κωδικό που δεν είναι ο ίδιος χαρακτήρας ξανά και ξανά.";
    const std::string differ = "Οι δύο κωδικοί δεν είναι ίδιοι.";
    std::string greek64;
    // 32 rounds of two letters make 64 characters in 128 bytes. This passes and one more letter
    // fails, so the upper limit counts characters, not bytes.
    for (int i = 0; i < 32; ++i) greek64 += "αβ";
    struct Case {
        std::string pw, rep;
        std::optional<std::string> want;
    } cases[] = {
        {"abcdefgh", "abcdefgh", std::nullopt},
        {"abcdefg", "abcdefg", too_short},
        {"αβγδεζηθ", "αβγδεζηθ", std::nullopt},  // 8 Greek letters
        {std::string(64, 'x') + "", std::string(64, 'x'), same},
        {greek64, greek64, std::nullopt},
        {greek64 + "α", greek64 + "α", too_long},
        {"abcdefgh ", "abcdefgh ", blank_edge},
        {"\tabcdefgh", "\tabcdefgh", blank_edge},
        {"\u00A0abcdefgh", "\u00A0abcdefgh", blank_edge},
        {"aaaaaaaa", "bbbbbbbb", same},  // the sameness rule comes before the repetition
        {"abcdefgh", "abcdefgH", differ},
        {"", "", too_short},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_permanent_password(c.pw, c.rep), c.want) << c.pw;
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(AccessStoreTest, StoresLoadsAndRemoves) {
    testing::ScratchDir dir("access-Φάκελος");
    testing::ScopedEnv env;
    const std::string home = dir.path() + "/sub/Vantrel";  // missing parents are created
    // Store and load find their folder through this variable.
    env.set("KIVRA_HOME", home);
    EXPECT_FALSE(load_permanent_password());
    PermanentPassword p{"πολύ\nμυστικό-1", true};
    ASSERT_TRUE(store_permanent_password(p));
    EXPECT_EQ(load_permanent_password(), p);
    // Flipping the flag makes the second file differ from the first, so the load below tells a
    // replaced file from a kept one.
    p.no_prompt = false;
    ASSERT_TRUE(store_permanent_password(p));  // replaces the earlier file
    EXPECT_EQ(load_permanent_password(), p);
    remove_permanent_password();
    EXPECT_FALSE(load_permanent_password());
    remove_permanent_password();  // a missing file is no error
}

TEST(AccessStoreTest, DamagedFileMeansNoPassword) {
    testing::ScratchDir dir("access-damaged");
    testing::ScopedEnv env;
    env.set("KIVRA_HOME", dir.path());
    ASSERT_TRUE(store_permanent_password({"abcdefgh", true}));
    const std::string file = join_path(dir.path(), "access.bin");
    auto bytes = read_file(file);
    ASSERT_TRUE(bytes);
    bytes->resize(bytes->size() / 2);  // a cut file cannot be unprotected
    ASSERT_TRUE(write_file(file, *bytes));
    EXPECT_FALSE(load_permanent_password());
    // parse_access_text would accept this very text, so the refusal must come from the missing
    // protection and not from the form.
    ASSERT_TRUE(write_file(file, std::string_view("v1\n1\nabcdefgh")));  // plain text, not protected
    EXPECT_FALSE(load_permanent_password());
}

TEST(AccessStoreTest, FolderOrFileFailuresAreReportedAsThemselves) {
    testing::ScratchDir dir("access-fails");
    testing::ScopedEnv env;
    // A plain file used as a parent folder makes creating the home folder fail, while the second
    // case gets as far as writing the file.
    ASSERT_TRUE(write_file(join_path(dir.path(), "plain-file"), std::string_view("x")));
    // A folder where access.bin should go: the file cannot be put there.
    ASSERT_TRUE(create_directories(join_path(join_path(dir.path(), "home"), "access.bin")));
    struct Case {
        std::string home;
        std::string names;  // what the error text must mention
    } cases[] = {
        {join_path(join_path(dir.path(), "plain-file"), "Vantrel"), "plain-file"},
        {join_path(dir.path(), "home"), "access.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home);
        env.set("KIVRA_HOME", c.home);
        auto st = store_permanent_password({"abcdefgh", true});
        ASSERT_FALSE(st);
        // This is the text for a failed encryption. A folder or file problem must not be passed
        // off as that, and the next check wants the blocking path named.
        EXPECT_NE(st.error().text, "δεν κρυπτογραφήθηκε ο κωδικός");
        EXPECT_NE(st.error().text.find(c.names), std::string::npos) << st.error().text;
        EXPECT_FALSE(load_permanent_password());
    }
}

}  // namespace
}  // namespace vantrel
