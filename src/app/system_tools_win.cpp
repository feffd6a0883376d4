#include "app/system_tools.h"

#include <windows.h>

#include "app/cmdline.h"
#include "drawing/wide.h"
#include "ground/syserr.h"

namespace vantrel {

Status run_system_tool(std::string_view tool, std::span<const std::u16string> args) {
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return fail(system_error(n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW));
    const std::wstring program = std::wstring(system, n) + L"\\" + to_wide(tool);
    const std::u16string command = child_command_line(std::u16string(program.begin(), program.end()), args);
    std::wstring line(command.begin(), command.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi))
        return fail(system_error(GetLastError()));
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    const BOOL read = GetExitCodeProcess(pi.hProcess, &code);
    const DWORD read_error = GetLastError();
    CloseHandle(pi.hProcess);
    if (!read) return fail(system_error(read_error));
    if (code != 0) return fail(tool_failed(code));
    return {};
}

Status run_powershell(std::u16string_view script) {
    const std::vector<std::u16string> args = powershell_args(script);
    return run_system_tool(POWERSHELL_TOOL, args);
}

}  // namespace vantrel
