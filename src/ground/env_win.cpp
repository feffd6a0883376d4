// Environment through Get/SetEnvironmentVariableW: the C runtime's copy
// would not see changes made by other threads through the system.
#include <windows.h>

#include <vector>

#include "ground/wide_win.h"
#include "ground/env.h"

namespace vantrel {
namespace {

Error env_error(const char* call, const std::string& name) {
    const DWORD code = GetLastError();
    return Error::of(ErrorKind::Other, std::string(call) + " " + name + ": error " + std::to_string(code),
                     static_cast<int>(code));
}

}  // namespace

std::optional<std::string> get_env(const std::string& name) {
    const std::wstring wname = ground::wide(name);
    std::vector<wchar_t> buf(256);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set to the empty text
        }
        if (n < buf.size()) {
            // Strict: a value with an unpaired surrogate is not Unicode text.
            Result<std::string> value = ground::narrow_checked(std::wstring_view(buf.data(), n));
            if (!value) return std::nullopt;
            return std::move(*value);
        }
        buf.resize(n);  // n includes the terminator when the buffer was short
    }
}

Status set_env(const std::string& name, const std::string& value) {
    const std::wstring wvalue = ground::wide(value);
    if (!SetEnvironmentVariableW(ground::wide(name).c_str(), wvalue.c_str()))
        return fail(env_error("SetEnvironmentVariableW", name));
    return {};
}

Status unset_env(const std::string& name) {
    if (!SetEnvironmentVariableW(ground::wide(name).c_str(), nullptr)) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return {};
        return fail(env_error("SetEnvironmentVariableW", name));
    }
    return {};
}

}  // namespace vantrel
