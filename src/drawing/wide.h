// UTF-16 text for Windows calls. Windows only: wchar_t is 16 bits there.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

#include "ground/error.h"

namespace vantrel {

// UTF-8 to the UTF-16 that W functions take; c_str() is NUL-terminated.
// Invalid UTF-8 becomes U+FFFD. An embedded NUL ends the text for Windows.
std::wstring to_wide(std::string_view utf8);

// UTF-16 from Windows to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view text);

// As from_wide, but an unpaired surrogate is an error (for text that must
// come back exactly, such as a path the program will open again).
Result<std::string> from_wide_checked(std::wstring_view text);

}  // namespace vantrel

#endif  // _WIN32
