#include "web/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>

namespace vantrel {
namespace {

// json_parse_value reads one value and leaves the cursor right behind it, so the end has to be
// checked here. For "truex" it returns true at position 4 of 5, and the leftover x makes the whole
// text fail.
std::optional<JsonValue> parse_all(std::string_view text) {
    JsonCursor c{text, 0};
    auto v = json_parse_value(c, 0);
    if (!v) return v;
    json_skip_blanks(c);
    if (c.pos != text.size()) return std::nullopt;
    return v;
}

// For example, nest(2, "1") gives [[1]].
std::string nest(int n, std::string_view inner) {
    return std::string(n, '[') + std::string(inner) + std::string(n, ']');
}

struct AcceptCase {
    // Used as the end of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    std::string name;
    std::string text;
    bool ok;
};

class JsonAcceptTest : public ::testing::TestWithParam<AcceptCase> {};

// The accepted grammar is wider than standard JSON: a leading plus, leading zeros, "1.", ".5" and
// raw control characters in strings all pass. Still required are a digit in the number itself and
// one after an exponent sign or letter, commas only between values, and quoted keys.
TEST_P(JsonAcceptTest, ParsesOrFails) {
    const auto& p = GetParam();
    EXPECT_EQ(parse_all(p.text).has_value(), p.ok) << p.text.substr(0, 80);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, JsonAcceptTest,
    ::testing::Values(
        AcceptCase{"depth32", nest(32, "1"), true}, AcceptCase{"depth33", nest(33, "1"), false},
        AcceptCase{"empty33", nest(33, ""), true}, AcceptCase{"empty34", nest(34, ""), false},
        AcceptCase{"objects32", [] {
                       std::string s;
                       for (int i = 0; i < 32; ++i) s += "{\"a\":";
                       return s + "1" + std::string(32, '}');
                   }(), true},
        AcceptCase{"objects33", [] {
                       std::string s;
                       for (int i = 0; i < 33; ++i) s += "{\"a\":";
                       return s + "1" + std::string(33, '}');
                   }(), false},
        AcceptCase{"blank_true", " true", true}, AcceptCase{"tru", "tru", false}, AcceptCase{"nul", "nul", false},
        AcceptCase{"fals", "fals", false}, AcceptCase{"minus_zero", "-0", true}, AcceptCase{"plus_five", "+5", true},
        AcceptCase{"leading_zeros", "007", true}, AcceptCase{"one_point", "1.", true},
        AcceptCase{"point_five", ".5", true}, AcceptCase{"upper_exp", "1E3", true},
        AcceptCase{"lone_minus", "-", false}, AcceptCase{"lone_point", ".", false}, AcceptCase{"e5", "e5", false},
        AcceptCase{"one_e", "1e", false}, AcceptCase{"two_signs", "+-1", false}, AcceptCase{"two_points", "1.2.3", false},
        AcceptCase{"exp_sign_only", "1e+", false}, AcceptCase{"sign_point", "-.", false},
        AcceptCase{"trailing_comma_array", "[1,]", false}, AcceptCase{"blank_between", "[1 2]", false},
        AcceptCase{"trailing_comma_object", "{\"a\":1,}", false}, AcceptCase{"no_colon", "{\"a\" 1}", false},
        AcceptCase{"bare_key", "{a:1}", false}, AcceptCase{"empty_object", "{ }", true},
        AcceptCase{"empty_array", "[ \t\r\n]", true}, AcceptCase{"bad_escape", "\"\\x\"", false},
        AcceptCase{"raw_tab", "\"a\tb\"", true}, AcceptCase{"unterminated", "\"abc", false},
        AcceptCase{"backslash_at_end", "\"abc\\", false}, AcceptCase{"short_pair", "\"\\uD83D\\u12\"", false},
        AcceptCase{"bad_hex_after_high", "\"\\uD83D\\uDE0G\"", false},
        AcceptCase{"short_hex", "\"\\u12\"", false}, AcceptCase{"bad_hex", "\"\\u12G4\"", false},
        AcceptCase{"invalid_utf8_in_string", "\"\xC3\"", false}, AcceptCase{"overlong_in_string", "\"\xC0\xAF\"", false},
        AcceptCase{"nothing", "", false}, AcceptCase{"only_blanks", "  ", false},
        AcceptCase{"literal_then_letters", "truex", false}, AcceptCase{"nested_mix", "{\"a\":[1,{\"b\":null}],\"c\":false}", true}),
    [](const auto& info) { return info.param.name; });

// The parser does not look beyond a literal. Refusing what follows is left to the caller, as
// parse_all does.
TEST(JsonTest, LiteralNeedsNothingAfterIt) {
    JsonCursor c{"truex", 0};
    auto v = json_parse_value(c, 0);
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->flag());
    EXPECT_EQ(c.pos, 4u);
}

TEST(JsonTest, HundredThousandBracketsFailAtOnce) {
    const std::string deep(100'000, '[');
    JsonCursor c{deep, 0};
    EXPECT_FALSE(json_parse_value(c, 0));
    // A value at depth 33 is refused, so the cursor cannot get far past that many brackets; 40
    // leaves some room without tying the test to the exact position.
    EXPECT_LE(c.pos, 40u);  // it stopped at the depth limit, not at the end
}

struct NumberCase {
    std::string text;
    double value;
};

class JsonNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumberTest, Value) {
    auto v = parse_all(GetParam().text);
    ASSERT_TRUE(v) << GetParam().text;
    ASSERT_EQ(v->kind(), JsonValue::Kind::Number);
    // number_value returns an optional; the check of the kind above makes sure it holds a number.
    const double got = *v->number_value();
    const double want = GetParam().value;
    EXPECT_EQ(got, want) << GetParam().text;
    // Needed because -0.0 == 0.0, so the comparison above cannot tell them apart.
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << GetParam().text;
}

// The results must be exact, not merely close. Too large a number becomes infinity and too small a
// one zero, both keeping their sign; neither is an error. The exponent alone does not decide:
// 123456789e303 is about 1.2e311, above the largest double of about 1.8e308. The last two rows
// have exponents too long for a 32-bit or even 64-bit integer, which must not wrap round.
INSTANTIATE_TEST_SUITE_P(
    Numbers, JsonNumberTest,
    ::testing::Values(NumberCase{"-0", -0.0}, NumberCase{"+5", 5}, NumberCase{"007", 7}, NumberCase{"1.", 1},
                      NumberCase{".5", 0.5}, NumberCase{"-.5", -0.5}, NumberCase{"1E3", 1000}, NumberCase{"1e-2", 0.01},
                      NumberCase{"1e400", std::numeric_limits<double>::infinity()},
                      NumberCase{"-1e400", -std::numeric_limits<double>::infinity()},
                      NumberCase{"123456789e303", std::numeric_limits<double>::infinity()},
                      NumberCase{"1e-400", 0.0}, NumberCase{"-1e-400", -0.0}, NumberCase{"0.000001e-330", 0.0},
                      NumberCase{"1e-310", 1e-310}, NumberCase{"4.9406564584124654e-324", 4.9406564584124654e-324},
                      NumberCase{"0.1", 0.1}, NumberCase{"2.2250738585072011e-308", 2.2250738585072011e-308},
                      // Halfway between two doubles: correct rounding goes to even.
                      NumberCase{"9007199254740993", 9007199254740992.0},
                      NumberCase{"1.7976931348623157e308", 1.7976931348623157e308},
                      NumberCase{"0e99999999999999", 0.0}, NumberCase{"1e99999999999999999999", std::numeric_limits<double>::infinity()}));

// The earlier "a":2 disappears altogether, so two members remain of three.
TEST(JsonTest, LaterDuplicateWinsAndKeysAreSorted) {
    auto v = parse_all(R"({"b":1,"a":2,"a":3})");
    ASSERT_TRUE(v);
    const auto m = v->members();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].first, "a");
    EXPECT_EQ(*m[0].second.number_value(), 3);
    EXPECT_EQ(m[1].first, "b");
    EXPECT_EQ(v->member("a").unsigned_number(), 3u);
}

