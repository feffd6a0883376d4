#include <windows.h>  // winerror.h: the Winsock codes too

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

std::optional<NetFailure> net_failure_of_system_code(unsigned long code) {
    switch (code) {
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA:  // the name is known but has no address
            return NetFailure::NameNotFound;
        case WSATRY_AGAIN: return NetFailure::TryAgain;
        case WSAECONNREFUSED: return NetFailure::Refused;
        case WSAETIMEDOUT: return NetFailure::TimedOut;
        case WSAENETUNREACH: return NetFailure::NetUnreachable;
        case WSAEHOSTUNREACH: return NetFailure::HostUnreachable;
        case WSAECONNRESET: return NetFailure::Reset;
        default: return std::nullopt;
    }
}

// GetAddrInfoW reports in Winsock codes.
std::optional<NetFailure> net_failure_of_resolver_code(int code) {
    return net_failure_of_system_code(static_cast<unsigned long>(code));
}

std::string resolver_error_text(int code) { return system_error_text(static_cast<unsigned long>(code)); }

}  // namespace vantrel
