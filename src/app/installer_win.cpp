#include "app/installer.h"

#include <windows.h>

#include "app/app_state.h"
#include "app/cmdline.h"
#include "app/install.h"
#include "app/system_tools.h"
#include "drawing/wide.h"
#include "ground/files.h"
#include "ground/text.h"
#include "ground/wide_win.h"
#include "web/https.h"

namespace vantrel {

namespace {

class RealInstallerSystem final : public InstallerSystem {
public:
    Result<std::string> own_program() override {
        std::optional<std::string> own = own_program_file();
        if (!own) return std::unexpected(Error::other("η διαδρομή του προγράμματος δεν βρέθηκε"));
        return *own;
    }
    std::string install_dir() override { return vantrel::install_dir(); }
    std::string installed_exe_path() override { return vantrel::installed_exe_path(); }
    Status create_folder(const std::string& path) override { return create_directories(path); }
    bool same_path(const std::string& a, const std::string& b) override {
        const std::optional<std::string> ca = canonical_path(a);
        const std::optional<std::string> cb = canonical_path(b);
        return ca && cb && *ca == *cb;
    }
    ProgramFiles& files() override { return *files_; }
    Status run_powershell(std::u16string_view script, const ToolVariables& variables) override {
        return vantrel::run_powershell(script, variables);
    }
    Status run_reg(std::span<const std::u16string> args) override { return run_system_tool(REG_TOOL, args); }
    bool autostart_on() override { return set_autostart(true); }
    void box(std::string_view text, bool error) override {
        message_box(std::string(text), BOX_OK | (error ? BOX_ICON_ERROR : BOX_ICON_INFO));
    }
    bool start_program(const std::string& path) override {
        const std::wstring exe = to_wide(path);
        const std::u16string command = child_command_line(ground::as_u16(exe), {});
        std::wstring line(command.begin(), command.end());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return true;
    }

private:
    std::unique_ptr<ProgramFiles> files_ = system_program_files();
};

}  // namespace

void run_installer() {
    RealInstallerSystem system;
    // The installed copy opens its own window; nothing of this one is
    // cleaned up on the way out.
    if (install(system, PROGRAM_VERSION)) ExitProcess(0);
}

}  // namespace vantrel
