#include "web/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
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

// Moves past the multi-byte sequence at `i` (its first byte is 0x80 or
// above); false when it is not valid UTF-8. The narrowed ranges of the
// second byte after E0, ED, F0 and F4 shut out overlong forms, surrogates and
// values above U+10FFFF.
inline bool utf8_sequence(std::string_view s, std::size_t& i) {
    const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const auto continuation = [](unsigned b) { return (b & 0xC0) == 0x80; };
    const unsigned b0 = at(0);
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!continuation(at(1))) return false;
        i += 2;
        return true;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned b1 = at(1);
        if (b1 < (b0 == 0xE0 ? 0xA0u : 0x80u) || b1 > (b0 == 0xED ? 0x9Fu : 0xBFu) || !continuation(at(2)))
            return false;
        i += 3;
        return true;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned b1 = at(1);
        if (b1 < (b0 == 0xF0 ? 0x90u : 0x80u) || b1 > (b0 == 0xF4 ? 0x8Fu : 0xBFu) || !continuation(at(2)) ||
            !continuation(at(3)))
            return false;
        i += 4;
        return true;
    }
    return false;
}

// Whether none of the eight bytes at `p` is a double quote or a backslash:
// a whole word of a string's plain run.
inline bool plain_word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return (has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) == 0;
}

// The end of the plain run of string bytes from `i`: the next double quote
// or backslash, or the end.
inline std::size_t plain_run_end(std::string_view s, std::size_t i) {
    const auto stop = [&](std::size_t k) { return s[k] == '"' || s[k] == '\\'; };
    // Escapes often stand back to back: look at one byte before a word.
    if (i < s.size() && stop(i)) return i;
    while (i + 8 <= s.size() && plain_word(s.data() + i)) i += 8;
    while (i < s.size() && !stop(i)) ++i;
    return i;
}

// Valid UTF-8, with fast paths for runs of ASCII (a word at a time, from
// each aligned word) and for two-byte sequences such as Greek letters.
bool valid_utf8(std::string_view s) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            if (i % 8 == 0) {
                for (std::uint64_t w; i + 8 <= n; i += 8) {
                    std::memcpy(&w, s.data() + i, 8);
                    if (w & 0x8080808080808080ULL) break;
                }
            }
        } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            i += 2;
        } else if (!utf8_sequence(s, i)) {
            return false;
        }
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

JsonValue::JsonValue(const JsonValue& other) : kind_(other.kind_), u_(other.u_) {
    switch (kind_) {
        case Kind::String: u_.s = new std::string(*other.u_.s); break;
        case Kind::Array: u_.a = new JsonArray(*other.u_.a); break;
        case Kind::Object: u_.o = new JsonObject(*other.u_.o); break;
        default: break;
    }
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
    if (this != &other) *this = JsonValue(other);
    return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
    if (this != &other) {
        if (kind_ >= Kind::String) release();
        kind_ = other.kind_;
        u_ = other.u_;
        other.kind_ = Kind::Null;
    }
    return *this;
}

void JsonValue::release() noexcept {
    switch (kind_) {
        case Kind::String: delete u_.s; break;
        case Kind::Array: delete u_.a; break;
        case Kind::Object: delete u_.o; break;
        default: break;
    }
    kind_ = Kind::Null;
}

JsonValue JsonValue::boolean(bool b) {
    JsonValue v;
    v.kind_ = Kind::Boolean;
    v.u_.b = b;
    return v;
}
JsonValue JsonValue::number(double d) {
    JsonValue v;
    v.kind_ = Kind::Number;
    v.u_.d = d;
    return v;
}
JsonValue JsonValue::string(std::string s) {
    JsonValue v;
    v.u_.s = new std::string(std::move(s));
    v.kind_ = Kind::String;
    return v;
}
JsonValue JsonValue::array(JsonArray a) {
    JsonValue v;
    v.u_.a = new JsonArray(std::move(a));
    v.kind_ = Kind::Array;
    return v;
}
JsonValue JsonValue::object(JsonObject members) {
    JsonValue v;
    v.u_.o = new JsonObject(std::move(members));
    v.kind_ = Kind::Object;
    return v;
}

