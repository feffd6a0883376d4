#include "app/delayed_removal.h"

#include <windows.h>

#include "drawing/wide.h"
#include "ground/syserr.h"

namespace vantrel {

Status remove_folder_later(const std::string& folder) {
    const DWORD attributes = GetFileAttributesW(to_wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return fail(system_error(n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW));
    // The system's own cmd.exe by its full path: a search by name would look
    // in the running program's folder first.
    const std::optional<DelayedRemoval> plan = delayed_removal(from_wide(std::wstring(system, n)), folder);
    if (!plan) return fail(system_error(ERROR_BAD_PATHNAME));
    std::wstring line(plan->command_line.begin(), plan->command_line.end());
    const std::wstring program = to_wide(plan->program);
    const std::wstring directory = to_wide(plan->directory);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS,
                        nullptr, directory.c_str(), &si, &pi))
        return fail(system_error(GetLastError()));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

}  // namespace vantrel
