#include <gtest/gtest.h>

#include "ground/unicode.h"

namespace vantrel {
namespace {

TEST(UnicodeLowerTest, MapsLikeFullUnicodeLowerCasing) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ABC xyz 123", "abc xyz 123"},
        {"ΓΙΏΡΓΟΣ", "γιώργος"},  // capital sigma at the end of a word takes the final form
        {"ΣΑΣ ΟΔΟΣ.", "σας οδος."},
        {"Σ", "σ"},            // alone it is no word end
        {"ΑΣ\xCC\x81Β", "ασ\xCC\x81β"},  // a combining mark does not end the word
        {"ÄÖÜ ẞ", "äöü ß"},
        {"İstanbul", "i\xCC\x87stanbul"},  // U+0130 becomes two code points
        {"ДМИТРИЙ", "дмитрий"},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret capital long I, outside the BMP
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower_unicode(c.in), c.out) << c.in;
}

TEST(UnicodeLowerTest, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(to_lower_unicode("A\xFF" "B\xC3"), "a\uFFFD" "b\uFFFD");
}

}  // namespace
}  // namespace vantrel
