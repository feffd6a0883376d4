/*
 * Converts between UTF-8, code points and UTF-16, and measures, cuts and trims UTF-8 text. The
 * functions that read UTF-8 by character loop over next_code_point, which moves the position
 * forward by at least one byte even on bad input, so these loops end and agree on what counts as
 * one character. Output in UTF-8 goes through append_utf8, apart from ASCII runs copied whole. The
 * two UTF-16 readers share one converter and differ only in what an unpaired surrogate does. No
 * state is kept between calls.
 */
#include "ground/text.h"

#include <cstdint>

namespace vantrel {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

char32_t next_code_point(std::string_view bytes, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(bytes[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    // Number of continuation bytes and the allowed range of the first one;
    // the narrowed ranges after E0, ED, F0 and F4 shut out overlongs,
    // surrogates and values above U+10FFFF at the earliest byte.
    int need = 0;
    // The range applies to the next byte only. For ED A0 80, an encoded surrogate, `hi` is 9F, so
    // A0 is refused and ED alone becomes U+FFFD; A0 and 80 then fail as lone bytes, giving three
    // in all.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        ++pos;  // a lone continuation byte, C0, C1 or F5-FF
        return REPLACEMENT_CHARACTER;
    }
    std::size_t i = pos + 1;
    for (int k = 0; k < need; ++k, ++i) {
        if (i >= bytes.size()) {
            pos = i;  // truncated at the end: one U+FFFD for the whole rest
            return REPLACEMENT_CHARACTER;
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < lo || b > hi) {
            pos = i;  // the offending byte starts the next sequence
            return REPLACEMENT_CHARACTER;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (b & 0x3F);
        // Only the first continuation byte has a narrowed range; later ones may be anything from
        // 80 to BF.
        lo = 0x80;
        hi = 0xBF;
    }
    pos = i;
    return cp;
}

void append_utf8(std::string& out, char32_t c) {
    // Replaced before the length is chosen, so the branches below see only encodable values and
    // the last one needs at most four bytes.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REPLACEMENT_CHARACTER;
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

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        // The decoder returns the same value for a bad sequence and for a genuine U+FFFD, so only
        // the bytes it consumed tell them apart.
        if (next_code_point(bytes, pos) == REPLACEMENT_CHARACTER) {
            // A real U+FFFD in the text is three bytes EF BF BD.
            if (bytes.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
        }
    }
    return true;
}

std::string decode_utf8_lenient(std::string_view bytes) {
    std::string out;
    // A starting size, not a limit: one invalid byte grows into the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Runs of ASCII are the common case of outside text: copy them whole.
        const std::size_t start = pos;
        while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
        out.append(bytes.substr(start, pos - start));
        if (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
    }
    return out;
}

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        next_code_point(text, pos);
        ++n;
    }
    return n;
}

std::string_view cut_utf8_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[end] is readable because the text is longer than the limit. Cutting "a€" (61 E2 82 AC)
    // at 3 steps back from AC over 82 to E2, leaving "a"; a limit inside the first character gives
    // an empty view.
    std::size_t end = max_bytes;
    // Step back over continuation bytes of a character split by the limit.
    while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
    // In valid UTF-8 `end` now starts a character, so all before it is whole.
    return text.substr(0, end);
}

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x20: case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const char32_t c = next_code_point(text, next);
        if (!is_white_space(c)) break;
        begin = next;
    }
    // The tail is found by decoding forwards, with `end` kept just after the last character that
    // is not white space. For " a b " `begin` is 1 and `end` becomes 4, giving "a b"; text of
    // white space alone leaves both equal and the result empty.
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        if (!is_white_space(c)) end = pos;
    }
    return text.substr(begin, end - begin);
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: one to three bytes give one unit, and four bytes give two.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // Twenty bits split over two units: U+1F600 gives v = 0xF600, hence D83D and DE00.
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    return out;
}

namespace {

// Converts, calling `on_unpaired` for every unpaired surrogate; it returns
// false to stop the conversion.
template <class OnUnpaired>
bool convert_utf16(std::u16string_view text, std::string& out, OnUnpaired on_unpaired) {
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t u = text[i];
        // The bound check comes first, so a high surrogate in the last position is never paired
        // with a unit past the end. One followed by anything else counts as unpaired, and the next
        // unit is judged on its own.
        if (is_high_surrogate(u) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            const char32_t low = text[i + 1];
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            if (!on_unpaired()) return false;
            append_utf8(out, REPLACEMENT_CHARACTER);
        } else {
            append_utf8(out, u);
        }
    }
    return true;
}

}  // namespace

Result<std::string> utf16_to_utf8(std::u16string_view text) {
    std::string out;
    // Stops at the first unpaired surrogate; the part converted so far is dropped with the error.
    if (!convert_utf16(text, out, [] { return false; }))
        return fail(ErrorKind::InvalidData, "το κείμενο δεν είναι έγκυρο UTF-16");
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    std::string out;
    convert_utf16(text, out, [] { return true; });
    return out;
}

}  // namespace vantrel
