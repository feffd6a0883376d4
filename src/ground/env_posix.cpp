// Environment through the C library; a lock keeps the program's own readers
// and writers apart (setenv is not safe against a concurrent getenv).
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "ground/env.h"
#include "ground/syserr.h"
#include "ground/text.h"

namespace vantrel {
namespace {

std::mutex env_lock;

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
    std::lock_guard lock(env_lock);
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

Status set_env(const std::string& name, const std::string& value) {
    std::lock_guard lock(env_lock);
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        const int e = errno;
        return fail(ErrorKind::Other, "setenv " + name + ": " + system_error_text(e), e);
    }
    return {};
}

Status unset_env(const std::string& name) {
    std::lock_guard lock(env_lock);
    if (::unsetenv(name.c_str()) != 0) {
        const int e = errno;
        return fail(ErrorKind::Other, "unsetenv " + name + ": " + system_error_text(e), e);
    }
    return {};
}

}  // namespace vantrel
