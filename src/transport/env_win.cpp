// Environment through Get/SetEnvironmentVariableW: the C runtime's copy
// would not see changes made by other threads through the system.
#include <windows.h>

#include <vector>

#include "transport/env.h"

namespace vantrel {
namespace {

// The first call measures, the second fills. Empty input returns early because the API treats a
// length of 0 as an error.
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Strict: an unpaired surrogate fails instead of turning into U+FFFD.
std::optional<std::string> narrow_strict(const wchar_t* w, std::size_t len) {
    // Handled apart because a result of 0 from the conversion below means failure.
    if (len == 0) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w, static_cast<int>(len), out.data(), n, nullptr, nullptr);
    return out;
}

// Call it directly after the failed call: another API call in between could overwrite the thread's
// last-error code.
Error env_error(const char* call, const std::string& name) {
    const DWORD code = GetLastError();
    return Error::of(ErrorKind::Other, std::string(call) + " " + name + ": error " + std::to_string(code),
                     static_cast<int>(code));
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
    const std::wstring wname = widen(name);
    std::vector<wchar_t> buf(256);
    for (;;) {
        // An empty value also returns 0, so the error code is cleared first; a leftover
        // ERROR_ENVVAR_NOT_FOUND would make a set variable look missing.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set to the empty text
        }
        // On success n leaves out the terminator. With 256 places, a value of 255 characters fits;
        // one of 256 returns 257, and the next round reads it. Looping covers a value that grows
        // between two calls.
        if (n < buf.size()) return narrow_strict(buf.data(), n);
        buf.resize(n);  // n includes the terminator when the buffer was short
    }
}

Status set_env(const std::string& name, const std::string& value) {
    const std::wstring wvalue = widen(value);
    if (!SetEnvironmentVariableW(widen(name).c_str(), wvalue.c_str())) return fail(env_error("SetEnvironmentVariableW", name));
    return {};
}

Status unset_env(const std::string& name) {
    // A null value deletes the variable, whereas set_env with empty text passes a pointer to an
    // empty string.
    if (!SetEnvironmentVariableW(widen(name).c_str(), nullptr)) {
        // A variable that is already absent counts as removed, as with unsetenv on POSIX.
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {};
        return fail(env_error("SetEnvironmentVariableW", name));
    }
    return {};
}

}  // namespace vantrel
