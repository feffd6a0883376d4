#include "app/uninstall.h"

#include <windows.h>

#include <vector>

#include "app/app_state.h"
#include "app/delayed_removal.h"
#include "app/install.h"
#include "app/system_tools.h"
#include "drawing/wide.h"
#include "drawing/window_helpers.h"
#include "ground/text.h"
#include "service/service_win.h"

namespace vantrel {

namespace {

class RealUninstallSystem final : public UninstallSystem {
public:
    bool ask(std::string_view text) override {
        return MessageBoxW(nullptr, to_wide(text).c_str(), L"Vantrel", MB_YESNO | MB_ICONQUESTION) == IDYES;
    }
    void box(std::string_view text, BoxKind kind) override {
        ownerless_message_box(text, kind == BoxKind::Error ? MB_ICONERROR : MB_ICONINFORMATION);
    }
    bool main_window_open() override { return main_window() != nullptr; }
    void ask_main_window_to_quit() override {
        if (HWND w = main_window()) PostMessageW(w, WM_APP_QUIT, 0, 0);
    }
    void sleep_ms(unsigned ms) override { Sleep(ms); }
    bool service_installed() override { return vantrel::service_installed(); }
    ElevatedOutcome run_elevated(std::span<const std::u16string> args) override { return vantrel::run_elevated(args); }
    Status run_powershell(std::u16string_view script) override { return vantrel::run_powershell(script); }
    bool delete_user_key(std::string_view key) override {
        const std::vector<std::u16string> args = reg_delete_args(u"HKCU\\" + utf8_to_utf16(key));
        // reg.exe says "failed" for a key that is not there as for one it
        // could not delete: what counts is whether the key is gone.
        (void)run_system_tool(REG_TOOL, args);
        HKEY opened = nullptr;
        const LSTATUS st = RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(key).c_str(), 0, KEY_READ, &opened);
        if (st == ERROR_SUCCESS) RegCloseKey(opened);
        return st == ERROR_FILE_NOT_FOUND;
    }
    bool autostart_off() override { return set_autostart(false); }
    std::string install_dir() override { return vantrel::install_dir(); }
    Status remove_folder_later(const std::string& folder) override { return vantrel::remove_folder_later(folder); }

private:
    static HWND main_window() { return FindWindowW(L"VantrelMain", nullptr); }
};

}  // namespace

Status run_uninstall() {
    RealUninstallSystem system;
    return uninstall(system);
}

}  // namespace vantrel
