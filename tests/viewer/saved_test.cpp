/*
 * Covers saved passwords at two levels: the plain text form, and the protected file that holds it.
 * The text tests call the parser and the writer directly, with no file involved. The file tests go
 * through storing and loading in a scratch data folder, and also plant broken files there. The
 * parser reports unusable text as nullopt, while loading turns the same failure into an empty set,
 * so callers of the load see no error.
 */
#include "viewer/saved.h"

#include <gtest/gtest.h>

#include "ground/files.h"
#include "support/scratch.h"
#include "transport/protect.h"

namespace vantrel {
namespace {

// There are two grades of failure. A wrong header or invalid UTF-8 rejects the whole text with
// nullopt, while a bad line is skipped and the rest is kept. The first tab ends the ID, so
// "5\ta\tb" gives the password "a\tb".
TEST(SavedTextTest, ParsesTheV1Form) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<SavedEntries> want;
    };
    const Case cases[] = {
        {"plain", "v1\n5\tabc\n7\tΚωδ\n", SavedEntries{{5, "abc"}, {7, "Κωδ"}}},
        {"crlf", "v1\r\n5\tabc\r\n", SavedEntries{{5, "abc"}}},
        {"no final newline", "v1\n5\tabc", SavedEntries{{5, "abc"}}},
        {"leading zeros", "v1\n000123456789\tx\n", SavedEntries{{123456789, "x"}}},
        {"plus sign", "v1\n+5\ty\n", SavedEntries{{5, "y"}}},
        {"tab in password", "v1\n5\ta\tb\n", SavedEntries{{5, "a\tb"}}},
        {"empty password skipped", "v1\n5\t\n6\tz\n", SavedEntries{{6, "z"}}},
        {"later duplicate wins", "v1\n5\tfirst\n6\tz\n5\tsecond\n", SavedEntries{{5, "second"}, {6, "z"}}},
        {"largest u64", "v1\n18446744073709551615\tm\n", SavedEntries{{18446744073709551615ull, "m"}}},
        {"2^64 skipped", "v1\n18446744073709551616\tm\n6\tz\n", SavedEntries{{6, "z"}}},
        {"bad keys skipped", "v1\n-5\ta\n5x\tb\n\tc\n+\td\n 5\te\n++5\tf\nno tab\n\n8\tok\n", SavedEntries{{8, "ok"}}},
        {"only the header", "v1\n", SavedEntries{}},
        {"other version", "v2\n5\tabc\n", std::nullopt},
        {"header with blank", "v1 \n5\tabc\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"invalid utf-8", "v1\n5\t\xC3\x28\n", std::nullopt},
    };
    for (const auto& k : cases) EXPECT_EQ(parse_saved_text(k.text), k.want) << k.name;
}

// The order is numeric: 5 comes before 123456789, which a comparison as text would turn round.
TEST(SavedTextTest, WritesInIdOrderAndReadsBack) {
    const SavedEntries entries{{900000001, "b\tc"}, {5, "Κωδικός 1"}, {123456789, "x"}};
    const std::string text = saved_text(entries);
    EXPECT_EQ(text, "v1\n5\tΚωδικός 1\n123456789\tx\n900000001\tb\tc\n");
    EXPECT_EQ(parse_saved_text(text), entries);
}

// These would not survive a round trip. "ab\ncd" would read back as "ab" plus a line without a
// tab, which is skipped; "abc\r" would lose its end as part of a CRLF; an empty password is
// skipped on reading.
TEST(SavedTextTest, PasswordsWithLineBreaksCannotBeKept) {
    EXPECT_TRUE(savable_password("a\tb c"));
    EXPECT_FALSE(savable_password(""));
    EXPECT_FALSE(savable_password("ab\ncd"));
    EXPECT_FALSE(savable_password("abc\r"));
}

class SavedFileTest : public ::testing::Test {
protected:
    // The subfolder is not created here, so storing has to make it. Its Greek name also takes
    // non-ASCII paths through the file functions.
    void SetUp() override { env.set("KIVRA_HOME", join_path(home.path(), "δεδομένα")); }
    std::string file() const { return join_path(join_path(home.path(), "δεδομένα"), SAVED_FILE_NAME); }
    // Puts any text into a correctly protected file without going through saved_text, so a load
    // gets past the unprotecting and fails, if at all, in the parser. It returns void because the
    // ASSERT macros need that.
    void write_protected(const std::string& text) {
        auto blob = dpapi_protect(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), true);
        ASSERT_TRUE(blob);
        ASSERT_TRUE(create_directories(parent_path(file())));
        ASSERT_TRUE(write_file(file(), *blob));
    }
    testing::ScratchDir home{"saved"};
    testing::ScopedEnv env;
};

