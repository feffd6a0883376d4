// The per-user installation, the self-update, the restart, full access and
// the connection-security window as the main window reaches them.
#pragma once

#include <optional>
#include <string>

#include "web/release.h"

namespace vantrel {

// LOCALAPPDATA (the system's temporary folder when unset or empty), then
// "Programs", then "Vantrel"; no file access.
std::string install_dir();
std::string install_dir_from(const std::optional<std::string>& local_app_data, const std::string& temp_folder);
std::string installed_exe_path();
// Whether the running program is the installed one (both paths resolved
// through the file system); false when either cannot be.
bool running_from_install_dir();
// The path resolved through the file system (links and relative parts), or
// none when it cannot be (for example because it does not exist).
std::optional<std::string> canonical_path(const std::string& path);
// The running program's path, or none.
std::optional<std::string> own_program_file();

// Starts the program anew with KIVRA_AFTER_UPDATE in the child's environment
// only (the new copy waits for this window to go) and posts the quit message
// to the main window. From any thread.
void restart_self();
// First step of every main-window start: with KIVRA_AFTER_UPDATE set, remove
// it, wait for the old window to go and delete the replaced program; else
// delete what an interrupted update left beside the program.
void after_update_cleanup();

// The autostart value of HKEY_CURRENT_USER's Run key: on writes the
// installed copy's path in quotes and "--background", off removes it (a
// missing value is success). Whether it worked.
bool set_autostart(bool on);

// The per-user installation (installer.h) on the main window's thread. On
// success the process ends here; on a failure a box says so and it returns.
void run_installer();
// The connection-security window, modal over the main window.
void run_access_window();
// The update thread's body (update_state already Downloading): download,
// swap the program file, start the new copy and quit; on failure the
// release is offered again with an error box. Never joined.
void install_update(ReleaseInfo release);
// On the window's thread: service-uninstall (on now) or service-install with
// the data folder, elevated; on success a box and restart_self.
void set_full_access(bool on_now);

}  // namespace vantrel
