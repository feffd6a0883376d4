/*
 * Forwards each conversion unchanged to its ground:: counterpart, so the handling of malformed
 * text is decided there.
 */
#include "drawing/wide.h"

#include "ground/wide_win.h"

namespace vantrel {

std::wstring to_wide(std::string_view utf8) { return ground::wide(utf8); }

std::string from_wide(std::wstring_view text) { return ground::narrow(text); }

Result<std::string> from_wide_checked(std::wstring_view text) { return ground::narrow_checked(text); }

}  // namespace vantrel
