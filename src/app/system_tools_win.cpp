#include "app/system_tools.h"

#include <windows.h>

#include "app/cmdline.h"
#include "app/main_logic.h"
#include "drawing/wide.h"
#include "ground/syserr.h"

namespace vantrel {

namespace {

std::vector<std::u16string> current_environment() {
    std::vector<std::u16string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return entries;
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(reinterpret_cast<const char16_t*>(p));
    FreeEnvironmentStringsW(block);
    return entries;
}

}  // namespace

Status run_system_tool(std::string_view tool, std::span<const std::u16string> args) {
    return run_system_tool(tool, args, {});
}

Status run_system_tool(std::string_view tool, std::span<const std::u16string> args,
                       const std::vector<std::pair<std::u16string, std::u16string>>& variables) {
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
    std::u16string block;
    DWORD flags = CREATE_NO_WINDOW;
    if (!variables.empty()) {
        block = environment_block(child_environment(current_environment(), {}, variables));
        flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, flags,
                        variables.empty() ? nullptr : block.data(), nullptr, &si, &pi))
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

Status run_powershell(std::u16string_view script,
                      const std::vector<std::pair<std::u16string, std::u16string>>& variables) {
    const std::vector<std::u16string> args = powershell_args(script);
    return run_system_tool(POWERSHELL_TOOL, args, variables);
}

}  // namespace vantrel
