/*
 * Checks the conversions between UTF-8, UTF-16 and code points, and the counting, cutting,
 * trimming and hex helpers. Malformed UTF-8 is replaced by U+FFFD, while malformed UTF-16 is an
 * error in utf16_to_utf8 and replaced in utf16_to_utf8_lossy. Most tests walk a table of inputs
 * and expected results, and several print bytes through hex() so that a failure on malformed text
 * stays readable.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ground/text.h"

namespace vantrel {
namespace {

std::string hex(std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Through a signed char, a byte such as 0xE2 would be negative and index before the digits.
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

const std::pair<std::string_view, std::string_view> kPythonReplace[] = {
#include "utf8_lenient_cases.inc"
};

TEST(TextTest, LenientDecodingMatchesPythonReplace) {
    for (const auto& [in, expected] : kPythonReplace) {
        const std::string got = decode_utf8_lenient(in);
        EXPECT_EQ(hex(got), hex(expected)) << "input " << hex(in);
        EXPECT_TRUE(is_valid_utf8(got));
        // Input is valid exactly when decoding leaves it unchanged; a genuine U+FFFD in the input
        // passes through and counts as valid.
        EXPECT_EQ(is_valid_utf8(in), got == in) << "input " << hex(in);
    }
}

TEST(TextTest, MaximalSubpartsAreReplacedOneByOne) {
    // Hand-checked cases that show the rule: a valid prefix of a sequence is
    // one U+FFFD, a byte that can never start or continue one is its own.
    const std::string R = "\xEF\xBF\xBD";
    // In the last case F1 80 80 is a good start of a four-byte sequence and becomes one U+FFFD; C2
    // breaks it off and begins a character of its own, which is kept.
    const std::pair<std::string_view, std::string> cases[] = {
        {"\xF0\x9F\x98", R},                  // truncated four-byte sequence
        {"\xE2\x82" "A", R + "A"},            // the breaking byte starts afresh
        {"\xED\xA0\x80", R + R + R},          // a surrogate: ED allows only 80-9F next
        {"\xE0\x80\x80", R + R + R},          // overlong three-byte form
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xC0\xAF", R + R},                  // overlong two-byte slash
        {"\x80\xBF", R + R},                  // lone continuation bytes
        {"\xF1\x80\x80\xC2\xA9", R + "\xC2\xA9"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(hex(decode_utf8_lenient(in)), hex(expected)) << hex(in);
}

TEST(TextTest, EveryScalarValueRoundTripsThroughUtf16) {
    std::string all;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values; append_utf8 would turn them into U+FFFD and spoil the
        // counts below.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        append_utf8(all, c);
    }
    EXPECT_TRUE(is_valid_utf8(all));
    EXPECT_EQ(decode_utf8_lenient(all), all);
    EXPECT_EQ(count_chars(all), 0x110000u - 0x800u);
    const std::u16string u = utf8_to_utf16(all);
    // The 63,488 values below U+10000 take one unit each and the 1,048,576 above take two,
    // 2,160,640 in all.
    EXPECT_EQ(u.size(), 0x10000u - 0x800u + 2u * 0x100000u);
    const Result<std::string> back = utf16_to_utf8(u);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == all);
}

TEST(TextTest, Utf16KnownForms) {
    // U+1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
    EXPECT_EQ(utf8_to_utf16("aΩ€\U0001F600"), (std::u16string{u'a', 0x03A9, 0x20AC, 0xD83D, 0xDE00}));
    // The literal is split because "\xFFb" would read b as another hex digit.
    EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
    EXPECT_EQ(*utf16_to_utf8(std::u16string{0xD83D, 0xDE00}), "\U0001F600");
}

TEST(TextTest, UnpairedSurrogatesAreErrorsOrReplaced) {
    const std::u16string bad[] = {
        {0xD800}, {0xDC00}, {u'a', 0xD83D}, {0xDE00, 0xD83D}, {0xD83D, u'x', 0xDE00}, {0xD800, 0xD800, 0xDC00},
    };
    for (const auto& s : bad) {
        const Result<std::string> r = utf16_to_utf8(s);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
        EXPECT_TRUE(is_valid_utf8(utf16_to_utf8_lossy(s)));
    }
    EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD" "b");
    // The first D800 has no low surrogate after it and is replaced alone; the second must still
    // pair with DC00 to make U+10000.
    EXPECT_EQ(utf16_to_utf8_lossy(std::u16string{0xD800, 0xD800, 0xDC00}), "\xEF\xBF\xBD\U00010000");
}

// A surrogate and the first number past U+10FFFF are each replaced, not dropped.
TEST(TextTest, AppendUtf8NeverWritesInvalidText) {
    std::string s;
    append_utf8(s, 0xD800);
    append_utf8(s, 0x110000);
    EXPECT_EQ(s, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextTest, CountsCharactersNotBytes) {
    EXPECT_EQ(count_chars(""), 0u);
    EXPECT_EQ(count_chars("abcdef"), 6u);
    EXPECT_EQ(count_chars("αβγδε"), 5u);
    EXPECT_EQ(count_chars("\U0001F600x"), 2u);
    // The cut-off sequence counts as one character, just as decoding makes one U+FFFD of it.
    EXPECT_EQ(count_chars("\xE2\x82" "A"), 2u);
}

// The limit is in bytes and the result may be shorter: with 5, "aβ" ends at 3 and the euro sign
// would end at 6, so it is left out whole.
TEST(TextTest, CutNeverSplitsACharacter) {
    const std::string s = "aβ€\U0001F600";  // 1 + 2 + 3 + 4 bytes
    const std::pair<std::size_t, std::string_view> cases[] = {
        {0, ""}, {1, "a"}, {2, "a"}, {3, "aβ"}, {5, "aβ"}, {6, "aβ€"}, {9, "aβ€"}, {10, s}, {100, s},
    };
    for (const auto& [max, expected] : cases) EXPECT_EQ(cut_utf8_bytes(s, max), expected) << max;
}

TEST(TextTest, LowerHexWritesTwoDigitsAByte) {
    EXPECT_EQ(lower_hex({}), "");
    const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xF0, 0xFF};
    EXPECT_EQ(lower_hex(bytes), "000fa5f0ff");
}

TEST(TextTest, WhiteSpaceIsTheUnicodeProperty) {
    const char32_t yes[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                            0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Holds the direct neighbours of the accepted ranges, such as 0x08 and 0x0E around 0x09 to
    // 0x0D, and invisible characters without the property, such as 0x200B and 0xFEFF.
    const char32_t no[] = {0x00, 0x08, 0x0E, 0x1C, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B,
                           0x200C, 0x2060, 0xFEFF, 0x3001, 0xFFFD};
    // The cast is needed because C++20 deletes the output of char32_t to a narrow stream.
    for (char32_t c : yes) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    for (char32_t c : no) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(TextTest, TrimDropsUnicodeWhiteSpaceAtBothEnds) {
    // Blanks between words stay, and an invalid byte such as FF is kept as it is, since trimming
    // repairs nothing.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  Νίκος  ", "Νίκος"},
        {"\u3000\u00A0a b\u2029\u0085", "a b"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not White_Space
        {"a\u00A0", "a"},
        {"\xFF ", "\xFF"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(trim_white_space(in), expected) << hex(in);
}

}  // namespace
}  // namespace vantrel
