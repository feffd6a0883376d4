// The "uninstall" command: closes a running main window, removes the
// service through an elevated copy, then the shortcuts, the registry
// entries and the autostart value, and last of all starts the removal of
// the installation folder. The user's data folder stays.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ground/error.h"
#include "service/service_loop.h"

namespace vantrel {

inline constexpr const char* UNINSTALL_QUESTION = "Να απεγκατασταθεί το Vantrel από αυτόν τον υπολογιστή;";
inline constexpr const char* UNINSTALL_SERVICE_FAILED =
    "Η υπηρεσία Vantrel δεν αφαιρέθηκε. Δοκιμάστε ξανά και πατήστε «Ναι» στην ερώτηση των Windows.";
inline constexpr const char* UNINSTALL_DONE = "Το Vantrel απεγκαταστάθηκε.";
inline constexpr const char16_t* UNINSTALL_SHORTCUTS_SCRIPT =
    u"foreach ($d in @([Environment]::GetFolderPath('Desktop'), [Environment]::GetFolderPath('Programs'))) "
    u"{ Remove-Item -LiteralPath (Join-Path $d 'Vantrel.lnk') -ErrorAction SilentlyContinue }";
// Under HKEY_CURRENT_USER.
inline constexpr const char* UNINSTALL_ENTRY_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel";
inline constexpr const char* URL_SCHEME_KEY = "Software\\Classes\\vantrel";
inline constexpr int MAIN_WINDOW_CLOSE_ATTEMPTS = 20;
inline constexpr unsigned MAIN_WINDOW_CLOSE_PAUSE_MS = 150;

enum class BoxKind { Info, Error };

// What the uninstaller touches, so that its order and its stops are
// tested without a system.
class UninstallSystem {
public:
    virtual ~UninstallSystem() = default;
    // The Yes/No question with no owner; true only for Yes.
    virtual bool ask(std::string_view text) = 0;
    // An ownerless box; returns when it is closed.
    virtual void box(std::string_view text, BoxKind kind) = 0;
    virtual bool main_window_open() = 0;
    // Posts the quit message to the main window.
    virtual void ask_main_window_to_quit() = 0;
    virtual void sleep_ms(unsigned ms) = 0;
    virtual bool service_installed() = 0;
    // The own program elevated with `args`, waited for.
    virtual ElevatedOutcome run_elevated(std::span<const std::u16string> args) = 0;
    virtual Status run_powershell(std::u16string_view script) = 0;
    // Deletes a key of HKEY_CURRENT_USER with everything under it; true when
    // it is gone afterwards (also when it never was there).
    virtual bool delete_user_key(std::string_view key) = 0;
    // Removes the autostart value; true also when it was not there.
    virtual bool autostart_off() = 0;
    virtual std::string install_dir() = 0;
    // Starts the delayed removal of `folder` and returns at once.
    virtual Status remove_folder_later(const std::string& folder) = 0;
};

// The whole command. Success when the user declines, when the service
// could not be removed (a box says so) and when all is done; an error when
// PowerShell fails, when a registry entry stays, or when the folder's
// removal cannot be started (after the final box).
Status uninstall(UninstallSystem& system);

// The command with the real system. Windows only (natively an error).
Status run_uninstall();

}  // namespace vantrel
