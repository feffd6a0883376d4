// The system's own helper programs (reg.exe, powershell.exe) as the
// installation pieces run them: always from the system folder by full path
// (a search by name would look in the program's folder first, often
// Downloads), hidden, each argument quoted so that the tool reads it back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ground/error.h"

namespace vantrel {

inline constexpr const char* REG_TOOL = "reg.exe";
inline constexpr const char* POWERSHELL_TOOL = "WindowsPowerShell\\v1.0\\powershell.exe";

// "-NoProfile -NonInteractive -ExecutionPolicy Bypass -Command" and the
// script as one argument.
std::vector<std::u16string> powershell_args(std::u16string_view script);
// "delete", the key, "/f".
std::vector<std::u16string> reg_delete_args(std::u16string_view key);
// "η εντολή απέτυχε ({})" with the tool's exit code.
Error tool_failed(std::uint32_t exit_code);

// Runs `tool` (a path inside System32) hidden with `args` and waits for it
// to end. An error when it cannot be started (the system's) or when its
// exit code is not 0 (tool_failed). Windows only.
Status run_system_tool(std::string_view tool, std::span<const std::u16string> args);
// The same with `variables` ("NAME", value) added to the child's
// environment only.
Status run_system_tool(std::string_view tool, std::span<const std::u16string> args,
                       const std::vector<std::pair<std::u16string, std::u16string>>& variables);
Status run_powershell(std::u16string_view script);
// PowerShell reading its data from `variables` as $env:NAME, never from the
// script's text.
Status run_powershell(std::u16string_view script,
                      const std::vector<std::pair<std::u16string, std::u16string>>& variables);

}  // namespace vantrel
