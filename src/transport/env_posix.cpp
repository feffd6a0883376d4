// Environment through the C library; a lock keeps the program's own readers
// and writers apart (setenv is not safe against a concurrent getenv).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "transport/env.h"

namespace vantrel {
namespace {

std::mutex env_lock;

// Decodes each sequence into cp and checks the value as well as the byte pattern. Empty text is
// valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // Lead bytes C0 and C1 are refused because they could only encode values below 0x80,
            // so the range check further down needs no two-byte case.
            len = 2, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, cp = b & 0x07;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Refuses overlong forms, surrogates and values past U+10FFFF. For example E0 80 AF
        // decodes to 0x2F, which is below 0x800.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

// An unset variable and one that is not valid UTF-8 both give nullopt. The string is copied while
// the lock is held, since a later set_env may invalidate the pointer from getenv.
std::optional<std::string> get_env(const std::string& name) {
    std::lock_guard lock(env_lock);
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || !valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

Status set_env(const std::string& name, const std::string& value) {
    std::lock_guard lock(env_lock);
    // The 1 makes setenv replace an existing value.
    if (::setenv(name.c_str(), value.c_str(), 1) != 0)
        return fail(ErrorKind::Other, "setenv " + name + ": " + std::strerror(errno), errno);
    return {};
}

Status unset_env(const std::string& name) {
    std::lock_guard lock(env_lock);
    // Removing a variable that is not set succeeds.
    if (::unsetenv(name.c_str()) != 0)
        return fail(ErrorKind::Other, "unsetenv " + name + ": " + std::strerror(errno), errno);
    return {};
}

}  // namespace vantrel
