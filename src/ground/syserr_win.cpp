#include <windows.h>

#include "ground/wide_win.h"
#include "ground/syserr.h"

namespace vantrel {

std::string system_message(unsigned long code) {
    wchar_t* buf = nullptr;
    const DWORD len = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (len > 0 && buf) text = ground::narrow(std::wstring_view(buf, len));
    if (buf) LocalFree(buf);
    // System messages end in CR LF, some with a space before.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace vantrel
