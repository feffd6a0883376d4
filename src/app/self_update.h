// The main window's self-update, the clean-ups at its start and switching
// full access, as plain steps over small seams; the Windows half
// (install_win.cpp) gives them the real files, processes and boxes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/error.h"
#include "service/service_loop.h"
#include "service/update.h"
#include "web/release.h"

namespace vantrel {

struct UpdateFilePaths {
    std::string new_file;  // "{stem}.new.exe": the downloaded program
    std::string old_file;  // "{stem}.old.exe": the replaced program
    bool operator==(const UpdateFilePaths&) const = default;
};

// Both files in the program's own folder; the stem is the file name without
// its last extension (a name whose only dot is its first character keeps
// it). None when the path has no folder or no file name.
std::optional<UpdateFilePaths> update_file_paths(std::string_view program);

// ---- the update ------------------------------------------------------------------

struct UpdateSystem {
    std::function<Result<std::string>(const ReleaseInfo&)> download;
    std::function<std::optional<std::string>()> own_path;
    ProgramFiles* files = nullptr;
    // Starts the program file with KIVRA_AFTER_UPDATE in its environment;
    // whether it started.
    std::function<bool(const std::string& program)> start_new_copy;
    std::function<void()> post_quit;
    // update_state back to Available with this release, then the button.
    std::function<void(const ReleaseInfo&)> offer_again;
    std::function<void(const std::string& text, unsigned style)> box;
    // The web service's download page as host name and path.
    std::string download_page;
};

// The swap at the heart of an update: the new file written beside the program, the
// program moved aside, the new file put in its place. Each failure leaves the
// program file in place (moved back when it was moved) and no new file, and
// carries the text the user sees.
Status swap_in_update(ProgramFiles& files, const std::optional<std::string>& program, std::string_view bytes);

// The whole update thread's work with a release already marked Downloading.
void run_install_update(const ReleaseInfo& release, UpdateSystem& sys);

inline constexpr const char* UPDATE_NOT_STARTED_TEXT =
    "Η νέα έκδοση εγκαταστάθηκε, αλλά δεν άνοιξε μόνη της. Κλείστε και ανοίξτε ξανά το Vantrel.";

// ---- the clean-ups at the main window's start ----------------------------------------

struct StartCleanupSystem {
    // KIVRA_AFTER_UPDATE when set and valid Unicode.
    std::function<std::optional<std::string>()> after_update_marker;
    std::function<void()> remove_marker;
    // Whether a window of class "VantrelMain" still exists.
    std::function<bool()> old_window_present;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::optional<std::string>()> own_path;
    std::function<Status(const std::string&)> remove;
    std::function<bool(const std::string&)> exists;
    std::function<bool()> running_from_install_dir;
    std::function<void(const std::string& version)> set_display_version;
};

// After an update: the marker removed, the old window waited for (at most
// 100 × 150 ms, then 400 ms more), the old file deleted (10 attempts, 300 ms
// apart, ended early once it is gone) and, in the installed copy, the
// Apps entry's version rewritten. On any other start: the new and the old
// file deleted once each, failures ignored.
void run_start_cleanup(StartCleanupSystem& sys);

// ---- full access ---------------------------------------------------------------------

// The elevated copy's arguments that switch full access away from `on_now`.
std::vector<std::u16string> full_access_arguments(bool on_now, const std::string& data_folder);

struct FullAccessSystem {
    std::function<ElevatedOutcome(const std::vector<std::u16string>&)> run_elevated;
    std::function<std::string()> data_folder;
    std::function<void(const std::string& text, unsigned style)> box;
    std::function<void()> restart;
};

// Runs the switch elevated; only a started copy that ended with 0 is told to
// the user and followed by the restart (the copy shows its own failures, and a
// declined prompt shows nothing).
void run_set_full_access(bool on_now, FullAccessSystem& sys);

inline constexpr const char* FULL_ACCESS_OFF_TEXT = "Η πλήρης πρόσβαση απενεργοποιήθηκε. Το Vantrel ξεκινά ξανά.";
inline constexpr const char* FULL_ACCESS_ON_TEXT =
    "Η πλήρης πρόσβαση ενεργοποιήθηκε. Το Vantrel ξεκινά ξανά, συνδεδεμένο με την υπηρεσία.";

// The marker file of the one-time offer, in the data folder.
inline constexpr const char* FULL_ACCESS_OFFERED_FILE = "fullaccess-offered";
inline constexpr const char* FULL_ACCESS_OFFER_TEXT =
    "Να ενεργοποιηθεί και η Πλήρης πρόσβαση; (Συνιστάται)\n\nΜε μόνιμο κωδικό συνδέεστε χωρίς να είναι κάποιος "
    "μπροστά στον υπολογιστή. Για να βλέπετε και να ξεκλειδώνετε την οθόνη κλειδώματος των Windows, και να "
    "χειρίζεστε τα παράθυρα «Να επιτρέπεται…;» και τα προγράμματα διαχειριστή, χρειάζεται η Πλήρης "
    "πρόσβαση.\n\nΘα ζητηθεί μία φορά άδεια διαχειριστή.";

}  // namespace vantrel
