/*
 * Builds the Error values for COM failures, with the call's label first in the text.
 */
#include "host/hresult_text.h"

#include <string>

namespace vantrel {

Error hresult_error(std::string_view label, std::int32_t hr) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(label);
    text += ": 0x";
    const auto bits = static_cast<std::uint32_t>(hr);
    // Takes the highest four bits first and keeps leading zeros, so 0x0000000A still gives eight
    // digits.
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(bits >> shift) & 0xF];
    return Error::of(ErrorKind::Other, std::move(text), hr);
}

Error null_result_error(std::string_view label) {
    std::string text(label);
    text += ": null";
    return Error::of(ErrorKind::Other, std::move(text));
}

}  // namespace vantrel
