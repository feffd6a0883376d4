// The Windows side of the service: its entry for the service control
// dispatcher, its control handler and status reports, and the small service
// utilities the installer, the uninstaller and the main window use.
// Windows only.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ground/error.h"
#include "service/service_loop.h"

namespace vantrel {

// ServiceMain of "Vantrel"; its arguments are ignored. Returns when the
// service stops; ends the process with code 1 after a self-update.
void WINAPI service_main(DWORD argc, LPWSTR* argv);

// HandlerEx of the service: reports STOP_PENDING and sets the stop flag on
// stop and shut-down.
DWORD WINAPI service_control_handler(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

// Reports `state` to the service control manager; nothing before the
// handler is registered.
void report_service_status(ServiceState state);

// Asks the installed service to stop and waits for it, at most 10 s; no
// result (a missing or stopped service is fine).
void stop_service();

// True when the service "Vantrel" exists.
bool service_installed();

// Starts a copy of the own program elevated ("runas", hidden) with `args`
// (each quoted so that the copy reads it back unchanged, a trailing
// backslash included) and waits for it at most 120 s.
ElevatedOutcome run_elevated(std::span<const std::u16string> args);

// Leaves `folder` to SYSTEM and the Administrators group alone: owner the
// Administrators group, a protected ACL of full control for both, inherited
// by everything inside.
Status restrict_folder_acl(const std::string& folder);

// The exit code of `process` when it has ended, none while it runs. Judged
// by the process object itself: an exit code of 259 is no sign of life.
std::optional<std::uint32_t> ended_exit_code(HANDLE process);

// The own program's full path; none when it cannot be had whole.
std::optional<std::wstring> own_program_path();

}  // namespace vantrel

#endif  // _WIN32