const JsonValue& JsonValue::member(std::string_view key) const {
    if (kind_ != Kind::Object) return kNull;
    const JsonObject& obj = *u_.o;
    auto it = std::lower_bound(obj.begin(), obj.end(), key,
                               [](const auto& m, std::string_view k) { return std::string_view(m.first) < k; });
    if (it == obj.end() || it->first != key) return kNull;
    return it->second;
}

const std::string& JsonValue::text() const { return kind_ == Kind::String ? *u_.s : kEmpty; }

bool JsonValue::flag() const { return kind_ == Kind::Boolean && u_.b; }

std::uint64_t JsonValue::unsigned_number() const {
    if (kind_ != Kind::Number) return 0;
    const double d = u_.d;
    if (std::isnan(d) || d <= 0) return 0;
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
}

std::optional<double> JsonValue::number_value() const {
    if (kind_ != Kind::Number) return std::nullopt;
    return u_.d;
}

std::span<const JsonValue> JsonValue::elements() const {
    if (kind_ != Kind::Array) return {};
    return *u_.a;
}

std::span<const std::pair<std::string, JsonValue>> JsonValue::members() const {
    if (kind_ != Kind::Object) return {};
    return *u_.o;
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

namespace {

enum ByteClass : std::uint8_t { Plain, Blank, Quote, Open, Close, Comma, Colon };

constexpr std::array<std::uint8_t, 256> kClass = [] {
    std::array<std::uint8_t, 256> t{};
    t['\t'] = t['\n'] = t['\r'] = t[' '] = Blank;
    t['"'] = Quote;
    t['['] = t['{'] = Open;
    t[']'] = t['}'] = Close;
    t[','] = Comma;
    t[':'] = Colon;
    return t;
}();

// The size of every container of the value at `pos` (an array's elements,
// an object's members), in the order they open, so the reader allocates
// each one once at its size. The sizes are a hint: on malformed input they
// may be wrong, and the reader then just grows. The pass ends with the
// value, or at nesting the reader refuses anyway.
void container_sizes(std::string_view in, std::size_t pos, std::vector<std::uint32_t>& sizes) {
    std::uint32_t open[JSON_MAX_DEPTH + 2];
    int depth = 0;
    bool after_value = false;  // a comma here separates two values
    const std::size_t n = in.size();
    for (std::size_t i = pos; i < n; ++i) {
        switch (kClass[static_cast<unsigned char>(in[i])]) {
            case Plain:
                // Numbers and literals: runs of plain bytes.
                while (i + 1 < n && kClass[static_cast<unsigned char>(in[i + 1])] == Plain) ++i;
                after_value = true;
                break;
            case Blank: break;
            case Quote:
                // To the closing quote; an escaped byte is never one.
                i = plain_run_end(in, i + 1);
                while (i < n && in[i] == '\\') i = plain_run_end(in, std::min(i + 2, n));
                if (i >= n) return;
                after_value = true;
                break;
            case Open:
                if (depth == JSON_MAX_DEPTH + 2) return;
                open[depth++] = static_cast<std::uint32_t>(sizes.size());
                sizes.push_back(1);
                after_value = false;
                break;
            case Close:
                if (depth == 0 || --depth == 0) return;
                after_value = true;
                break;
            case Comma:
                if (depth > 0 && after_value) ++sizes[open[depth - 1]];
                after_value = false;
                break;
            case Colon: after_value = false; break;
        }
    }
}

}  // namespace

// The reader proper. Each container is allocated once at its size (from
// `container_sizes`) and its elements are read straight into place; an
// object is sorted by its keys when it closes.
struct JsonParser {
    // Objects up to this many members are sorted by insertion.
    static constexpr std::size_t kSmallObject = 64;

    JsonCursor& c;
    bool input_is_utf8;  // checked once for the whole body: strings need no check of their own
    std::vector<std::uint32_t> sizes;
    std::size_t next_container = 0;

    // Scratch of the key sort, kept for every object of the parse.
    struct Rank {
        std::uint64_t prefix;  // the key's first eight bytes, big-endian, zero-padded
        std::uint32_t index;   // the member's place in the input
        bool repeated = false; // the next rank has the same key
    };
    std::vector<Rank> ranks, spare;

    std::size_t size_hint() {
        const std::size_t id = next_container++;
        return id < sizes.size() ? sizes[id] : 0;
    }

    bool string(std::string& out) {
        if (!json_expect_byte(c, '"')) return false;
        const std::string_view in = c.input;
        bool escaped_only = true;  // bytes taken raw still need the UTF-8 check
        for (;;) {
            // Plain runs are copied whole; only quotes and backslashes stop them.
            const std::size_t run = plain_run_end(in, c.pos);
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
                    if (*first >= 0xD800 && *first <= 0xDFFF) {
                        cp = REPLACEMENT_CHARACTER;
                        // A high half pairs only with a low half right after
                        // it; any other escape there is read on its own.
                        if (*first <= 0xDBFF && in.substr(c.pos, 2) == "\\u") {
                            JsonCursor ahead{in, c.pos + 2};
                            const auto second = json_parse_hex4(ahead);
                            if (second && *second >= 0xDC00 && *second <= 0xDFFF) {
                                cp = 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
                                c.pos = ahead.pos;
                            }
                        }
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

    bool array(JsonValue& out, int depth) {
        ++c.pos;
        const std::size_t hint = size_hint();
        out.u_.a = new JsonArray();
        out.kind_ = JsonValue::Kind::Array;
        JsonArray& items = *out.u_.a;
        json_skip_blanks(c);
        if (json_expect_byte(c, ']')) return true;
        items.reserve(hint);
        for (;;) {
            items.emplace_back();
            if (!value(items.back(), depth + 1)) return false;
            json_skip_blanks(c);
            if (json_expect_byte(c, ',')) continue;
            if (json_expect_byte(c, ']')) return true;
            return false;
        }
    }

    bool object(JsonValue& out, int depth) {
        ++c.pos;
        const std::size_t hint = size_hint();
        out.u_.o = new JsonObject();
        out.kind_ = JsonValue::Kind::Object;
        JsonObject& members = *out.u_.o;
        json_skip_blanks(c);
        if (json_expect_byte(c, '}')) return true;
        members.reserve(hint);
        bool sorted = true;  // strictly increasing so far: no sort, no repeats
        for (;;) {
            json_skip_blanks(c);
            auto& m = members.emplace_back();
            if (!string(m.first)) return false;
            if (sorted && members.size() > 1 && !(members[members.size() - 2].first < m.first)) sorted = false;
            json_skip_blanks(c);
            if (!json_expect_byte(c, ':')) return false;
            if (!value(m.second, depth + 1)) return false;
            json_skip_blanks(c);
            if (json_expect_byte(c, ',')) continue;
            if (json_expect_byte(c, '}')) break;
            return false;
        }
        if (!sorted) sort_members(members);
        return true;
    }

    // Sorts by key bytes, keeping the last of repeated keys. The members are
    // ranked by their first eight key bytes with a stable radix sort (runs
    // of equal prefixes are then ordered by whole key and input place), and
    // moved into that order in place.
    void sort_members(JsonObject& members) {
        const std::size_t n = members.size();
        ranks.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& k = members[i].first;
            unsigned char head[8] = {};
            std::memcpy(head, k.data(), std::min<std::size_t>(k.size(), 8));
            std::uint64_t prefix = 0;
            for (const unsigned char b : head) prefix = prefix << 8 | b;
            ranks[i] = {prefix, static_cast<std::uint32_t>(i)};
        }
        radix_sort_ranks();
        auto key_of = [&](const Rank& r) -> const std::string& { return members[r.index].first; };
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && ranks[j].prefix == ranks[i].prefix) ++j;
            if (j - i > 1) {
                std::sort(ranks.begin() + static_cast<std::ptrdiff_t>(i), ranks.begin() + static_cast<std::ptrdiff_t>(j),
                          [&](const Rank& a, const Rank& b) {
                              const int cmp = key_of(a).compare(key_of(b));
                              return cmp != 0 ? cmp < 0 : a.index < b.index;
                          });
            }
            i = j;
        }
        // Repeats stand together in input order now: the last one stays.
        for (std::size_t r = 0; r + 1 < n; ++r) {
            ranks[r].repeated = ranks[r + 1].prefix == ranks[r].prefix &&
                                members[ranks[r + 1].index].first == members[ranks[r].index].first;
        }
        // Place r takes the member ranked r: each cycle of that permutation
        // is followed once, a done place marked by ranking itself.
        for (std::size_t start = 0; start < n; ++start) {
            if (ranks[start].index == start) continue;
            auto carried = std::move(members[start]);
            std::size_t place = start;
            for (;;) {
                const std::size_t from = ranks[place].index;
                ranks[place].index = static_cast<std::uint32_t>(place);
                if (from == start) {
                    members[place] = std::move(carried);
                    break;
                }
                members[place] = std::move(members[from]);
                place = from;
            }
        }
        std::size_t kept = 0;
        for (std::size_t r = 0; r < n; ++r) {
            if (ranks[r].repeated) continue;
            if (kept != r) members[kept] = std::move(members[r]);
            ++kept;
        }
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
    }

    // Least significant byte first; a byte that is the same in every rank
    // takes no pass.
    void radix_sort_ranks() {
        const std::size_t n = ranks.size();
        if (n <= kSmallObject) {
            // Insertion sort: stable, and no buffer for the few members of
            // most objects.
            for (std::size_t i = 1; i < n; ++i) {
                const Rank r = ranks[i];
                std::size_t j = i;
                for (; j > 0 && ranks[j - 1].prefix > r.prefix; --j) ranks[j] = ranks[j - 1];
                ranks[j] = r;
            }
            return;
        }
        std::array<std::array<std::uint32_t, 256>, 8> counts{};
        for (const Rank& r : ranks)
            for (int d = 0; d < 8; ++d) ++counts[d][(r.prefix >> (8 * d)) & 0xFF];
        spare.resize(n);
        for (int d = 0; d < 8; ++d) {
            auto& count = counts[d];
            if (count[(ranks[0].prefix >> (8 * d)) & 0xFF] == n) continue;
            std::uint32_t at = 0;
            for (auto& k : count) {
                const std::uint32_t here = k;
                k = at;
                at += here;
            }
            for (const Rank& r : ranks) spare[count[(r.prefix >> (8 * d)) & 0xFF]++] = r;
            ranks.swap(spare);
        }
    }

    // `out` is the null value on entry.
    bool value(JsonValue& out, int depth) {
        if (depth > JSON_MAX_DEPTH || c.pos >= c.input.size()) return false;
        json_skip_blanks(c);
        if (c.pos >= c.input.size()) return false;
        switch (c.input[c.pos]) {
            case '"': {
                out.u_.s = new std::string();
                out.kind_ = JsonValue::Kind::String;
                return string(*out.u_.s);
            }
            case '[': return array(out, depth);
            case '{': return object(out, depth);
            case 'f':
                if (!literal(c, "false")) return false;
                out = JsonValue::boolean(false);
                return true;
            case 't':
                if (!literal(c, "true")) return false;
                out = JsonValue::boolean(true);
                return true;
            case 'n':
                if (!literal(c, "null")) return false;
                out = JsonValue();
                return true;
            default: {
                auto d = parse_number(c);
                if (!d) return false;
                out.kind_ = JsonValue::Kind::Number;
                out.u_.d = *d;
                return true;
            }
        }
    }
};

std::optional<std::string> json_parse_string(JsonCursor& c) {
    JsonParser p{c, false, {}, 0, {}, {}};
    std::string out;
    if (!p.string(out)) return std::nullopt;
    return out;
}

// The sizes pass is only worth its time before a container.
void size_containers(JsonParser& p) {
    std::size_t first = p.c.pos;
    while (first < p.c.input.size() && is_blank(p.c.input[first])) ++first;
    if (first < p.c.input.size() && (p.c.input[first] == '[' || p.c.input[first] == '{'))
        container_sizes(p.c.input, first, p.sizes);
}

std::optional<JsonValue> json_parse_value(JsonCursor& c, int depth) {
    JsonParser p{c, false, {}, 0, {}, {}};
    size_containers(p);
    JsonValue v;
    if (!p.value(v, depth)) return std::nullopt;
    return v;
}

JsonValue json_parse_body(std::string_view body) {
    if (!valid_utf8(body)) return {};
    JsonCursor c{body, 0};
    JsonParser p{c, true, {}, 0, {}, {}};
    size_containers(p);
    JsonValue v;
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
