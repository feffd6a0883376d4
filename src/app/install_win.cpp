#include <windows.h>

#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/cmdline.h"
#include "app/install.h"
#include "app/main_logic.h"
#include "drawing/wide.h"
#include "ground/env.h"
#include "ground/text.h"
#include "ground/wide_win.h"
#include "service/service_win.h"
#include "web/https.h"

namespace vantrel {

namespace {

void not_yet() { message_box(NOT_YET_AVAILABLE_TEXT, BOX_OK | BOX_ICON_INFO); }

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
    if (const std::optional<std::wstring> exe = own_program_path()) {
        const std::vector<std::u16string> env =
            child_environment(current_environment(), {}, {{u"KIVRA_AFTER_UPDATE", utf8_to_utf16(PROGRAM_VERSION)}});
        std::u16string block = environment_block(env);
        const std::u16string command = child_command_line(ground::as_u16(*exe), {});
        std::wstring line(command.begin(), command.end());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, FALSE,
                           CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS, block.data(), nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
    }
    post_to_main_window(WM_APP_QUIT);
}

void after_update_cleanup() {
    const std::optional<std::string> marker = get_env("KIVRA_AFTER_UPDATE");
    if (!marker) return;
    (void)unset_env("KIVRA_AFTER_UPDATE");
    for (int i = 0; i < 100 && FindWindowW(L"VantrelMain", nullptr); ++i) Sleep(150);
    Sleep(400);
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
    not_yet();
    // Nothing was downloaded: the bar offers the release again.
    if (AppState* app = app_state()) {
        app->update_state.set(UpdateState{UpdateState::Kind::Available, std::move(release), {}});
        post_refresh(*app);
    }
}

void set_full_access(bool) { not_yet(); }

}  // namespace vantrel
