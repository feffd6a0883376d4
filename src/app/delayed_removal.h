// Removing a program folder after the program has ended: a detached,
// hidden cmd.exe waits through four pings and then removes the folder.
// The uninstaller and the service's removal share it.
#pragma once

#include <optional>
#include <string>

#include "ground/error.h"

namespace vantrel {

// The one folder name the removal text names: both program folders are
// called so, and the text names no path, because cmd.exe expands %NAME%
// even inside quotes.
inline constexpr const char* REMOVED_FOLDER_NAME = "Vantrel";
inline constexpr const char16_t* DELAYED_REMOVAL_TEXT = u"/D /C ping -n 4 127.0.0.1 >nul & rmdir /S /Q Vantrel";

struct DelayedRemoval {
    std::string program;          // cmd.exe in the system folder, full path
    std::string directory;        // the child's current folder: the folder's parent
    std::u16string command_line;  // program in quotes, then DELAYED_REMOVAL_TEXT
    bool operator==(const DelayedRemoval&) const = default;
};

// How `folder` (a Windows path) is removed, with `system_folder` the
// system's System32; none when the folder is not named REMOVED_FOLDER_NAME
// or has no parent.
std::optional<DelayedRemoval> delayed_removal(const std::string& system_folder, const std::string& folder);

// Starts the removal of `folder` and returns at once; nothing is started
// when no folder stands there. The error is the system's when cmd.exe could
// not be started (or a folder of another name was given). Windows only.
Status remove_folder_later(const std::string& folder);

}  // namespace vantrel
