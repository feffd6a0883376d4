/*
 * Reads JSON text into JsonValue trees and writes strings and flat objects back as JSON. Parsing
 * is recursive descent: JsonParser::value looks at the first byte and hands over to string, array,
 * object, literal or parse_number, and all of them advance the one JsonCursor they share. A fault
 * returns false or nullopt up through every level, and the partly filled stacks are dropped with
 * the parser. Objects are stored sorted by key without repeats, which JsonValue::member needs for
 * its binary search. The accessors never fail on the wrong kind; they give an empty, zero, false
 * or null result instead.
 */
#include "web/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <system_error>

#include "ground/text.h"

namespace vantrel {

namespace {

// The accessors return references, so their fallback values need static storage. As member() on
// kNull gives kNull again, lookups can be chained through missing keys.
const JsonValue kNull;
const std::string kEmpty;

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_number_byte(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// Valid UTF-8 with a fast path over ASCII, which most reply text is.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        while (i + 8 <= s.size()) {
            std::uint64_t w = 0;
            for (int k = 0; k < 8; ++k) w |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i + k])) << (8 * k);
            // The mask picks the top bit of each of the eight bytes. If none is set, the whole
            // block is ASCII and is skipped in one step.
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= s.size()) break;
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // REPLACEMENT_CHARACTER is both the decoder's answer to bad bytes and a character that
        // text may really contain. Only when the bytes consumed are not its own encoding, EF BF
        // BD, is the input invalid.
        if (next_code_point(s, i) == REPLACEMENT_CHARACTER && s.substr(start, i - start) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

// The cursor moves only on a full match; input that ends early, such as "tru", gives a shorter
// substr and so no match. What follows the word isn't looked at: in "nullx" the x is left for the
// caller to reject.
bool literal(JsonCursor& c, std::string_view word) {
    if (c.input.substr(c.pos, word.size()) != word) return false;
    c.pos += word.size();
    return true;
}

// Whether a magnitude that from_chars could not represent is too large
// (true) or too small (false): the decimal exponent of its first non-zero
// digit decides.
bool overflows(std::string_view lit) {
    // The literal must have passed number_grammar, because the exponent loop takes every remaining
    // byte for a digit. For "123e400" the first digit stands for 10^2, and 2 + 400 > 0 means too
    // large; for "0.001e-400" it is -3 - 400, too small.
    std::size_t i = 0;
    if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) ++i;
    std::int64_t lead = 0;  // power of ten of the first non-zero digit
    bool found = false;
    std::int64_t int_digits = 0;
    for (; i < lit.size() && is_digit(lit[i]); ++i) {
        if (!found && lit[i] != '0') {
            found = true;
            lead = -1;
        }
        if (found) ++int_digits;
    }
    if (found) lead = int_digits - 1;
    if (i < lit.size() && lit[i] == '.') {
        ++i;
        std::int64_t k = 0;
        for (; i < lit.size() && is_digit(lit[i]); ++i) {
            ++k;
            if (!found && lit[i] != '0') {
                found = true;
                lead = -k;
            }
        }
    }
    std::int64_t exp = 0;
    if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
        ++i;
        bool neg = false;
        if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) neg = lit[i++] == '-';
        for (; i < lit.size(); ++i) {
            // Digits past the bound are ignored. exp stays below 10^10, so an exponent of any
            // length can't overflow it.
            if (exp < 1'000'000'000) exp = exp * 10 + (lit[i] - '0');
        }
        if (neg) exp = -exp;
    }
    return found && lead + exp > 0;
}

