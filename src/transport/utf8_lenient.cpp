#include "transport/utf8_lenient.h"

namespace vantrel {

namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

// Length of the well-formed sequence a lead byte starts, with the range its
// second byte must fall in (Unicode Table 3-7); 0 for a byte that cannot lead.
struct Lead {
    int length;
    std::uint8_t second_lo;
    std::uint8_t second_hi;
};

Lead classify(std::uint8_t b) {
    if (b < 0x80) return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};  // no UTF-16 surrogates
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

}  // namespace

std::string decode_utf8_lenient_bytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = bytes[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const Lead lead = classify(b);
        if (lead.length == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        // Take continuation bytes while they may still form a valid sequence;
        // the first byte that cannot is not consumed and starts over.
        std::size_t j = i + 1;
        int taken = 1;
        while (taken < lead.length && j < n) {
            const std::uint8_t c = bytes[j];
            const bool fits = taken == 1 ? (c >= lead.second_lo && c <= lead.second_hi)
                                         : (c >= 0x80 && c <= 0xBF);
            if (!fits) break;
            ++j;
            ++taken;
        }
        if (taken == lead.length) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
        } else {
            out += REPLACEMENT;
        }
        i = j;
    }
    return out;
}

}  // namespace vantrel
