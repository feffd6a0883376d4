// The per-user installation from the main window's install button: the
// program copied into the per-user folder, the shortcuts, the Apps entry,
// the vantrel: links and the autostart value, then the installed copy
// started in this one's place.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ground/error.h"
#include "service/update.h"

namespace vantrel {

inline constexpr const char* INSTALL_DONE_TEXT =
    "Η εγκατάσταση ολοκληρώθηκε.\n\nΘα βρίσκετε το Vantrel στην Επιφάνεια εργασίας και στο μενού Έναρξη.\n"
    "Την πρώτη φορά, αν ρωτήσει το Τείχος προστασίας των Windows, επιτρέψτε την πρόσβαση.";
inline constexpr const char* INSTALL_FAILED_PREFIX = "Η εγκατάσταση απέτυχε:\n";

// The shortcut script never changes: the paths reach it through the
// child's environment, so no quote character in a folder name (PowerShell
// also takes ‘ ’ ‚ ‛ as quotes) can end a text or run as code.
inline constexpr const char16_t* SHORTCUT_TARGET_VARIABLE = u"KIVRA_SHORTCUT_TARGET";
inline constexpr const char16_t* SHORTCUT_FOLDER_VARIABLE = u"KIVRA_SHORTCUT_FOLDER";
inline constexpr const char16_t* INSTALL_SHORTCUTS_SCRIPT =
    u"$w = New-Object -ComObject WScript.Shell; "
    u"foreach ($d in @([Environment]::GetFolderPath('Desktop'), [Environment]::GetFolderPath('Programs'))) "
    u"{ $s = $w.CreateShortcut((Join-Path $d 'Vantrel.lnk')); $s.TargetPath = $env:KIVRA_SHORTCUT_TARGET; "
    u"$s.WorkingDirectory = $env:KIVRA_SHORTCUT_FOLDER; "
    u"$s.Description = 'Vantrel - απομακρυσμένη επιφάνεια εργασίας'; $s.Save() }";

using ToolVariables = std::vector<std::pair<std::u16string, std::u16string>>;

// "add", the key, "/v" and the name or "/ve", "/t", the type, "/d", the
// data, "/f".
std::vector<std::u16string> reg_add_args(std::u16string_view key, const std::optional<std::u16string>& name,
                                         std::u16string_view type, std::u16string_view data);
// The eight values of the Apps entry, in order, for the installed program.
std::vector<std::vector<std::u16string>> uninstall_entry_args(std::u16string_view exe, std::u16string_view folder,
                                                              std::u16string_view version);
// The four values of the vantrel: scheme, in order.
std::vector<std::vector<std::u16string>> url_scheme_args(std::u16string_view exe);
// The shortcut script's variables: the program and its folder.
ToolVariables shortcut_variables(std::u16string_view exe, std::u16string_view folder);

// What the installer touches, so that its order and its stops are tested
// without a system.
class InstallerSystem {
public:
    virtual ~InstallerSystem() = default;
    virtual Result<std::string> own_program() = 0;
    virtual std::string install_dir() = 0;
    virtual std::string installed_exe_path() = 0;
    virtual Status create_folder(const std::string& path) = 0;
    // Both resolved through the file system; false when either cannot be.
    virtual bool same_path(const std::string& a, const std::string& b) = 0;
    virtual ProgramFiles& files() = 0;
    virtual Status run_powershell(std::u16string_view script, const ToolVariables& variables) = 0;
    virtual Status run_reg(std::span<const std::u16string> args) = 0;
    virtual bool autostart_on() = 0;
    // The main window's box; returns when it is closed.
    virtual void box(std::string_view text, bool error) = 0;
    // Starts the installed program without arguments; whether it started.
    virtual bool start_program(const std::string& path) = 0;
};

// The whole installation. True when the installed copy was started: the
// caller then ends the process at once. False after a failure (a box said
// so, what was done stays) or when the installed copy did not start.
bool install(InstallerSystem& system, std::string_view version);

}  // namespace vantrel
