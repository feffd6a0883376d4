/*
 * Feeds byte sequences written as hex to decode_utf8_lenient and compares the result in hex too,
 * so that broken input and U+FFFD stay readable in the table and in failure messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ground/text.h"

namespace vantrel {
namespace {

std::vector<std::uint8_t> from_hex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    // Takes whole pairs, so a lone last digit is dropped. Writing the bound as i + 1 < size() also
    // keeps an empty string from wrapping below zero.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: a negative char would index before the digits. 0xEF gives
    // digits[14] and digits[15], "ef".
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Expected outputs are those of Python's bytes.decode("utf-8", "replace").
struct Case {
    const char* input;
    const char* expected;
};

// In "e08080" the lead e0 needs a second byte of a0 or more, so e0 is replaced alone and each 80
// then counts as a stray: three U+FFFD.
const Case CASES[] = {
    {"", ""},
    {"616263", "616263"},
    {"ceabceb1cebbceb7cebcceadcf81ceb1", "ceabceb1cebbceb7cebcceadcf81ceb1"},  // Καλημέρα
    {"f09f9880", "f09f9880"},
    {"dfbf", "dfbf"},
    {"efbfbd", "efbfbd"},
    {"e282", "efbfbd"},                    // cut inside a character: one U+FFFD
    {"f09f98", "efbfbd"},
    {"c3", "efbfbd"},
    {"e28241", "efbfbd41"},                // the breaking byte starts over
    {"f09f41", "efbfbd41"},
    {"61c362", "61efbfbd62"},
    {"e180e18080", "efbfbde18080"},
    {"f18080c3a9", "efbfbdc3a9"},
    {"c0af", "efbfbdefbfbd"},              // overlong forms, byte by byte
    {"e08080", "efbfbdefbfbdefbfbd"},
    {"eda080", "efbfbdefbfbdefbfbd"},      // surrogate
    {"eda0bdedb880", "efbfbdefbfbdefbfbdefbfbdefbfbdefbfbd"},
    {"f4908080", "efbfbdefbfbdefbfbdefbfbd"},  // above U+10FFFF
    {"f8888080", "efbfbdefbfbdefbfbdefbfbd"},
    {"f5", "efbfbd"},
    {"fffe", "efbfbdefbfbd"},
    {"8080", "efbfbdefbfbd"},
    {"e0a0", "efbfbd"},
    {"f48f", "efbfbd"},
};

TEST(Utf8LenientTest, MatchesReplaceDecoding) {
    for (const Case& c : CASES) {
        const std::vector<std::uint8_t> in = from_hex(c.input);
        EXPECT_EQ(to_hex(decode_utf8_lenient(in)), c.expected) << "input " << c.input;
    }
}

}  // namespace
}  // namespace vantrel