TEST_F(SavedFileTest, StoreThenLoadKeepsTheEntriesProtected) {
    EXPECT_TRUE(load_saved_entries().empty());  // no file
    const SavedEntries entries{{123456789, "μυστικό-1"}, {5, "x"}};
    store_saved_entries(entries);  // also makes the data folder
    EXPECT_EQ(load_saved_entries(), entries);
    auto raw = read_file_text(file());
    ASSERT_TRUE(raw);
    // Neither the password nor the header may be readable in the raw bytes.
    EXPECT_EQ(raw->find("μυστικό-1"), std::string::npos);
    EXPECT_EQ(raw->find("v1\n"), std::string::npos);
    // No temporary file is left beside it.
    EXPECT_EQ(testing::list_dir(parent_path(file())), std::vector<std::string>{SAVED_FILE_NAME});
}

TEST_F(SavedFileTest, RemovingTheLastEntryDeletesTheFile) {
    store_saved_entries({{7, "a"}});
    // Shows that the file was there, so its absence below comes from storing the empty set and not
    // from a store that wrote nothing.
    ASSERT_TRUE(read_file(file()));
    store_saved_entries({});
    EXPECT_FALSE(read_file(file()));
    store_saved_entries({});  // no file to delete is fine
    EXPECT_FALSE(read_file(file()));
}

TEST_F(SavedFileTest, DamagedOrForeignFilesLoadAsEmptyAndAreReplacedWhole) {
    // An unknown version, a missing header and invalid UTF-8, each inside a valid blob.
    const std::vector<std::string> bad_plaintexts = {"v2\n5\tabc\n", "5\tabc\n", "v1\n5\t\xFF\n"};
    for (const auto& text : bad_plaintexts) {
        write_protected(text);
        EXPECT_TRUE(load_saved_entries().empty()) << text;
    }
    // Bytes that do not unprotect: a blob cut short, one with a flipped
    // byte, and plain text.
    const std::string good = "v1\n5\tabc\n";
    auto blob = dpapi_protect(std::span(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()), true);
    ASSERT_TRUE(blob);
    std::vector<std::vector<std::uint8_t>> damaged;
    damaged.emplace_back(blob->begin(), blob->begin() + static_cast<long>(blob->size() / 2));
    damaged.push_back(*blob);
    // Flips one bit in the copy, third byte from the end; the length stays the same and blob
    // itself is untouched.
    damaged.back()[damaged.back().size() - 3] ^= 0x40;
    damaged.emplace_back(good.begin(), good.end());
    for (const auto& bytes : damaged) {
        // Relies on the first loop, where write_protected created the data folder.
        ASSERT_TRUE(write_file(file(), bytes));
        EXPECT_TRUE(load_saved_entries().empty());
    }
    // The last damaged file is still in place here, and storing must overwrite it without needing
    // to read it.
    store_saved_entries({{9, "new"}});
    EXPECT_EQ(load_saved_entries(), (SavedEntries{{9, "new"}}));
}

}  // namespace
}  // namespace vantrel
