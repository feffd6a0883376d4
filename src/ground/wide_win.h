// UTF-16 for the ground's own Windows calls (environment, files, system
// texts). The rest of the program converts through to_wide and from_wide in
// drawing/wide.h, which are these same conversions; the ground keeps its own
// entry so it depends on no subsystem. Windows only: wchar_t is 16 bits there.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

#include "ground/error.h"
#include "ground/text.h"

namespace vantrel::ground {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline std::u16string_view as_u16(std::wstring_view text) {
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// UTF-8 to NUL-terminated UTF-16; invalid UTF-8 becomes U+FFFD.
inline std::wstring wide(std::string_view utf8) {
    const std::u16string u = utf8_to_utf16(utf8);
    return std::wstring(reinterpret_cast<const wchar_t*>(u.data()), u.size());
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string narrow(std::wstring_view text) { return utf16_to_utf8_lossy(as_u16(text)); }

// As narrow, but an unpaired surrogate is an error.
inline Result<std::string> narrow_checked(std::wstring_view text) { return utf16_to_utf8(as_u16(text)); }

}  // namespace vantrel::ground

#endif  // _WIN32
