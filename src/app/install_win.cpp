#include <windows.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/cmdline.h"
#include "app/install.h"
#include "app/main_logic.h"
#include "app/self_update.h"
#include "app/uninstall.h"
#include "drawing/wide.h"
#include "ground/env.h"
#include "ground/files.h"
#include "ground/text.h"
#include "ground/wide_win.h"
#include "service/service_win.h"
#include "service/update.h"
#include "transport/settings.h"
#include "web/https.h"
#include "web/release.h"

namespace vantrel {

namespace {

std::vector<std::u16string> current_environment() {
    std::vector<std::u16string> entries;
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) return entries;
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        entries.emplace_back(reinterpret_cast<const char16_t*>(p));
    }
    FreeEnvironmentStringsW(block);
    return entries;
}

// Starts `program` with no arguments and KIVRA_AFTER_UPDATE in its own
// environment only (this process and its later children never carry it);
// whether it started.
bool start_after_update_copy(const std::string& program) {
    const std::wstring exe = to_wide(program);
    const std::vector<std::u16string> env =
        child_environment(current_environment(), {}, {{u"KIVRA_AFTER_UPDATE", utf8_to_utf16(PROGRAM_VERSION)}});
    std::u16string block = environment_block(env);
    const std::u16string command = child_command_line(ground::as_u16(exe), {});
    std::wstring line(command.begin(), command.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, block.data(), nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace

std::optional<std::string> canonical_path(const std::string& path) {
    HANDLE file = CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring buffer(1024, L'\0');
    DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(file);
    if (n == 0 || n >= buffer.size()) return std::nullopt;
    buffer.resize(n);
    return from_wide(buffer);
}

std::optional<std::string> own_program_file() {
    const std::optional<std::wstring> exe = own_program_path();
    if (!exe) return std::nullopt;
    return from_wide(*exe);
}

bool running_from_install_dir() {
    const std::optional<std::string> own = own_program_file();
    if (!own) return false;
    const auto a = canonical_path(*own);
    const auto b = canonical_path(installed_exe_path());
    return a && b && *a == *b;
}

void restart_self() {
    // No shell in between: the new copy is started directly and waits for
    // this window to go (after_update_cleanup), so no path is ever parsed
    // by cmd.exe.
    if (const std::optional<std::string> exe = own_program_file()) (void)start_after_update_copy(*exe);
    post_to_main_window(WM_APP_QUIT);
}

void after_update_cleanup() {
    StartCleanupSystem sys;
    sys.after_update_marker = [] { return get_env("KIVRA_AFTER_UPDATE"); };
    sys.remove_marker = [] { (void)unset_env("KIVRA_AFTER_UPDATE"); };
    sys.old_window_present = [] { return FindWindowW(L"VantrelMain", nullptr) != nullptr; };
    sys.sleep = [](std::chrono::milliseconds d) { Sleep(static_cast<DWORD>(d.count())); };
    sys.own_path = [] { return own_program_file(); };
    sys.remove = [](const std::string& path) { return remove_file(path); };
    sys.exists = [](const std::string& path) {
        return GetFileAttributesW(to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    sys.running_from_install_dir = [] { return running_from_install_dir(); };
    sys.set_display_version = [](const std::string& version) {
        // Straight into the Apps entry (no reg.exe child): a failure only
        // leaves the old number showing.
        const std::wstring data = to_wide(version);
        (void)RegSetKeyValueW(HKEY_CURRENT_USER, to_wide(UNINSTALL_ENTRY_KEY).c_str(), L"DisplayVersion", REG_SZ,
                              data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    };
    run_start_cleanup(sys);
}

bool set_autostart(bool on) {
    constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    if (!on) {
        const LSTATUS st = RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, L"Vantrel");
        return st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND;
    }
    // Always the installed copy, also when another copy writes the value.
    const std::wstring data = L"\"" + to_wide(installed_exe_path()) + L"\" --background";
    return RegSetKeyValueW(HKEY_CURRENT_USER, run_key, L"Vantrel", REG_SZ, data.c_str(),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

void install_update(ReleaseInfo release) {
    const std::unique_ptr<ProgramFiles> files = system_program_files();
    UpdateSystem sys;
    sys.download = [](const ReleaseInfo& r) { return download_release(r); };
    sys.own_path = [] { return own_program_file(); };
    sys.files = files.get();
    sys.start_new_copy = [](const std::string& program) { return start_after_update_copy(program); };
    sys.post_quit = [] { post_to_main_window(WM_APP_QUIT); };
    sys.offer_again = [](const ReleaseInfo& r) {
        if (AppState* app = app_state()) {
            app->update_state.set(UpdateState{UpdateState::Kind::Available, r, {}});
            post_refresh(*app);
        }
    };
    sys.box = [](const std::string& text, unsigned style) { (void)message_box(text, style); };
    sys.download_page = web_host() + "/download";
    run_install_update(release, sys);
}

void set_full_access(bool on_now) {
    FullAccessSystem sys;
    sys.run_elevated = [](const std::vector<std::u16string>& args) { return run_elevated(args); };
    sys.data_folder = [] { return data_dir(); };
    sys.box = [](const std::string& text, unsigned style) { (void)message_box(text, style); };
    sys.restart = [] { restart_self(); };
    run_set_full_access(on_now, sys);
}

}  // namespace vantrel