TEST(JsonTest, KeysSortByBytesPrefixFirst) {
    auto v = parse_all(R"({"ab":1,"\u00e9":2,"a":3,"B":4,"a":5,"ab":6})");
    ASSERT_TRUE(v);
    std::vector<std::string> keys;
    for (const auto& [k, val] : v->members()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "\xC3\xA9"}));
    EXPECT_EQ(v->member("ab").unsigned_number(), 6u);
    EXPECT_EQ(v->member("a").unsigned_number(), 5u);
}

// Large objects take another sorting path than small ones: check one of a
// few thousand members, in random order with repeats, keys that share long
// prefixes or hold a NUL byte, against a map filled in input order.
TEST(JsonTest, LargeShuffledObjectSortsAndKeepsLastRepeat) {
    std::mt19937 rng(5);
    const std::string stems[] = {"", "a", "k0000000", "k00000000", "k000000000", "k0000001", "longer_shared_prefix_"};
    std::map<std::string, std::string> want;
    std::string doc = "{";
    for (int i = 0; i < 6000; ++i) {
        std::string key = stems[rng() % std::size(stems)] + std::to_string(rng() % 700);
        std::string escaped = key;
        if (rng() % 10 == 0) {
            key += std::string(1, '\0') + "z";
            escaped += "\\u0000z";
        }
        const std::string value = std::to_string(i);
        want[key] = value;
        if (i) doc += ',';
        // Every third value is a small object, so containers after a sorted
        // one are read as well.
        doc += "\"" + escaped + "\":" + (i % 3 ? value : "{\"v\":" + value + ",\"a\":[" + value + "]}");
    }
    doc += "}";
    auto v = parse_all(doc);
    ASSERT_TRUE(v);
    const auto members = v->members();
    ASSERT_EQ(members.size(), want.size());
    std::size_t i = 0;
    for (const auto& [key, value] : want) {
        ASSERT_EQ(members[i].first, key) << i;
        const JsonValue& got = members[i].second;
        const std::uint64_t n = got.is_object() ? got.member("v").unsigned_number() : got.unsigned_number();
        EXPECT_EQ(std::to_string(n), value) << key;
        if (got.is_object()) {
            ASSERT_EQ(got.member("a").elements().size(), 1u);
            EXPECT_EQ(got.member("a").elements()[0].unsigned_number(), n);
        }
        EXPECT_EQ(&v->member(key), &got);
        ++i;
    }
}

