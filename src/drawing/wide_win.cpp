#include "drawing/wide.h"

#include "transport/text.h"

namespace vantrel {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

std::u16string_view as_u16(std::wstring_view text) {
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
    const std::u16string u = utf8_to_utf16(utf8);
    return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

std::string from_wide(std::wstring_view text) { return utf16_to_utf8_lossy(as_u16(text)); }

Result<std::string> from_wide_checked(std::wstring_view text) { return utf16_to_utf8(as_u16(text)); }

}  // namespace vantrel
