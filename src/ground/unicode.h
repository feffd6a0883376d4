// Unicode case mapping for texts that must compare alike whatever their case
// (peer names in the refusal limiter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// Full Unicode lower-casing of UTF-8 text: one code point may become two (as
// U+0130 does) and capital sigma takes its final form at the end of a word.
// Bytes that are not valid UTF-8 become U+FFFD.
std::string to_lower_unicode(std::string_view utf8);

// The lower-case form of one code point when it is a single code point.
char32_t lower_code_point(char32_t c);

namespace unicode_tables {
struct LowerPair {
    std::uint32_t from;
    std::uint32_t to;
};
struct LowerSpecial {
    std::uint32_t from;
    std::uint32_t to[3];
    std::uint8_t count;
};
struct CodeRange {
    std::uint32_t first;
    std::uint32_t last;
};
extern const LowerPair kLowerSingle[];
extern const std::size_t kLowerSingleCount;
extern const LowerSpecial kLowerSpecial[];
extern const std::size_t kLowerSpecialCount;
extern const CodeRange kCased[];
extern const std::size_t kCasedCount;
extern const CodeRange kCaseIgnorable[];
extern const std::size_t kCaseIgnorableCount;
}  // namespace unicode_tables

}  // namespace vantrel
