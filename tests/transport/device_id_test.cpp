/*
 * Checks the conversions between a numeric device ID and its text: grouped in threes, plain
 * decimal, and nine digits with leading zeros. One test fixes the exact output, a table fixes what
 * the parser takes and refuses, and the last feeds two of the output forms back through the
 * parser.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "transport/device_id.h"

namespace vantrel {
namespace {

TEST(DeviceIdTest, TextForms) {
    EXPECT_EQ(format_device_id(5), "000 000 005");
    EXPECT_EQ(format_device_id(999999999), "999 999 999");
    EXPECT_EQ(format_device_id(123456789), "123 456 789");
    EXPECT_EQ(format_device_id(0), "000 000 000");
    EXPECT_EQ(device_id_decimal(5), "5");
    EXPECT_EQ(device_id_decimal(0), "0");
    EXPECT_EQ(device_id_decimal(123456789), "123456789");
    EXPECT_EQ(device_id_web(5), "000000005");
    EXPECT_EQ(device_id_web(999999999), "999999999");
}

TEST(DeviceIdTest, ParseAcceptsTypedForms) {
    // Nine ASCII digits must remain once white space and hyphens are dropped, so eight or ten
    // digits give nullopt. U+200B is refused although U+00A0, U+3000 and U+2028 are skipped.
    const std::pair<std::string_view, std::optional<DeviceId>> cases[] = {
        {"123456789", 123456789},
        {"123-456 789", 123456789},
        {"  123-456 789\t\n", 123456789},
        {"123 456 789", 123456789},
        {"000 000 005", 5},
        {"--1-2-3-4-5-6-7-8-9--", 123456789},
        {"123\u00A0456\u3000789", 123456789},
        {"\u2003123456789\u2028", 123456789},
        {"12345678", std::nullopt},
        {"1234567890", std::nullopt},
        {"12345678a", std::nullopt},
        {"123.456.789", std::nullopt},
        {"192.168.1.20", std::nullopt},
        {"１２３４５６７８９", std::nullopt},
        {"123_456_789", std::nullopt},
        {"+123456789", std::nullopt},
        {"123\u200B456789", std::nullopt},
        {"123456789\xFF", std::nullopt},
        {"", std::nullopt},
        {" - ", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_device_id(text), expected) << text;
}

TEST(DeviceIdTest, DisplayFormParsesBack) {
    // device_id_decimal has no place here: its text for 5 is one digit long, and the parser wants
    // nine.
    for (DeviceId id : {DeviceId{0}, DeviceId{5}, DeviceId{100200300}, DeviceId{999999999}}) {
        EXPECT_EQ(parse_device_id(format_device_id(id)), id);
        EXPECT_EQ(parse_device_id(device_id_web(id)), id);
    }
}

}  // namespace
}  // namespace vantrel