TEST(JsonTest, CopiesOwnTheirContents) {
    std::optional<JsonValue> original = parse_all(R"({"s":"text","a":[1,{"k":"v"}],"n":2})");
    ASSERT_TRUE(original);
    JsonValue copy = *original;
    JsonValue assigned;
    assigned = copy;
    original.reset();
    for (const JsonValue* v : {&copy, &assigned}) {
        EXPECT_EQ(v->member("s").text(), "text");
        ASSERT_EQ(v->member("a").elements().size(), 2u);
        EXPECT_EQ(v->member("a").elements()[1].member("k").text(), "v");
        EXPECT_EQ(v->member("n").unsigned_number(), 2u);
    }
    JsonValue moved = std::move(copy);
    EXPECT_EQ(moved.member("s").text(), "text");
}

struct StringCase {
    std::string name;
    std::string json;
    std::string text;
};

class JsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, Decodes) {
    auto v = parse_all(GetParam().json);
    ASSERT_TRUE(v);
    // text() also returns an empty string for values that are no strings, so the kind is checked
    // first.
    ASSERT_TRUE(v->is_string());
    EXPECT_EQ(v->text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonStringTest,
    ::testing::Values(StringCase{"pair", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
                      StringCase{"lower_hex_pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
                      StringCase{"high_alone", R"("\uD83Dx")", "\xEF\xBF\xBDx"},
                      StringCase{"low_alone", R"("\uDE00")", "\xEF\xBF\xBD"},
                      StringCase{"high_then_other_escape", R"("\uD83D\n")", "\xEF\xBF\xBD\n"},
                      // A high half pairs only with a low half; any other
                      // escape after it is read on its own.
                      StringCase{"high_then_plain", R"("\uD800\u0041")", "\xEF\xBF\xBD" "A"},
                      StringCase{"high_then_high", R"("\uD800\uDBFF")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      StringCase{"high_then_pair", R"("\uD83D\uD83D\uDE00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
                      StringCase{"high_then_nonchar", R"("\uDBFF\uFFFF")", "\xEF\xBF\xBD\xEF\xBF\xBF"},
                      StringCase{"highest_pair", R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
                      StringCase{"low_then_low", R"("\uDC00\uDFFF")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      StringCase{"low_then_high", R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      StringCase{"high_then_backslash", R"("\uD83D\\u0041")", "\xEF\xBF\xBD\\u0041"},
                      StringCase{"escapes", R"("\"\/\\\b\f\n\r\t")", "\"/\\\b\f\n\r\t"},
                      StringCase{"greek_raw", "\"Χρήστης\"", "Χρήστης"},
                      StringCase{"greek_escaped", R"("\u03a7\u03C1")", "Χρ"},
                      StringCase{"nul_escape", R"("a\u0000b")", std::string("a\0b", 3)},
                      StringCase{"raw_control", "\"\x01\x1F\"", "\x01\x1F"}),
    [](const auto& info) { return info.param.name; });

// Reading a value as the wrong kind never fails but gives a neutral result: empty text, false, 0,
// no elements or null.
TEST(JsonTest, ReadingRules) {
    auto v = parse_all(R"({"s":"x","t":true,"one":1,"neg":-3,"big":1e30,"frac":41.9,"arr":[1,2],"o":{"k":"v"}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->member("s").text(), "x");
    EXPECT_EQ(v->member("one").text(), "");
    EXPECT_TRUE(v->member("t").flag());
    EXPECT_FALSE(v->member("one").flag());
    EXPECT_FALSE(v->member("s").flag());
    // Unsigned reading clamps and cuts: below zero gives 0, too large gives the maximum, and 41.9
    // gives 41.
    EXPECT_EQ(v->member("neg").unsigned_number(), 0u);
    EXPECT_EQ(v->member("big").unsigned_number(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(v->member("frac").unsigned_number(), 41u);
    EXPECT_EQ(v->member("s").unsigned_number(), 0u);
    EXPECT_EQ(v->member("arr").elements().size(), 2u);
    EXPECT_TRUE(v->member("o").elements().empty());
    EXPECT_EQ(v->member("o").member("k").text(), "v");
    EXPECT_TRUE(v->member("missing").is_null());
    // Looking for a member in something that is no object gives null, so lookups can be chained
    // without checking each step.
    EXPECT_TRUE(v->member("s").member("k").is_null());
    EXPECT_EQ(JsonValue::number(std::nan("")).unsigned_number(), 0u);
    // 2^64 is the first double that no longer fits and must be caught before the conversion, which
    // C++ leaves undefined out of range. The next line uses 2^64 - 2048, the largest double below
    // it, which has to come through exactly.
    EXPECT_EQ(JsonValue::number(18446744073709551616.0).unsigned_number(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(JsonValue::number(18446744073709549568.0).unsigned_number(), 18446744073709549568ull);
}

struct BodyCase {
    std::string name;
    std::string body;
    bool object;
};

class JsonBodyTest : public ::testing::TestWithParam<BodyCase> {};

// A failed parse is reported as null, so the caller cannot tell it from a body that says null.
TEST_P(JsonBodyTest, WholeBody) {
    const JsonValue v = json_parse_body(GetParam().body);
    EXPECT_EQ(v.is_object(), GetParam().object);
    if (!GetParam().object) {
        EXPECT_TRUE(v.is_null());
    }
}

// Blanks may surround the value, but a second value, a letter or a stray byte after it spoils the
// whole body, even though the leading {} is complete.
INSTANTIATE_TEST_SUITE_P(Bodies, JsonBodyTest,
                         ::testing::Values(BodyCase{"empty", "", false}, BodyCase{"not_utf8", "\xFF", false},
                                           BodyCase{"trailing_letter", "{}x", false},
                                           BodyCase{"trailing_newline", "{}\n", true},
                                           BodyCase{"blanks_around", " \t{}\r\n ", true},
                                           BodyCase{"two_values", "{} {}", false},
                                           BodyCase{"invalid_utf8_outside_strings", "{}\xC3", false}),
                         [](const auto& info) { return info.param.name; });

TEST(JsonQuoteTest, Table) {
    EXPECT_EQ(json_quote("a\t\xC3\xA9/\x1F"), "\"a\\t\xC3\xA9/\\u001f\"");
    EXPECT_EQ(json_quote("\b\n\r\"\\\x7F"), "\"\\u0008\\n\\r\\\"\\\\\x7F\"");
    EXPECT_EQ(json_quote(std::string("\0", 1)), "\"\\u0000\"");
    EXPECT_EQ(json_quote(""), "\"\"");
    // Bytes that are not UTF-8 never leave as they are.
    EXPECT_EQ(json_quote("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\"");
}

// Pairs are written in the order given, unlike parsed objects, whose keys come back sorted. Values
// are written as strings, so "000123456" keeps its leading zeros.
TEST(JsonQuoteTest, ObjectFromPairs) {
    const std::vector<std::pair<std::string, std::string>> pairs{{"device_id", "000123456"}, {"hostname", "PC"}};
    EXPECT_EQ(json_object_from_pairs(pairs), R"({"device_id":"000123456","hostname":"PC"})");
    EXPECT_EQ(json_object_from_pairs({}), "{}");
    const std::vector<std::pair<std::string, std::string>> hard{{"who", "«A\"\x01»"}};
    EXPECT_EQ(json_object_from_pairs(hard), "{\"who\":\"«A\\\"\\u0001»\"}");
}

TEST(JsonQuoteTest, QuotedTextReadsBack) {
    // The samples are all valid UTF-8; other bytes are replaced when quoted and could not come
    // back equal. The explicit length 4 keeps the sample that begins with a null byte from ending
    // up empty.
    const std::string samples[] = {"", "plain", "\t\n\r\"\\/", std::string("\0\x01\x1f\x7f", 4), "Χρήστης Vantrel",
                                   "\xF0\x9F\x98\x80 \xEF\xBF\xBD"};
    for (const auto& s : samples) {
        const std::string quoted = json_quote(s);
        JsonCursor c{quoted, 0};
        // Starts on the opening quote and, as the last check shows, stops just behind the closing
        // one.
        auto back = json_parse_string(c);
        ASSERT_TRUE(back) << quoted;
        EXPECT_EQ(*back, s);
        EXPECT_EQ(c.pos, quoted.size());
    }
}

// A failed read leaves the cursor where it was, so the caller can try something else at the same
// place. That holds for a byte that does not match and for a hex group with only three digits
// left.
TEST(JsonCursorTest, ExpectByteAndHex) {
    JsonCursor c{"ab", 0};
    EXPECT_FALSE(json_expect_byte(c, 'b'));
    EXPECT_EQ(c.pos, 0u);
    EXPECT_TRUE(json_expect_byte(c, 'a'));
    EXPECT_EQ(c.pos, 1u);
    JsonCursor h{"aF09", 0};
    // Upper and lower case may be mixed within one group.
    EXPECT_EQ(json_parse_hex4(h), 0xAF09u);
    JsonCursor short_h{"abc", 0};
    EXPECT_FALSE(json_parse_hex4(short_h));
    EXPECT_EQ(short_h.pos, 0u);
}

}  // namespace
}  // namespace vantrel
