#include "app/self_update.h"

#include "app/app_state.h"
#include "ground/text.h"
#include "web/https.h"

namespace vantrel {

std::optional<UpdateFilePaths> update_file_paths(std::string_view program) {
    const std::size_t cut = program.find_last_of("\\/");
    if (cut == std::string_view::npos) return std::nullopt;
    const std::string_view folder = program.substr(0, cut + 1);
    const std::string_view name = program.substr(cut + 1);
    if (name.empty()) return std::nullopt;
    const std::size_t dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string base = std::string(folder) + std::string(stem);
    return UpdateFilePaths{base + ".new.exe", base + ".old.exe"};
}

Status swap_in_update(ProgramFiles& files, const std::optional<std::string>& program, std::string_view bytes) {
    const std::optional<UpdateFilePaths> paths = program ? update_file_paths(*program) : std::nullopt;
    if (!paths) return fail(ErrorKind::NotFound, "άγνωστος φάκελος προγράμματος");
    auto done = replace_program_with(files, *program, paths->new_file, paths->old_file, bytes);
    if (done) return {};
    ReplaceFailure& f = done.error();
    switch (f.step) {
        case ReplaceStep::WriteNew:
            return fail(f.error.kind, "δεν γράφτηκε το νέο αρχείο στον φάκελο του Vantrel (" + f.error.text + ")",
                        f.error.os_code);
        case ReplaceStep::MoveAside:
            return fail(f.error.kind, "το τρέχον αρχείο δεν μετακινήθηκε (" + f.error.text + ")", f.error.os_code);
        case ReplaceStep::MoveIn:
            // The program was moved back; a new file left beside it would
            // only be deleted at the next start.
            (void)files.remove(paths->new_file);
            return fail(std::move(f.error));
    }
    return fail(std::move(f.error));
}

void run_install_update(const ReleaseInfo& release, UpdateSystem& sys) {
    std::optional<std::string> program;
    Status swapped = [&]() -> Status {
        Result<std::string> body = sys.download(release);
        if (!body) return fail(std::move(body.error()));
        program = sys.own_path();
        return swap_in_update(*sys.files, program, *body);
    }();
    if (!swapped) {
        sys.offer_again(release);
        sys.box("Η ενημέρωση δεν ολοκληρώθηκε:\n" + swapped.error().text +
                    "\n\nΜπορείτε να δοκιμάσετε ξανά ή να κατεβάσετε τη νέα έκδοση από το " + sys.download_page + ".",
                BOX_OK | BOX_ICON_ERROR);
        return;
    }
    // The same path now holds the new version.
    if (sys.start_new_copy(*program)) {
        sys.post_quit();
        return;
    }
    sys.box(UPDATE_NOT_STARTED_TEXT, BOX_OK | BOX_ICON_INFO);
}

void run_start_cleanup(StartCleanupSystem& sys) {
    const std::optional<std::string> own = sys.own_path();
    const std::optional<UpdateFilePaths> paths = own ? update_file_paths(*own) : std::nullopt;
    if (!sys.after_update_marker()) {
        // Leftovers of an interrupted update.
        if (paths) {
            (void)sys.remove(paths->new_file);
            (void)sys.remove(paths->old_file);
        }
        return;
    }
    sys.remove_marker();
    for (int i = 0; i < 100 && sys.old_window_present(); ++i) sys.sleep(std::chrono::milliseconds(150));
    sys.sleep(std::chrono::milliseconds(400));
    if (paths) {
        // The old process may still hold its file for a moment after its
        // window went.
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (sys.remove(paths->old_file)) break;
            if (!sys.exists(paths->old_file)) break;
            sys.sleep(std::chrono::milliseconds(300));
        }
    }
    if (sys.running_from_install_dir()) sys.set_display_version(PROGRAM_VERSION);
}

std::vector<std::u16string> full_access_arguments(bool on_now, const std::string& data_folder) {
    if (on_now) return {u"service-uninstall"};
    return {u"service-install", utf8_to_utf16(data_folder)};
}

void run_set_full_access(bool on_now, FullAccessSystem& sys) {
    const ElevatedOutcome outcome = sys.run_elevated(full_access_arguments(on_now, on_now ? "" : sys.data_folder()));
    if (!outcome.started || outcome.exit_code != 0) return;
    sys.box(on_now ? FULL_ACCESS_OFF_TEXT : FULL_ACCESS_ON_TEXT, BOX_OK | BOX_ICON_INFO);
    sys.restart();
}

}  // namespace vantrel
