/*
 * Lowercases UTF-8 text using the tables in unicode_tables and carries bytes that are not valid
 * UTF-8 through unchanged. The whole input is decoded first, into code points and a parallel list
 * of byte lengths, because the form of a lowercase sigma depends on the letters around it. Each
 * code point is then mapped and encoded again, while the lengths keep track of the matching place
 * in the input. The range tables and the single-mapping table are searched by halving, so they
 * must stay sorted by their first field.
 */
#include "transport/unicode.h"

#include <algorithm>
#include <vector>

namespace vantrel {

namespace {

// Does no validation of its own: callers pass decoded code points or table values. 0x3C3, for
// example, takes the two-byte branch and becomes CF 83.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Marks a byte that is not part of valid UTF-8.
constexpr char32_t kNotAChar = 0xFFFFFFFF;

// Length of the valid UTF-8 sequence at s[i] and its code point, or 0.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    std::size_t len;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        // Covers stray continuation bytes, C0 and C1, which could only begin overlong forms, and
        // leads from F5 up, which would exceed 0x10FFFF.
        return 0;
    }
    // Must come before the loop, which reads up to len - 1 bytes past the lead.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Well-formed bytes can still be invalid: E0 80 80 decodes to 0, below the three-byte minimum,
    // and ED A0 80 to the surrogate 0xD800. By now cp has been written, so callers must go by the
    // returned length.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Finds the first range that starts after c; only the one before it can hold c, provided the
// ranges are sorted and do not overlap. When the search stops at the table's start, c lies below
// them all.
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

// A bad sequence gives up just one byte before decoding resumes, so E2 82 41 yields two kNotAChar
// marks and then 'A'. The entries of lengths therefore add up to the input size.
std::vector<char32_t> code_points(std::string_view s, std::vector<std::size_t>& lengths) {
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        std::size_t len = decode_at(s, i, cp);
        if (len == 0) {
            cp = kNotAChar;
            len = 1;
        }
        cps.push_back(cp);
        lengths.push_back(len);
        i += len;
    }
    return cps;
}

// Capital sigma is final when a cased letter comes before it and none after
// it, skipping case-ignorable marks on both sides.
bool is_final_sigma(const std::vector<char32_t>& cps, std::size_t i) {
    std::size_t j = i;
    bool before = false;
    while (j > 0) {
        --j;
        // An invalid byte is neither skipped nor cased, so it ends the search like a non-letter.
        if (cps[j] != kNotAChar && is_case_ignorable(cps[j])) continue;
        before = cps[j] != kNotAChar && is_cased(cps[j]);
        break;
    }
    if (!before) return false;
    for (std::size_t k = i + 1; k < cps.size(); ++k) {
        if (cps[k] != kNotAChar && is_case_ignorable(cps[k])) continue;
        return !(cps[k] != kNotAChar && is_cased(cps[k]));
    }
    // Only ignorable marks, or nothing, followed. In "ΣΑΣ" the first sigma has no letter before it
    // and becomes σ, while the last gets here and becomes ς.
    return true;
}

}  // namespace

// Handles one-to-one mappings only and returns c itself when the table has no entry. Sigma's
// context and the kLowerSpecial mappings are applied in to_lower_unicode, so direct callers do not
// get them.
char32_t lower_code_point(char32_t c) {
    using unicode_tables::kLowerSingle;
    const auto* end = kLowerSingle + unicode_tables::kLowerSingleCount;
    const auto* it = std::lower_bound(kLowerSingle, end, static_cast<std::uint32_t>(c),
                                      [](const unicode_tables::LowerPair& p, std::uint32_t v) { return p.from < v; });
    if (it != end && it->from == c) return it->to;
    return c;
}

std::string to_lower_unicode(std::string_view utf8) {
    std::vector<std::size_t> lengths;
    const std::vector<char32_t> cps = code_points(utf8, lengths);
    std::string out;
    out.reserve(utf8.size());
    std::size_t offset = 0;
    // offset must grow by lengths[i] before i moves on; the other order would add the next
    // character's length.
    for (std::size_t i = 0; i < cps.size(); offset += lengths[i], ++i) {
        const char32_t cp = cps[i];
        if (cp == kNotAChar) {
            // The original byte is copied, as kNotAChar is only a marker and has no encoding.
            out.push_back(utf8[offset]);
        } else if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
        } else if (cp == 0x3A3) {
            append_utf8(out, is_final_sigma(cps, i) ? 0x3C2 : 0x3C3);
        } else {
            // The special table comes first because its entries can expand to several code points,
            // which lower_code_point cannot return.
            bool special = false;
            for (std::size_t k = 0; k < unicode_tables::kLowerSpecialCount; ++k) {
                const auto& sp = unicode_tables::kLowerSpecial[k];
                if (sp.from == cp) {
                    for (std::uint8_t j = 0; j < sp.count; ++j) append_utf8(out, sp.to[j]);
                    special = true;
                    break;
                }
            }
            if (!special) append_utf8(out, lower_code_point(cp));
        }
    }
    return out;
}

}  // namespace vantrel
