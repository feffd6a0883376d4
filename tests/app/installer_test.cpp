#include "app/installer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/cmdline.h"
#include "app/system_tools.h"
#include "ground/text.h"

namespace vantrel {
namespace {

const std::string DIR = "C:\\t\\O’Brien %OS% & x\\AppData\\Local\\Programs\\Vantrel";
const std::string EXE = DIR + "\\Vantrel.exe";
const std::string OLD = DIR + "\\Vantrel.old.exe";
const std::string SRC = "C:\\Users\\x\\Downloads\\Vantrel.exe";

const std::u16string REG = u"C:\\windows\\system32\\reg.exe";

std::string u8(std::u16string_view s) { return utf16_to_utf8_lossy(s); }

// Records every call in order; an operation named in `failing` fails once.
struct FakeInstaller final : InstallerSystem, ProgramFiles {
    std::optional<std::string> own = SRC;
    std::map<std::string, std::string> files_on_disk = {{SRC, "new"}};
    std::multiset<std::string> failing;
    bool same = false;
    std::vector<std::string> log;

    bool fails(const std::string& op) {
        log.push_back(op);
        auto it = failing.find(op);
        if (it == failing.end()) return false;
        failing.erase(it);
        return true;
    }

    Result<std::string> own_program() override {
        if (!own) return std::unexpected(Error::other("χωρίς διαδρομή"));
        return *own;
    }
    std::string install_dir() override { return DIR; }
    std::string installed_exe_path() override { return EXE; }
    Status create_folder(const std::string& path) override {
        if (fails("mkdir " + path)) return fail(ErrorKind::PermissionDenied, "άρνηση πρόσβασης");
        return {};
    }
    bool same_path(const std::string&, const std::string&) override { return same; }
    ProgramFiles& files() override { return *this; }
    Status run_powershell(std::u16string_view script, const ToolVariables& variables) override {
        std::string line = "powershell " + u8(script);
        for (const auto& [name, value] : variables) line += " | " + u8(name) + "=" + u8(value);
        if (fails(line)) return fail(tool_failed(1));
        return {};
    }
    Status run_reg(std::span<const std::u16string> args) override {
        // As reg.exe will read it back: through the child's command line.
        const std::vector<std::u16string> read = split_command_line(child_command_line(REG, args));
        std::string line = "reg";
        for (const auto& a : read) line += " [" + u8(a) + "]";
        if (fails(line)) return fail(tool_failed(5));
        return {};
    }
    bool autostart_on() override { return !fails("autostart on"); }
    void box(std::string_view text, bool error) override { log.push_back((error ? "error " : "info ") + std::string(text)); }
    bool start_program(const std::string& path) override { return !fails("start " + path); }

