#include "app/installer.h"

#include "app/uninstall.h"
#include "ground/text.h"

namespace vantrel {

namespace {

std::u16string user_key(const char* key) { return u"HKCU\\" + utf8_to_utf16(key); }

std::u16string quoted(std::u16string_view path) {
    std::u16string text;
    text.reserve(path.size() + 2);
    text.push_back(u'"');
    text.append(path);
    text.push_back(u'"');
    return text;
}

}  // namespace

std::vector<std::u16string> reg_add_args(std::u16string_view key, const std::optional<std::u16string>& name,
                                         std::u16string_view type, std::u16string_view data) {
    std::vector<std::u16string> args = {u"add", std::u16string(key)};
    if (name) {
        args.push_back(u"/v");
        args.push_back(*name);
    } else {
        args.push_back(u"/ve");
    }
    for (std::u16string_view a : {std::u16string_view(u"/t"), type, std::u16string_view(u"/d"), data,
                                  std::u16string_view(u"/f")})
        args.emplace_back(a);
    return args;
}

std::vector<std::vector<std::u16string>> uninstall_entry_args(std::u16string_view exe, std::u16string_view folder,
                                                              std::u16string_view version) {
    const std::u16string key = user_key(UNINSTALL_ENTRY_KEY);
    const std::pair<const char16_t*, std::u16string> sz[] = {
        {u"DisplayName", u"Vantrel"},
        {u"DisplayVersion", std::u16string(version)},
        {u"Publisher", u"Vantrel"},
        {u"DisplayIcon", std::u16string(exe)},
        {u"InstallLocation", std::u16string(folder)},
        {u"UninstallString", quoted(exe) + u" uninstall"},
    };
    std::vector<std::vector<std::u16string>> all;
    for (const auto& [name, data] : sz) all.push_back(reg_add_args(key, std::u16string(name), u"REG_SZ", data));
    for (const char16_t* name : {u"NoModify", u"NoRepair"})
        all.push_back(reg_add_args(key, std::u16string(name), u"REG_DWORD", u"1"));
    return all;
}

std::vector<std::vector<std::u16string>> url_scheme_args(std::u16string_view exe) {
    const std::u16string key = user_key(URL_SCHEME_KEY);
    return {
        reg_add_args(key, std::nullopt, u"REG_SZ", u"URL:Vantrel"),
        reg_add_args(key, std::u16string(u"URL Protocol"), u"REG_SZ", u""),
        reg_add_args(key + u"\\DefaultIcon", std::nullopt, u"REG_SZ", quoted(exe) + u",0"),
        reg_add_args(key + u"\\shell\\open\\command", std::nullopt, u"REG_SZ", quoted(exe) + u" \"%1\""),
    };
}

ToolVariables shortcut_variables(std::u16string_view exe, std::u16string_view folder) {
    return {{SHORTCUT_TARGET_VARIABLE, std::u16string(exe)}, {SHORTCUT_FOLDER_VARIABLE, std::u16string(folder)}};
}

bool install(InstallerSystem& system, std::string_view version) {
    const auto failed = [&](const Error& e) {
        system.box(INSTALL_FAILED_PREFIX + e.text, true);
        return false;
    };

    const Result<std::string> own = system.own_program();
    if (!own) return failed(own.error());
    const std::string folder = system.install_dir();
    if (Status st = system.create_folder(folder); !st) return failed(st.error());
    const std::string target = system.installed_exe_path();
    if (!system.same_path(*own, target)) {
        if (Status st = install_program_copy(system.files(), *own, target); !st) return failed(st.error());
    }

    const std::u16string exe = utf8_to_utf16(target);
    // The program's folder is the installation folder.
    if (Status st = system.run_powershell(INSTALL_SHORTCUTS_SCRIPT, shortcut_variables(exe, utf8_to_utf16(folder)));
        !st)
        return failed(st.error());
    for (const auto& args : uninstall_entry_args(exe, utf8_to_utf16(folder), utf8_to_utf16(version))) {
        if (Status st = system.run_reg(args); !st) return failed(st.error());
    }
    for (const auto& args : url_scheme_args(exe)) {
        if (Status st = system.run_reg(args); !st) return failed(st.error());
    }
    (void)system.autostart_on();

    system.box(INSTALL_DONE_TEXT, false);
    return system.start_program(target);
}

}  // namespace vantrel
