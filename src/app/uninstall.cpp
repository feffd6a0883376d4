#include "app/uninstall.h"

#include <vector>

namespace vantrel {

namespace {

Error entry_stayed(std::string_view key) {
    return Error::other("η καταχώριση «HKCU\\" + std::string(key) + "» δεν αφαιρέθηκε από το μητρώο");
}

}  // namespace

Status uninstall(UninstallSystem& system) {
    if (!system.ask(UNINSTALL_QUESTION)) return {};

    for (int i = 0; i < MAIN_WINDOW_CLOSE_ATTEMPTS && system.main_window_open(); ++i) {
        system.ask_main_window_to_quit();
        system.sleep_ms(MAIN_WINDOW_CLOSE_PAUSE_MS);
    }

    if (system.service_installed()) {
        const std::vector<std::u16string> args = {u"service-uninstall"};
        const ElevatedOutcome outcome = system.run_elevated(args);
        if (!outcome.started || outcome.exit_code != 0) {
            system.box(UNINSTALL_SERVICE_FAILED, BoxKind::Error);
            return {};
        }
    }

    if (Status st = system.run_powershell(UNINSTALL_SHORTCUTS_SCRIPT); !st) return st;

    // A missing entry is no error; one that stays would outlive the folder
    // (an Apps entry or a link handler pointing at nothing), so it stops
    // the uninstall and says so instead of claiming success.
    for (const char* key : {UNINSTALL_ENTRY_KEY, URL_SCHEME_KEY}) {
        if (!system.delete_user_key(key)) {
            const Error e = entry_stayed(key);
            system.box(e.text, BoxKind::Error);
            return fail(e);
        }
    }
    if (!system.autostart_off()) {
        const Error e = entry_stayed("Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Vantrel");
        system.box(e.text, BoxKind::Error);
        return fail(e);
    }

    // The box first: the removal must not start while this program, usually
    // inside the folder, still runs and shows it.
    system.box(UNINSTALL_DONE, BoxKind::Info);
    const std::string folder = system.install_dir();
    if (Status st = system.remove_folder_later(folder); !st) {
        const Error e = Error::other("ο φάκελος «" + folder + "» δεν αφαιρέθηκε: " + st.error().text);
        system.box(e.text, BoxKind::Error);
        return fail(e);
    }
    return {};
}

}  // namespace vantrel