// The decimal literal grammar: [sign] digits [. digits] with a digit on at
// least one side of the point, then [e|E [sign] digits].
bool number_grammar(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// Returns nullopt with the cursor unmoved on a fault. All bytes that could belong to a number are
// taken first and then judged as one literal, so "1-2" fails as a whole instead of being read as
// 1.
std::optional<double> parse_number(JsonCursor& c) {
    const std::size_t start = c.pos;
    std::size_t end = start;
    while (end < c.input.size() && is_number_byte(c.input[end])) ++end;
    const std::string_view lit = c.input.substr(start, end - start);
    // Short integers are exact in a double: no need for the general path.
    {
        const bool neg = !lit.empty() && lit[0] == '-';
        const std::string_view digits = neg ? lit.substr(1) : lit;
        // The largest 15-digit integer, 999999999999999, is below 2^53, up to which a double holds
        // every integer exactly.
        if (!digits.empty() && digits.size() <= 15 &&
            std::all_of(digits.begin(), digits.end(), [](char ch) { return is_digit(ch); })) {
            std::uint64_t n = 0;
            for (const char ch : digits) n = n * 10 + static_cast<std::uint64_t>(ch - '0');
            c.pos = end;
            const double d = static_cast<double>(n);
            // The sign is applied to the double, not the integer, so "-0" becomes negative zero.
            return neg ? -d : d;
        }
    }
    if (!number_grammar(lit)) return std::nullopt;
    // from_chars takes no plus sign; it is locale-independent and rounds
    // correctly.
    const bool negative = lit[0] == '-';
    const std::string_view body = (lit[0] == '+' || lit[0] == '-') ? lit.substr(1) : lit;
    double value = 0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
    // from_chars leaves value unchanged when the result is out of range, so it is set here:
    // "1e400" becomes infinity and "1e-400" becomes 0. The sign follows at the return.
    if (r.ec == std::errc::result_out_of_range) {
        value = overflows(lit) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    c.pos = end;
    return negative ? -value : value;
}

void append_escape_u(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

JsonValue JsonValue::boolean(bool b) {
    JsonValue v;
    v.v_ = b;
    return v;
}
JsonValue JsonValue::number(double d) {
    JsonValue v;
    v.v_ = d;
    return v;
}
JsonValue JsonValue::string(std::string s) {
    JsonValue v;
    v.v_ = std::move(s);
    return v;
}
JsonValue JsonValue::array(JsonArray a) {
    JsonValue v;
    v.v_ = std::move(a);
    return v;
}
JsonValue JsonValue::object(JsonObject members) {
    JsonValue v;
    v.v_ = std::move(members);
    return v;
}

// Relies on the members being sorted by bytes. An object built with unsorted members would make
// the binary search miss keys that are there. The reference points into this object and lasts no
// longer than it does, except for the static null value.
const JsonValue& JsonValue::member(std::string_view key) const {
    const auto* obj = std::get_if<JsonObject>(&v_);
    if (!obj) return kNull;
    auto it = std::lower_bound(obj->begin(), obj->end(), key,
                               [](const auto& m, std::string_view k) { return std::string_view(m.first) < k; });
    if (it == obj->end() || it->first != key) return kNull;
    return it->second;
}

const std::string& JsonValue::text() const {
    const auto* s = std::get_if<std::string>(&v_);
    return s ? *s : kEmpty;
}

bool JsonValue::flag() const {
    const auto* b = std::get_if<bool>(&v_);
    return b && *b;
}

std::uint64_t JsonValue::unsigned_number() const {
    const auto* d = std::get_if<double>(&v_);
    if (!d || std::isnan(*d) || *d <= 0) return 0;
    // Converting a double outside the target's range is undefined in C++, so NaN, negatives and
    // anything from 2^64 up are dealt with before the cast.
    if (*d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(*d);
}

std::optional<double> JsonValue::number_value() const {
    const auto* d = std::get_if<double>(&v_);
    if (!d) return std::nullopt;
    return *d;
}

std::span<const JsonValue> JsonValue::elements() const {
    const auto* a = std::get_if<JsonArray>(&v_);
    if (!a) return {};
    return *a;
}

std::span<const std::pair<std::string, JsonValue>> JsonValue::members() const {
    const auto* o = std::get_if<JsonObject>(&v_);
    if (!o) return {};
    return *o;
}

void json_skip_blanks(JsonCursor& c) {
    while (c.pos < c.input.size() && is_blank(c.input[c.pos])) ++c.pos;
}

bool json_expect_byte(JsonCursor& c, char b) {
    if (c.pos < c.input.size() && c.input[c.pos] == b) {
        ++c.pos;
        return true;
    }
    return false;
}

// The cursor must not be past the end, or the unsigned subtraction would wrap. It moves only after
// all four digits are accepted; "00e9" gives 0xE9.
std::optional<std::uint32_t> json_parse_hex4(JsonCursor& c) {
    if (c.input.size() - c.pos < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char h = c.input[c.pos + i];
        std::uint32_t d;
        if (h >= '0' && h <= '9')
            d = h - '0';
        else if (h >= 'a' && h <= 'f')
            d = h - 'a' + 10;
        else if (h >= 'A' && h <= 'F')
            d = h - 'A' + 10;
        else
            return std::nullopt;
        v = v << 4 | d;
    }
    c.pos += 4;
    return v;
}

// The reader proper. Values are built in place, and the elements of open
// arrays and objects wait on two stacks shared by the whole parse, so each
// container is allocated once, at its exact size, when it closes.
struct JsonParser {
    // A reference to the caller's cursor: the caller sees how far parsing got, and after a fault
    // the cursor stays wherever reading stopped.
    JsonCursor& c;
    bool input_is_utf8;  // checked once for the whole body: strings need no check of their own
    // Elements of all arrays now open, outermost first. Each array owns the tail that starts at
    // its own base index, and must cut the stack back to that index when it closes.
    std::vector<JsonValue> values;
    // Works like values, for the members of open objects. Growth can move the slots, so code that
    // parses a nested value keeps an index and not a reference.
    std::vector<std::pair<std::string, JsonValue>> members;

    // Appends to out, so callers pass an empty string; after a failure it may hold part of the
    // text. The opening quote must be the next byte, as blanks aren't skipped here.
    bool string(std::string& out) {
        if (!json_expect_byte(c, '"')) return false;
        const std::string_view in = c.input;
        bool escaped_only = true;  // bytes taken raw still need the UTF-8 check
        for (;;) {
            // Plain runs are copied whole; only quotes and backslashes stop them.
            std::size_t run = c.pos;
            while (run < in.size() && in[run] != '"' && in[run] != '\\') ++run;
            if (run != c.pos) {
                out.append(in.data() + c.pos, run - c.pos);
                escaped_only = false;
            }
            c.pos = run;
            if (c.pos >= in.size()) return false;
            if (in[c.pos] == '"') {
                ++c.pos;
                break;
            }
            ++c.pos;  // the backslash
            if (c.pos >= in.size()) return false;
            const char e = in[c.pos++];
            switch (e) {
                case '"': out += '"'; break;
                case '/': out += '/'; break;
                case '\\': out += '\\'; break;
                case 'b': out += '\x08'; break;
                case 'f': out += '\x0C'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto first = json_parse_hex4(c);
                    if (!first) return false;
                    char32_t cp = *first;
                    if (*first >= 0xD800 && *first <= 0xDBFF) {
                        if (in.substr(c.pos, 2) == "\\u") {
                            c.pos += 2;
                            auto second = json_parse_hex4(c);
                            if (!second) return false;
                            cp = 0x10000 + ((*first - 0xD800) << 10) + (*second & 0x3FF);
                        } else {
                            cp = REPLACEMENT_CHARACTER;
                        }
                    } else if (*first >= 0xDC00 && *first <= 0xDFFF) {
                        // A low surrogate that no high one introduced is also replaced with
                        // U+FFFD. Encoding it directly would yield invalid UTF-8.
                        cp = REPLACEMENT_CHARACTER;
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
        // Escapes always append valid UTF-8; raw bytes are checked unless the
        // whole input was.
        return input_is_utf8 || escaped_only || valid_utf8(out);
    }

    // Looks past blanks without moving the cursor, so that value() still starts from the same
    // place.
    bool opens_container() {
        std::size_t at = c.pos;
        while (at < c.input.size() && is_blank(c.input[at])) ++at;
        return at < c.input.size() && (c.input[at] == '[' || c.input[at] == '{');
    }

    // A scalar is read straight into its slot; a container is read aside,
    // since nested containers grow the stacks (and move the slots) meanwhile.
    bool element(int depth) {
        if (!opens_container()) {
            // Handing out a reference into the stack is fine for a scalar, since reading one never
            // grows values.
            values.emplace_back();
            return value(values.back(), depth);
        }
        JsonValue v;
        if (!value(v, depth)) return false;
        values.push_back(std::move(v));
        return true;
    }

    bool member_value(std::size_t me, int depth) {
        // Reading a scalar never grows members, so the slot can be filled directly. A container
        // may move the slots, so it is stored through the index afterwards.
        if (!opens_container()) return value(members[me].second, depth);
        JsonValue v;
        if (!value(v, depth)) return false;
        members[me].second = std::move(v);
        return true;
    }

    // For [1,[2,3]] the outer base is 0 and 1 goes to slot 0. The inner array has base 1, puts 2
    // and 3 in slots 1 and 2, moves them out and cuts the stack back to one slot. It is then
    // pushed as slot 1, and the outer array takes both slots.
    bool array(JsonValue& out, int depth) {
        ++c.pos;
        json_skip_blanks(c);
        const std::size_t base = values.size();
        if (!json_expect_byte(c, ']')) {
            for (;;) {
                if (!element(depth + 1)) return false;
                json_skip_blanks(c);
                // After a comma another element has to follow. In "[1,]" the bracket reaches
                // parse_number, which finds no digits, and the array fails.
                if (json_expect_byte(c, ',')) continue;
                if (json_expect_byte(c, ']')) break;
                return false;
            }
        }
        JsonArray items;
        items.reserve(values.size() - base);
        std::move(values.begin() + static_cast<std::ptrdiff_t>(base), values.end(), std::back_inserter(items));
        // Drops the moved-from slots but keeps the capacity, which later arrays reuse.
        values.resize(base);
        out.v_ = std::move(items);
        return true;
    }

    bool object(JsonValue& out, int depth) {
        ++c.pos;
        json_skip_blanks(c);
        const std::size_t base = members.size();
        bool sorted = true;
        if (!json_expect_byte(c, '}')) {
            for (;;) {
                json_skip_blanks(c);
                members.emplace_back();
                const std::size_t me = members.size() - 1;
                if (!string(members[me].first)) return false;
                // The comparison is strict, so a repeated key also clears the flag and sends the
                // object through the sort, where repeats are removed. The first member is left out
                // because the slot before it, if there is one, belongs to an enclosing object.
                if (sorted && me > base && !(members[me - 1].first < members[me].first)) sorted = false;
                json_skip_blanks(c);
                if (!json_expect_byte(c, ':')) return false;
                if (!member_value(me, depth + 1)) return false;
                json_skip_blanks(c);
                if (json_expect_byte(c, ',')) continue;
                if (json_expect_byte(c, '}')) break;
                return false;
            }
        }
        const std::size_t n = members.size() - base;
        JsonObject result;
        // base is 0 only when no enclosing object is open, since an open one already holds a slot
        // for the member being read. The second test limits the spare room kept: 6 members in a
        // capacity of 8 are swapped (2 <= 3), while 5 in 8 are moved to an exact allocation (3 >
        // 2).
        if (sorted && base == 0 && members.capacity() - n <= n / 2) {
            // The stack holds exactly this object and wastes little: it
            // becomes the object, and the next one starts a new stack.
            result.swap(members);
        } else if (sorted) {
            result.reserve(n);
            std::move(members.begin() + static_cast<std::ptrdiff_t>(base), members.end(), std::back_inserter(result));
        } else {
            result.reserve(n);
            // Sort small keys, not members: the first eight bytes as one
            // number decide most comparisons; the position breaks ties so
            // repeats of a key stay in input order and the last one wins.
            struct SortKey {
                std::uint64_t prefix;
                // A view into the key still on the stack, valid only until that member is moved
                // out.
                std::string_view key;
                std::uint32_t index;
            };
            std::vector<SortKey> order(n);
            for (std::size_t i = 0; i < n; ++i) {
                const std::string& k = members[base + i].first;
                std::uint64_t prefix = 0;
                // The first byte ends up highest, so comparing the numbers gives byte order. Short
                // keys are padded with zeros: "ab" becomes 0x6162000000000000. Keys with equal
                // prefixes, such as "a" and "a" followed by a zero byte, are told apart by the
                // full comparison.
                for (std::size_t b = 0; b < 8; ++b)
                    prefix = prefix << 8 | (b < k.size() ? static_cast<unsigned char>(k[b]) : 0u);
                order[i] = {prefix, k, static_cast<std::uint32_t>(i)};
            }
            std::sort(order.begin(), order.end(), [](const SortKey& a, const SortKey& b) {
                if (a.prefix != b.prefix) return a.prefix < b.prefix;
                if (a.key != b.key) return a.key < b.key;
                return a.index < b.index;
            });
            for (std::size_t i = 0; i < n; ++i) {
                // Only the last of a run of equal keys is kept. With keys b, a, b the order is
                // a(1), b(0), b(2); b(0) is skipped and the later b stays. The comparison comes
                // before this member is moved, and the next round reads only keys not yet moved,
                // so no stale view is used.
                if (i + 1 < n && order[i + 1].key == order[i].key) continue;
                result.push_back(std::move(members[base + order[i].index]));
            }
        }
        members.resize(base);
        out.v_ = std::move(result);
        return true;
    }

    bool value(JsonValue& out, int depth) {
        // The limit itself is allowed. With a start at depth 0 and a limit of 32, 33 nested empty
        // arrays parse, but a 34th level, or a scalar inside the 33rd, fails.
        if (depth > JSON_MAX_DEPTH || c.pos >= c.input.size()) return false;
        json_skip_blanks(c);
        if (c.pos >= c.input.size()) return false;
        switch (c.input[c.pos]) {
            // The string is built inside the variant, so no finished text has to be moved into it.
            case '"': return string(out.v_.emplace<std::string>());
            case '[': return array(out, depth);
            case '{': return object(out, depth);
            case 'f':
                if (!literal(c, "false")) return false;
                out.v_ = false;
                return true;
            case 't':
                if (!literal(c, "true")) return false;
                out.v_ = true;
                return true;
            case 'n':
                if (!literal(c, "null")) return false;
                out.v_ = std::monostate{};
                return true;
            // Any other first byte is tried as a number; stray punctuation is rejected there
            // because its literal has no digits.
            default: {
                auto d = parse_number(c);
                if (!d) return false;
                out.v_ = *d;
                return true;
            }
        }
    }
};

std::optional<std::string> json_parse_string(JsonCursor& c) {
    // The input hasn't been checked as a whole, so false makes the parser validate each string
    // that holds raw bytes.
    JsonParser p{c, false, {}, {}};
    std::string out;
    if (!p.string(out)) return std::nullopt;
    return out;
}

std::optional<JsonValue> json_parse_value(JsonCursor& c, int depth) {
    JsonParser p{c, false, {}, {}};
    JsonValue v;
    if (!p.value(v, depth)) return std::nullopt;
    return v;
}

JsonValue json_parse_body(std::string_view body) {
    // Checked once up front, so the parser can be told that the input is UTF-8 and skip the check
    // for each string. It also rejects bad bytes outside strings.
    if (!valid_utf8(body)) return {};
    JsonCursor c{body, 0};
    JsonParser p{c, true, {}, {}};
    JsonValue v;
    // An empty or blank body fails here and gives the null value, so callers can't tell it from a
    // body that is the literal null.
    if (!p.value(v, 0)) return {};
    json_skip_blanks(c);
    if (c.pos != body.size()) return {};
    return v;
}

std::string json_quote(std::string_view text) {
    // Valid text isn't copied: fixed stays empty and t views the caller's bytes. Otherwise t views
    // the repaired copy, which therefore has to live until the loop is done.
    const std::string fixed = valid_utf8(text) ? std::string() : decode_utf8_lenient(text);
    const std::string_view t = fixed.empty() ? text : std::string_view(fixed);
    std::string out;
    // Room for the text and its two quotes; the string grows further only if something needs
    // escaping.
    out.reserve(t.size() + 2);
    out += '"';
    for (const char ch : t) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                // The other control characters must be escaped in JSON. Bytes from 0x80 up pass
                // through unchanged, as t is UTF-8 by now; the unsigned copy keeps them from
                // comparing as negative and landing in this branch.
                if (c < 0x20)
                    append_escape_u(out, c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

// Both keys and values go through json_quote, so any text can be passed. Keys are neither sorted
// nor checked for repeats: the pairs (b,1) and (a,2) give {"b":"1","a":"2"}, with the numbers
// written as strings.
std::string json_object_from_pairs(std::span<const std::pair<std::string, std::string>> pairs) {
    std::string out = "{";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i) out += ',';
        out += json_quote(pairs[i].first);
        out += ':';
        out += json_quote(pairs[i].second);
    }
    out += '}';
    return out;
}

}  // namespace vantrel
