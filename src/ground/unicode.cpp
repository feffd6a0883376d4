/*
 * Lower-cases UTF-8 text by way of a full list of its code points, because the form of capital
 * sigma depends on its neighbours on both sides. Each code point is then tried as sigma, as a
 * mapping to several code points and as a single mapping, and is written back as UTF-8. The
 * lookups only read constant tables.
 */
#include "ground/unicode.h"

#include <algorithm>
#include <vector>

#include "ground/text.h"

namespace vantrel {

namespace {

// Needs ranges sorted by `first` and not overlapping. With 5-9 and 20-30, 25 lands past the second
// range and is checked against its end, while 12 is checked against 9 and fails.
bool in_ranges(const unicode_tables::CodeRange* table, std::size_t count, char32_t c) {
    const auto* end = table + count;
    const auto* it = std::upper_bound(table, end, static_cast<std::uint32_t>(c),
                                      [](std::uint32_t v, const unicode_tables::CodeRange& r) { return v < r.first; });
    return it != table && c <= (it - 1)->last;
}

bool is_cased(char32_t c) { return in_ranges(unicode_tables::kCased, unicode_tables::kCasedCount, c); }
bool is_case_ignorable(char32_t c) {
    return in_ranges(unicode_tables::kCaseIgnorable, unicode_tables::kCaseIgnorableCount, c);
}

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < s.size();) cps.push_back(next_code_point(s, i));
    return cps;
}

// Capital sigma is final when a cased letter comes before it and none after
// it, skipping case-ignorable marks on both sides.
bool is_final_sigma(const std::vector<char32_t>& cps, std::size_t i) {
    std::size_t j = i;
    bool before = false;
    while (j > 0) {
        --j;
        if (is_case_ignorable(cps[j])) continue;
        before = is_cased(cps[j]);
        break;
    }
    if (!before) return false;
    for (std::size_t k = i + 1; k < cps.size(); ++k) {
        if (is_case_ignorable(cps[k])) continue;
        return !is_cased(cps[k]);
    }
    return true;
}

}  // namespace

char32_t lower_code_point(char32_t c) {
    using unicode_tables::kLowerSingle;
    const auto* end = kLowerSingle + unicode_tables::kLowerSingleCount;
    // The binary search relies on kLowerSingle being in ascending order of `from`; a code point
    // without an entry is returned unchanged.
    const auto* it = std::lower_bound(kLowerSingle, end, static_cast<std::uint32_t>(c),
                                      [](const unicode_tables::LowerPair& p, std::uint32_t v) { return p.from < v; });
    if (it != end && it->from == c) return it->to;
    return c;
}

std::string to_lower_unicode(std::string_view utf8) {
    const std::vector<char32_t> cps = code_points(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        // Handled ahead of the tables, which know no context: a sigma standing alone has no cased
        // letter before it and takes the ordinary form 0x3C3.
        if (cp == 0x3A3) {
            append_utf8(out, is_final_sigma(cps, i) ? 0x3C2 : 0x3C3);
            continue;
        }
        bool special = false;
        // A linear scan, so this table needs no order; a match here takes precedence over the
        // single mapping.
        for (std::size_t k = 0; k < unicode_tables::kLowerSpecialCount && !special; ++k) {
            const auto& sp = unicode_tables::kLowerSpecial[k];
            if (sp.from != cp) continue;
            for (std::uint8_t j = 0; j < sp.count; ++j) append_utf8(out, sp.to[j]);
            special = true;
        }
        if (!special) append_utf8(out, lower_code_point(cp));
    }
    return out;
}

}  // namespace vantrel