    Status write(const std::string&, std::string_view) override { return fail(ErrorKind::Other, "unused"); }
    Status copy(const std::string& from, const std::string& to) override {
        if (fails("copy " + to) || !files_on_disk.count(from)) return fail(ErrorKind::PermissionDenied, "κλειδωμένο");
        files_on_disk[to] = files_on_disk[from];
        return {};
    }
    Status remove(const std::string& path) override {
        if (fails("remove " + path) || !files_on_disk.erase(path)) return fail(ErrorKind::NotFound, "λείπει");
        return {};
    }
    Status rename(const std::string& from, const std::string& to) override {
        if (fails("rename " + to) || !files_on_disk.count(from) || files_on_disk.count(to))
            return fail(ErrorKind::Other, "δεν μετονομάστηκε");
        files_on_disk[to] = files_on_disk[from];
        files_on_disk.erase(from);
        return {};
    }
    bool exists(const std::string& path) override { return files_on_disk.count(path) != 0; }
};

const std::string UKEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel";
const std::string SKEY = "HKCU\\Software\\Classes\\vantrel";

std::string reg(const std::string& key, const std::string& name, const std::string& type, const std::string& data) {
    return "reg [add] [" + key + "] " + (name.empty() ? "[/ve]" : "[/v] [" + name + "]") + " [/t] [" + type +
           "] [/d] [" + data + "] [/f]";
}

// Every reg.exe argv in order, as the tool reads it back.
const std::vector<std::string> REGISTRY = {
    reg(UKEY, "DisplayName", "REG_SZ", "Vantrel"),
    reg(UKEY, "DisplayVersion", "REG_SZ", "0.9.13"),
    reg(UKEY, "Publisher", "REG_SZ", "Vantrel"),
    reg(UKEY, "DisplayIcon", "REG_SZ", EXE),
    reg(UKEY, "InstallLocation", "REG_SZ", DIR),
    reg(UKEY, "UninstallString", "REG_SZ", "\"" + EXE + "\" uninstall"),
    reg(UKEY, "NoModify", "REG_DWORD", "1"),
    reg(UKEY, "NoRepair", "REG_DWORD", "1"),
    reg(SKEY, "", "REG_SZ", "URL:Vantrel"),
    reg(SKEY, "URL Protocol", "REG_SZ", ""),
    reg(SKEY + "\\DefaultIcon", "", "REG_SZ", "\"" + EXE + "\",0"),
    reg(SKEY + "\\shell\\open\\command", "", "REG_SZ", "\"" + EXE + "\" \"%1\""),
};

const std::string SHORTCUTS = "powershell " + u8(INSTALL_SHORTCUTS_SCRIPT) + " | KIVRA_SHORTCUT_TARGET=" + EXE +
                              " | KIVRA_SHORTCUT_FOLDER=" + DIR;
const std::string DONE = std::string("info ") + INSTALL_DONE_TEXT;

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(InstallerTest, ShortcutScriptIsConstantAndReadsThePathsFromItsEnvironment) {
    EXPECT_EQ(u8(INSTALL_SHORTCUTS_SCRIPT),
              "$w = New-Object -ComObject WScript.Shell; foreach ($d in @([Environment]::GetFolderPath('Desktop'), "
              "[Environment]::GetFolderPath('Programs'))) { $s = $w.CreateShortcut((Join-Path $d 'Vantrel.lnk')); "
              "$s.TargetPath = $env:KIVRA_SHORTCUT_TARGET; $s.WorkingDirectory = $env:KIVRA_SHORTCUT_FOLDER; "
              "$s.Description = 'Vantrel - απομακρυσμένη επιφάνεια εργασίας'; $s.Save() }");
}

TEST(InstallerTest, ArgvOfEveryRegistryValueSurvivesTheCommandLine) {
    // Paths that trip a naive quoting: blanks, a quote, a trailing backslash.
    const std::u16string exe = u"C:\\a \"b\\\\\\Vantrel.exe";
    const std::u16string dir = u"C:\\a \"b\\\\\\";
    auto all = uninstall_entry_args(exe, dir, u"0.9.13");
    const auto scheme = url_scheme_args(exe);
    all.insert(all.end(), scheme.begin(), scheme.end());
    ASSERT_EQ(all.size(), 12u);
    for (const auto& args : all) EXPECT_EQ(split_command_line(child_command_line(REG, args)), args);
    EXPECT_EQ(all[4].back(), u"/f");
    EXPECT_EQ(all[4][7], dir);
    EXPECT_EQ(all[5][7], u"\"" + exe + u"\" uninstall");
}

struct Case {
    const char* name;
    void (*set)(FakeInstaller&);
    std::vector<std::string> calls;
    bool started;
    std::map<std::string, std::string> files_after;
};

TEST(InstallerTest, PlanTable) {
    const std::vector<std::string> after_copy = cat(cat({SHORTCUTS}, REGISTRY), {"autostart on", DONE, "start " + EXE});
    const std::map<std::string, std::string> copied = {{SRC, "new"}, {EXE, "new"}};
    const std::string mkdir = "mkdir " + DIR;
    const std::string copy = "copy " + EXE;
    const std::string failed = "error Η εγκατάσταση απέτυχε:\n";
    const Case cases[] = {
        {"first install", [](FakeInstaller&) {}, cat({mkdir, copy}, after_copy), true, copied},
        {"from the installed copy: no copy, all else rewritten",
         [](FakeInstaller& s) { s.same = true; s.own = EXE; s.files_on_disk = {{EXE, "cur"}}; },
         cat({mkdir}, after_copy), true, {{EXE, "cur"}}},
        {"older installed copy unlocked: overwritten",
         [](FakeInstaller& s) { s.files_on_disk[EXE] = "cur"; },
         cat({mkdir, copy}, after_copy), true, copied},
        {"older installed copy running: moved aside",
         [](FakeInstaller& s) { s.files_on_disk[EXE] = "cur"; s.failing = {"copy " + EXE}; },
         cat({mkdir, copy, "remove " + OLD, "rename " + OLD, copy}, after_copy), true,
         {{SRC, "new"}, {EXE, "new"}, {OLD, "cur"}}},
        {"own path unknown", [](FakeInstaller& s) { s.own.reset(); }, {failed + "χωρίς διαδρομή"}, false,
         {{SRC, "new"}}},
        {"folder not creatable", [](FakeInstaller& s) { s.failing = {"mkdir " + DIR}; },
         {mkdir, failed + "άρνηση πρόσβασης"}, false, {{SRC, "new"}}},
        {"copy fails", [](FakeInstaller& s) { s.failing = {"copy " + EXE}; }, {mkdir, copy, failed + "κλειδωμένο"},
         false, {{SRC, "new"}}},
        {"running copy cannot be moved aside",
         [](FakeInstaller& s) { s.files_on_disk[EXE] = "cur"; s.failing = {"copy " + EXE, "rename " + OLD}; },
         {mkdir, copy, "remove " + OLD, "rename " + OLD, failed + "δεν μετονομάστηκε"}, false,
         {{SRC, "new"}, {EXE, "cur"}}},
        {"second copy fails",
         [](FakeInstaller& s) { s.files_on_disk[EXE] = "cur"; s.failing = {"copy " + EXE, "copy " + EXE}; },
         {mkdir, copy, "remove " + OLD, "rename " + OLD, copy, failed + "κλειδωμένο"}, false,
         {{SRC, "new"}, {OLD, "cur"}}},
        {"powershell fails", [](FakeInstaller& s) { s.failing = {SHORTCUTS}; },
         {mkdir, copy, SHORTCUTS, failed + "η εντολή απέτυχε (1)"}, false, copied},
        {"autostart fails: ignored", [](FakeInstaller& s) { s.failing = {"autostart on"}; },
         cat({mkdir, copy}, after_copy), true, copied},
        {"installed copy does not start: the window stays",
         [](FakeInstaller& s) { s.failing = {"start " + EXE}; }, cat({mkdir, copy}, after_copy), false, copied},
    };
    for (const Case& c : cases) {
        FakeInstaller s;
        c.set(s);
        EXPECT_EQ(install(s, "0.9.13"), c.started) << c.name;
        EXPECT_EQ(s.log, c.calls) << c.name;
        EXPECT_EQ(s.files_on_disk, c.files_after) << c.name;
    }
}

// A failing reg.exe at each of the twelve values stops right there.
TEST(InstallerTest, RegistryFailureAtEachValueStops) {
    for (std::size_t i = 0; i < REGISTRY.size(); ++i) {
        FakeInstaller s;
        s.failing = {REGISTRY[i]};
        EXPECT_FALSE(install(s, "0.9.13")) << i;
        std::vector<std::string> want = {"mkdir " + DIR, "copy " + EXE, SHORTCUTS};
        want.insert(want.end(), REGISTRY.begin(), REGISTRY.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        want.push_back("error Η εγκατάσταση απέτυχε:\nη εντολή απέτυχε (5)");
        EXPECT_EQ(s.log, want) << i;
    }
}

}  // namespace
}  // namespace vantrel
