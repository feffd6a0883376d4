#include "app/uninstall.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/delayed_removal.h"
#include "app/install.h"
#include "ground/files.h"
#include "app/system_tools.h"
#include "ground/text.h"

namespace vantrel {
namespace {

// Records every call in order; each answer is set by the case.
struct FakeSystem final : UninstallSystem {
    bool yes = true;
    int windows_left = 0;  // the main window goes after this many quit posts; -1 never
    bool service = false;
    ElevatedOutcome elevated{true, 0};
    Status powershell = {};
    std::vector<std::string> keys_that_stay;
    bool autostart_ok = true;
    Status removal = {};
    std::vector<std::string> log;

    bool ask(std::string_view text) override {
        log.push_back("ask " + std::string(text));
        return yes;
    }
    void box(std::string_view text, BoxKind kind) override {
        log.push_back(std::string(kind == BoxKind::Error ? "error " : "info ") + std::string(text));
    }
    bool main_window_open() override { return windows_left != 0; }
    void ask_main_window_to_quit() override {
        log.push_back("quit");
        if (windows_left > 0) --windows_left;
    }
    void sleep_ms(unsigned ms) override { log.push_back("sleep " + std::to_string(ms)); }
    bool service_installed() override { return service; }
    ElevatedOutcome run_elevated(std::span<const std::u16string> args) override {
        std::string line = "elevated";
        for (const auto& a : args) line += " " + utf16_to_utf8_lossy(a);
        log.push_back(line);
        return elevated;
    }
    Status run_powershell(std::u16string_view script) override {
        log.push_back("powershell " + utf16_to_utf8_lossy(script));
        return powershell;
    }
    bool delete_user_key(std::string_view key) override {
        log.push_back("delete " + std::string(key));
        for (const auto& k : keys_that_stay)
            if (k == key) return false;
        return true;
    }
    bool autostart_off() override {
        log.push_back("autostart off");
        return autostart_ok;
    }
    std::string install_dir() override { return "C:\\Users\\Ελένη\\AppData\\Local\\Programs\\Vantrel"; }
    Status remove_folder_later(const std::string& folder) override {
        log.push_back("remove " + folder);
        return removal;
    }
};

const std::string kAsk = std::string("ask ") + UNINSTALL_QUESTION;
const std::string kShortcuts = "powershell " + utf16_to_utf8_lossy(UNINSTALL_SHORTCUTS_SCRIPT);
const std::string kEntry = std::string("delete ") + UNINSTALL_ENTRY_KEY;
const std::string kScheme = std::string("delete ") + URL_SCHEME_KEY;
const std::string kDone = std::string("info ") + UNINSTALL_DONE;
const std::string kRemove = "remove C:\\Users\\Ελένη\\AppData\\Local\\Programs\\Vantrel";
const std::string kServiceFailed = std::string("error ") + UNINSTALL_SERVICE_FAILED;
const std::string kElevated = "elevated service-uninstall";

struct Case {
    const char* name;
    void (*set)(FakeSystem&);
    std::vector<std::string> calls;
    std::optional<std::string> error;  // none: success
};

TEST(UninstallTest, PlanTable) {
    const std::vector<std::string> rest = {kShortcuts, kEntry, kScheme, "autostart off", kDone, kRemove};
    auto with = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Case cases[] = {
        {"declined", [](FakeSystem& s) { s.yes = false; s.windows_left = 1; s.service = true; }, {kAsk}, {}},
        {"nothing running, no service", [](FakeSystem&) {}, with({kAsk}, rest), {}},
        {"window closes after two posts", [](FakeSystem& s) { s.windows_left = 2; },
         with({kAsk, "quit", "sleep 150", "quit", "sleep 150"}, rest), {}},
        {"window never closes: 20 posts, then on",
         [](FakeSystem& s) { s.windows_left = -1; },
         [&] {
             std::vector<std::string> v = {kAsk};
             for (int i = 0; i < 20; ++i) v.insert(v.end(), {"quit", "sleep 150"});
             return with(v, rest);
         }(),
         {}},
        {"service removed", [](FakeSystem& s) { s.service = true; }, with({kAsk, kElevated}, rest), {}},
        {"elevation declined",
         [](FakeSystem& s) { s.service = true; s.elevated = {false, 0}; },
         {kAsk, kElevated, kServiceFailed},
         {}},
        {"service removal failed",
         [](FakeSystem& s) { s.service = true; s.elevated = {true, 3}; },
         {kAsk, kElevated, kServiceFailed},
         {}},
        {"service removal still running after the wait",
         [](FakeSystem& s) { s.service = true; s.elevated = {true, STILL_ACTIVE_CODE}; },
         {kAsk, kElevated, kServiceFailed},
         {}},
        {"powershell fails",
         [](FakeSystem& s) { s.powershell = fail(tool_failed(1)); },
         {kAsk, kShortcuts},
         "η εντολή απέτυχε (1)"},
        {"uninstall entry stays",
         [](FakeSystem& s) { s.keys_that_stay = {UNINSTALL_ENTRY_KEY}; },
         {kAsk, kShortcuts, kEntry,
          "error η καταχώριση «HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel» δεν "
          "αφαιρέθηκε από το μητρώο"},
         "η καταχώριση «HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantrel» δεν αφαιρέθηκε "
         "από το μητρώο"},
        {"URL scheme stays",
         [](FakeSystem& s) { s.keys_that_stay = {URL_SCHEME_KEY}; },
         {kAsk, kShortcuts, kEntry, kScheme,
          "error η καταχώριση «HKCU\\Software\\Classes\\vantrel» δεν αφαιρέθηκε από το μητρώο"},
         "η καταχώριση «HKCU\\Software\\Classes\\vantrel» δεν αφαιρέθηκε από το μητρώο"},
        {"autostart value stays",
         [](FakeSystem& s) { s.autostart_ok = false; },
         {kAsk, kShortcuts, kEntry, kScheme, "autostart off",
          "error η καταχώριση «HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Vantrel» δεν αφαιρέθηκε "
          "από το μητρώο"},
         "η καταχώριση «HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Vantrel» δεν αφαιρέθηκε από το "
         "μητρώο"},
        {"removal cannot start: after the final box",
         [](FakeSystem& s) { s.removal = fail(ErrorKind::Other, "δεν βρέθηκε"); },
         with({kAsk}, {kShortcuts, kEntry, kScheme, "autostart off", kDone, kRemove,
                       "error ο φάκελος «C:\\Users\\Ελένη\\AppData\\Local\\Programs\\Vantrel» δεν αφαιρέθηκε: "
                       "δεν βρέθηκε"}),
         "ο φάκελος «C:\\Users\\Ελένη\\AppData\\Local\\Programs\\Vantrel» δεν αφαιρέθηκε: δεν βρέθηκε"},
    };
    for (const Case& c : cases) {
        FakeSystem s;
        c.set(s);
        const Status st = uninstall(s);
        EXPECT_EQ(s.log, c.calls) << c.name;
        if (c.error) {
            ASSERT_FALSE(st) << c.name;
            EXPECT_EQ(st.error().text, *c.error) << c.name;
        } else {
            EXPECT_TRUE(st) << c.name << ": " << (st ? "" : st.error().text);
        }
    }
}

// The folder the uninstaller removes: an empty LOCALAPPDATA counts as unset.
TEST(UninstallTest, InstallationFolderFallsBackOnTheTemporaryFolder) {
    const std::string tmp = "T";
    const std::string under_tmp = join_path(join_path(tmp, "Programs"), "Vantrel");
    EXPECT_EQ(install_dir_from(std::nullopt, tmp), under_tmp);
    EXPECT_EQ(install_dir_from(std::string(), tmp), under_tmp);
    EXPECT_EQ(install_dir_from(std::string("L"), tmp), join_path(join_path("L", "Programs"), "Vantrel"));
}

TEST(UninstallTest, ShortcutScriptHoldsNoPath) {
    EXPECT_EQ(utf16_to_utf8_lossy(UNINSTALL_SHORTCUTS_SCRIPT),
              "foreach ($d in @([Environment]::GetFolderPath('Desktop'), [Environment]::GetFolderPath('Programs'))) "
              "{ Remove-Item -LiteralPath (Join-Path $d 'Vantrel.lnk') -ErrorAction SilentlyContinue }");
}

TEST(SystemToolsTest, ArgvAndFailureText) {
    EXPECT_EQ(powershell_args(u"a 'b'"), (std::vector<std::u16string>{u"-NoProfile", u"-NonInteractive",
                                                                      u"-ExecutionPolicy", u"Bypass", u"-Command",
                                                                      u"a 'b'"}));
    EXPECT_EQ(reg_delete_args(u"HKCU\\Software\\Classes\\vantrel"),
              (std::vector<std::u16string>{u"delete", u"HKCU\\Software\\Classes\\vantrel", u"/f"}));
    EXPECT_EQ(tool_failed(5).text, "η εντολή απέτυχε (5)");
}

TEST(DelayedRemovalTest, FixedTextInTheParentFolder) {
    struct R {
        const char* folder;
        std::optional<std::string> directory;  // none: no removal
    };
    const R cases[] = {
        {"C:\\t\\O’Brien %OS% & x\\AppData\\Local\\Programs\\Vantrel",
         "C:\\t\\O’Brien %OS% & x\\AppData\\Local\\Programs"},
        {"C:\\Program Files\\Vantrel", "C:\\Program Files"},
        {"C:\\Program Files\\Vantrel\\", "C:\\Program Files"},
        {"C:\\Vantrel", "C:\\"},
        {"C:\\Program Files\\Other", std::nullopt},
        {"C:\\Program Files\\vantrel", std::nullopt},
        {"Vantrel", std::nullopt},
        {"\\Vantrel", std::nullopt},
        {"", std::nullopt},
    };
    for (const R& c : cases) {
        const std::optional<DelayedRemoval> r = delayed_removal("C:\\windows\\system32", c.folder);
        if (!c.directory) {
            EXPECT_EQ(r, std::nullopt) << c.folder;
            continue;
        }
        ASSERT_TRUE(r) << c.folder;
        EXPECT_EQ(r->program, "C:\\windows\\system32\\cmd.exe");
        EXPECT_EQ(r->directory, *c.directory) << c.folder;
        // No data on the line: cmd.exe would expand %NAME% in it.
        EXPECT_EQ(r->command_line,
                  u"\"C:\\windows\\system32\\cmd.exe\" /D /C ping -n 4 127.0.0.1 >nul & rmdir /S /Q Vantrel");
    }
}

}  // namespace
}  // namespace vantrel
