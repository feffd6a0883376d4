#include <netdb.h>

#include <cerrno>
#include <cstring>

#include "ground/syserr.h"

namespace vantrel {

std::string system_message(unsigned long code) {
    // strerror_r (GNU form): strerror itself may share one buffer between threads.
    char buf[256];
    const char* text = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
    return text ? std::string(text) : std::string();
}

std::optional<NetFailure> net_failure_of_system_code(unsigned long code) {
    switch (code) {
        case ECONNREFUSED: return NetFailure::Refused;
        case ETIMEDOUT: return NetFailure::TimedOut;
        case ENETUNREACH: return NetFailure::NetUnreachable;
        case EHOSTUNREACH: return NetFailure::HostUnreachable;
        case ECONNRESET: return NetFailure::Reset;
        default: return std::nullopt;
    }
}

std::optional<NetFailure> net_failure_of_resolver_code(int code) {
    switch (code) {
        case EAI_NONAME:
#ifdef EAI_NODATA
        case EAI_NODATA:  // the name is known but has no address
#endif
            return NetFailure::NameNotFound;
        case EAI_AGAIN: return NetFailure::TryAgain;
        default: return std::nullopt;
    }
}

std::string resolver_error_text(int code) {
    if (const std::optional<NetFailure> f = net_failure_of_resolver_code(code)) return std::string(net_failure_text(*f));
    return ::gai_strerror(code);
}

}  // namespace vantrel
