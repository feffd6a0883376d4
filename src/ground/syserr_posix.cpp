#include <cstring>

#include "ground/syserr.h"

namespace vantrel {

std::string system_message(unsigned long code) {
    // strerror_r (GNU form): strerror itself may share one buffer between threads.
    char buf[256];
    const char* text = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
    return text ? std::string(text) : std::string();
}

}  // namespace vantrel
