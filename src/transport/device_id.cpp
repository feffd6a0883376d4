/*
 * Converts device IDs between a number and text; the display form is cut from the zero-padded web
 * form, and the parser accepts both.
 */
#include "transport/device_id.h"

#include "ground/text.h"

namespace vantrel {

std::string device_id_web(DeviceId id) {
    std::string digits(9, '0');
    // Fills from the last place leftwards, so 1234 gives "000001234".
    for (int i = 8; i >= 0 && id != 0; --i, id /= 10) digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + id % 10);
    return digits;
}

std::string format_device_id(DeviceId id) {
    const std::string d = device_id_web(id);
    return d.substr(0, 3) + ' ' + d.substr(3, 3) + ' ' + d.substr(6, 3);
}

std::string device_id_decimal(DeviceId id) { return std::to_string(id); }

std::optional<DeviceId> parse_device_id(std::string_view text) {
    DeviceId value = 0;
    int digits = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        if (c == U'-' || is_white_space(c)) continue;
        // Refusing a tenth digit before it is added keeps value below 10^9, so it cannot overflow.
        if (c < U'0' || c > U'9' || digits == 9) return std::nullopt;
        value = value * 10 + (c - U'0');
        ++digits;
    }
    if (digits != 9) return std::nullopt;
    return value;
}

}  // namespace vantrel
