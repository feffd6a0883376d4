#include "app/service_commands.h"

#include <windows.h>
#include <shlobj.h>

#include <optional>
#include <string>
#include <vector>

#include "app/delayed_removal.h"
#include "app/remove_tree.h"
#include "drawing/wide.h"
#include "drawing/window_helpers.h"
#include "ground/files.h"
#include "ground/syserr.h"
#include "ground/text.h"
#include "host/access.h"
#include "service/data_folder.h"
#include "service/paths.h"
#include "service/service_win.h"
#include "service/kernel_handle_win.h"
#include "service/update.h"
#include "transport/identity.h"
#include "transport/protect.h"
#include "transport/settings.h"
#include "web/account.h"

namespace vantrel {

namespace {

constexpr const wchar_t* SERVICE_DESCRIPTION =
    L"Vantrel: πλήρης πρόσβαση στον υπολογιστή (παράθυρα διαχειριστή, UAC, οθόνη κλειδώματος).";
constexpr int FAILED_EXIT_CODE = 3;

// Ends the process with exit code 3 once the box is closed, so a caller goes on only after
// success. ExitProcess does not unwind the stack: destructors of the callers' locals do not run.
[[noreturn]] void fail_with_box(const char* prefix, const Error& error) {
    ownerless_message_box(std::string(prefix) + error.text, MB_ICONERROR);
    ExitProcess(FAILED_EXIT_CODE);
}

// Install and uninstall ask this before they touch anything. Under UAC an administrator's program
// that was not elevated fails it too.
Status require_administrator() {
    if (!IsUserAnAdmin()) return fail(ErrorKind::PermissionDenied, "χρειάζονται δικαιώματα διαχειριστή");
    return {};
}

// True for a folder as well as a file. A path whose attributes cannot be read counts as absent.
bool name_exists(const std::string& path) {
    return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The quotes keep a path with spaces in one piece when Windows splits the line into program and
// arguments.
std::wstring service_command_line() { return L"\"" + to_wide(service_exe_path()) + L"\" service-run"; }

Status register_and_start_service() {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm.h) return fail(system_error(GetLastError()));
    const std::wstring name = to_wide(SERVICE_NAME);
    const std::wstring line = service_command_line();
    ScHandle service(OpenServiceW(scm.h, name.c_str(), SERVICE_ALL_ACCESS));
    // A repeated install keeps the existing service and renews only its start type and command
    // line; SERVICE_NO_CHANGE and the nulls leave its other settings as they are.
    if (service.h) {
        ChangeServiceConfigW(service.h, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, line.c_str(),
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
        // The null account name near the end makes the service run as LocalSystem, not as the user
        // who installs it.
        service.h = CreateServiceW(scm.h, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, line.c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
        if (!service.h) return fail(system_error(GetLastError()));
    }
    // SERVICE_DESCRIPTIONW wants a mutable pointer, so the constant is copied into a string that
    // lives through the call.
    std::wstring description = SERVICE_DESCRIPTION;
    SERVICE_DESCRIPTIONW desc{description.data()};
    ChangeServiceConfig2W(service.h, SERVICE_CONFIG_DESCRIPTION, &desc);
    // Delays are in milliseconds: 5 s after the first and second failure, 30 s after the third and
    // any later one, since Windows repeats the last action. The count starts again after 86400 s,
    // one day, without a failure.
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 30000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 86400;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    ChangeServiceConfig2W(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    if (!StartServiceW(service.h, 0, nullptr)) {
        const DWORD code = GetLastError();
        // A service that is already running is the wanted result, not an error.
        if (code != ERROR_SERVICE_ALREADY_RUNNING) return fail(system_error(code));
    }
    return {};
}

// Returns at the first failing step. Registration comes last, so the service is not started before
// its program, identity and config are in place.
Status install_service(const cmd::ServiceInstall& command) {
    if (Status st = require_administrator(); !st) return st;
    const std::optional<std::wstring> own = own_program_path();
    if (!own) return fail(system_error(ERROR_FILENAME_EXCED_RANGE));
    const std::string own_path = from_wide(*own);

    // The given folder counts only when it holds an identity.key; otherwise the source is this
    // process's own data folder.
    const std::string source = command.settings_folder && name_exists(join_path(*command.settings_folder, "identity.key"))
                                   ? *command.settings_folder
                                   : data_dir();
    Result<Identity> user_identity = load_or_create_identity(source);
    if (!user_identity) return fail(user_identity.error());
    // Kept to compare with the id that is loaded from the service's folder after the copy.
    const DeviceId device = user_identity->device_id();

    // Both loads must come before the home folder and the protection scope change below. A missing
    // password or token is simply not carried over.
    set_home_env(source);
    const std::optional<PermanentPassword> password = load_permanent_password();
    const std::optional<std::string> token = load_account_token();
    std::optional<std::string> config;
    // The config is optional: if it cannot be read or is not valid UTF-8 it is left out and the
    // install goes on.
    if (Result<std::string> text = read_file_text(join_path(source, "config.txt")); text && is_valid_utf8(*text))
        config = std::move(*text);

    // Windows does not let the file of a running program be overwritten, so the service stops
    // before its copy is replaced.
    stop_service();

    if (Status st = create_directories(service_dir()); !st) return st;
    if (Status st = install_program_copy(*system_program_files(), own_path, service_exe_path()); !st) return st;

    const std::string data = service_data_dir();
    // Only the parent is created here; the data folder itself is left to
    // prepare_service_data_folder, which must succeed before the key is written into it.
    if (Status st = create_directories(parent_path(data)); !st) return st;
    if (Status st = prepare_service_data_folder(*system_folder_security(), data); !st) return st;

    Result<std::vector<std::uint8_t>> key = read_file(join_path(source, "identity.key"));
    if (!key) return fail(key.error());
    if (Status st = write_file(join_path(data, "identity.key"), *key); !st) return st;
    if (config)
        if (Status st = write_file(join_path(data, "config.txt"), *config); !st) return st;

    // The service runs under another account than the installing user, so the password and token
    // are stored again below with this flag set. It is not set back and holds for the rest of the
    // process.
    MACHINE_SCOPE_PROTECTION.store(true);
    set_home_env(data);
    Result<Identity> service_identity = load_or_create_identity(data);
    if (!service_identity) return fail(service_identity.error());
    // The copied key must give the same device id as the source. A mismatch ends the install
    // before the service is registered.
    if (service_identity->device_id() != device)
        return fail(ErrorKind::InvalidData, "η ταυτότητα δεν μεταφέρθηκε σωστά");
    if (password)
        if (Status st = store_permanent_password(*password); !st) return st;
    if (token)
        if (Status st = store_account_token(*token); !st) return st;

    return register_and_start_service();
}

// The real files of remove_tree, through the wide calls.
class WindowsTreeFiles final : public TreeFiles {
public:
    // Nullopt means that the attributes could not be read, as for a missing path. The entry's name
    // stays empty, because the caller already has the path.
    std::optional<TreeEntry> at(const std::string& path) override {
        const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
        return entry("", attributes);
    }
    // Gives bare names without the folder; a folder that cannot be opened lists as empty. The
    // entries "." and ".." are skipped, or a walk down the tree would come back to the folder
    // itself and climb to its parent.
    std::vector<TreeEntry> list(const std::string& folder) override {
        std::vector<TreeEntry> out;
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((to_wide(folder) + L"\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return out;
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            out.push_back(entry(from_wide(name), found.dwFileAttributes));
        } while (FindNextFileW(find, &found));
        FindClose(find);
        return out;
    }
    // DeleteFileW refuses a read-only file. Only that bit is cleared; the other attributes are
    // written back as they were.
    void clear_read_only(const std::string& path) override {
        const std::wstring w = to_wide(path);
        const DWORD attributes = GetFileAttributesW(w.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(w.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    void remove_file(const std::string& path) override { DeleteFileW(to_wide(path).c_str()); }
    // Takes only an empty folder, so the contents must go first. On a junction or folder link it
    // removes the link and leaves the target alone.
    void remove_folder(const std::string& path) override { RemoveDirectoryW(to_wide(path).c_str()); }

private:
    // A junction or a link to a folder carries both the directory and the reparse point attribute,
    // so both flags can be true at once.
    static TreeEntry entry(std::string name, DWORD attributes) {
        return {std::move(name), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0, (attributes & FILE_ATTRIBUTE_READONLY) != 0};
    }
};

// The program folder may stay locked a moment after the service stopped: it
// goes a few seconds later. A failed start leaves it, like any other file
// the removal cannot delete.
void remove_program_folder_later() { (void)remove_folder_later(service_dir()); }

// Only missing administrator rights make this fail. A service that is not registered is no error,
// so an uninstall can be repeated.
Status uninstall_service() {
    if (Status st = require_administrator(); !st) return st;
    stop_service();
    if (ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)); scm.h) {
        // DeleteService only marks the service: it disappears once it has stopped and the last
        // handle to it is closed.
        ScHandle service(OpenServiceW(scm.h, to_wide(SERVICE_NAME).c_str(), DELETE));
        if (service.h) DeleteService(service.h);
    }
    WindowsTreeFiles files;
    remove_tree(files, service_data_dir());
    remove_program_folder_later();
    return {};
}

}  // namespace

Status run_service_install(const cmd::ServiceInstall& command) {
    if (Status st = install_service(command); !st) fail_with_box("Δεν ενεργοποιήθηκε η πλήρης πρόσβαση:\n", st.error());
    return {};
}

Status run_service_uninstall() {
    if (Status st = uninstall_service(); !st) fail_with_box("Δεν απενεργοποιήθηκε η πλήρης πρόσβαση:\n", st.error());
    return {};
}

Status run_service_process() {
    std::wstring name = to_wide(SERVICE_NAME);
    // A pair of nulls ends the table. The call below blocks until the service has stopped, so name
    // and table stay alive on this stack frame; it fails when the service manager did not start
    // the process.
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) return fail(system_error(GetLastError()));
    return {};
}

}  // namespace vantrel
