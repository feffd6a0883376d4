#include "app/self_update.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "support/memory_program_files.h"

namespace vantrel {
namespace {

using testing::MemoryFiles;
using Files = std::map<std::string, std::string>;

TEST(UpdateFilePathsTest, Table) {
    struct Case {
        const char* program;
        std::optional<UpdateFilePaths> want;
    };
    const Case cases[] = {
        {"C:\\Users\\Άννα\\AppData\\Local\\Programs\\Vantrel\\Vantrel.exe",
         UpdateFilePaths{"C:\\Users\\Άννα\\AppData\\Local\\Programs\\Vantrel\\Vantrel.new.exe",
                         "C:\\Users\\Άννα\\AppData\\Local\\Programs\\Vantrel\\Vantrel.old.exe"}},
        {"D:\\tools\\remote.exe", UpdateFilePaths{"D:\\tools\\remote.new.exe", "D:\\tools\\remote.old.exe"}},
        // Only the last extension goes, whatever it is.
        {"D:\\a.b\\x.y.EXE", UpdateFilePaths{"D:\\a.b\\x.y.new.exe", "D:\\a.b\\x.y.old.exe"}},
        {"D:\\x\\Vantrel", UpdateFilePaths{"D:\\x\\Vantrel.new.exe", "D:\\x\\Vantrel.old.exe"}},
        {"D:\\x\\prog.bin", UpdateFilePaths{"D:\\x\\prog.new.exe", "D:\\x\\prog.old.exe"}},
        // A name whose only dot leads keeps it.
        {"D:\\x\\.exe", UpdateFilePaths{"D:\\x\\.exe.new.exe", "D:\\x\\.exe.old.exe"}},
        {"C:\\Vantrel.exe", UpdateFilePaths{"C:\\Vantrel.new.exe", "C:\\Vantrel.old.exe"}},
        {"/opt/v/Vantrel.exe", UpdateFilePaths{"/opt/v/Vantrel.new.exe", "/opt/v/Vantrel.old.exe"}},
        // No folder, no file name.
        {"Vantrel.exe", std::nullopt},
        {"C:Vantrel.exe", std::nullopt},
        {"D:\\x\\", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(update_file_paths(c.program), c.want) << c.program;
}

const std::string EXE = "C:\\Users\\Άννα\\AppData\\Local\\Programs\\Vantrel\\Vantrel.exe";
const std::string NEW = "C:\\Users\\Άννα\\AppData\\Local\\Programs\\Vantrel\\Vantrel.new.exe";
const std::string OLD = "C:\\Users\\Άννα\\AppData\\Local\\Programs\\Vantrel\\Vantrel.old.exe";

ReleaseInfo release() { return ReleaseInfo{"0.9.14", "", "/Vantrel.exe", std::string(64, 'a'), 2048}; }

struct UpdateWorld {
    MemoryFiles files;
    Result<std::string> body = std::string("v2");
    std::optional<std::string> own = EXE;
    bool starts = true;
    std::vector<std::string> started;
    int quits = 0;
    std::vector<std::string> offered;
    std::vector<std::pair<std::string, unsigned>> boxes;

    UpdateSystem sys() {
        UpdateSystem s;
        s.download = [this](const ReleaseInfo&) { return body; };
        s.own_path = [this] { return own; };
        s.files = &files;
        s.start_new_copy = [this](const std::string& p) {
            started.push_back(p);
            return starts;
        };
        s.post_quit = [this] { ++quits; };
        s.offer_again = [this](const ReleaseInfo& r) { offered.push_back(r.version); };
        s.box = [this](const std::string& t, unsigned style) { boxes.emplace_back(t, style); };
        s.download_page = "vantrel.example/download";
        return s;
    }
};

std::string failure_box(const std::string& error) {
    return "Η ενημέρωση δεν ολοκληρώθηκε:\n" + error +
           "\n\nΜπορείτε να δοκιμάσετε ξανά ή να κατεβάσετε τη νέα έκδοση από το vantrel.example/download.";
}

TEST(InstallUpdateTest, FailureAtEachStep) {
    struct Case {
        const char* name;
        Result<std::string> body;
        std::optional<std::string> own;
        std::vector<std::string> failing;
        Files after;
        std::string error;  // empty: the swap worked
    };
    const Case cases[] = {
        {"every step works", std::string("v2"), EXE, {}, {{EXE, "v2"}, {OLD, "v1"}}, ""},
        {"download rejected", fail(ErrorKind::InvalidData, "το SHA-256 δεν ταιριάζει"), EXE, {},
         {{EXE, "v1"}, {OLD, "v0"}}, "το SHA-256 δεν ταιριάζει"},
        {"own path unknown", std::string("v2"), std::nullopt, {}, {{EXE, "v1"}, {OLD, "v0"}},
         "άγνωστος φάκελος προγράμματος"},
        {"own path without a folder", std::string("v2"), std::string("Vantrel.exe"), {}, {{EXE, "v1"}, {OLD, "v0"}},
         "άγνωστος φάκελος προγράμματος"},
        {"new file not written", std::string("v2"), EXE, {"write " + NEW}, {{EXE, "v1"}, {OLD, "v0"}, {NEW, "partial"}},
         "δεν γράφτηκε το νέο αρχείο στον φάκελο του Vantrel (δίσκος γεμάτος)"},
        // A leftover old file that cannot go blocks the move aside.
        {"old file stays", std::string("v2"), EXE, {"remove " + OLD}, {{EXE, "v1"}, {OLD, "v0"}},
         "το τρέχον αρχείο δεν μετακινήθηκε (δεν μετονομάστηκε)"},
        {"program not moved aside", std::string("v2"), EXE, {"rename " + OLD}, {{EXE, "v1"}},
         "το τρέχον αρχείο δεν μετακινήθηκε (δεν μετονομάστηκε)"},
        // Rolled back: the program is back under its name and the new file gone.
        {"new file not moved in", std::string("v2"), EXE, {"rename " + EXE}, {{EXE, "v1"}}, "δεν μετονομάστηκε"},
    };
    for (const Case& c : cases) {
        UpdateWorld w;
        w.files.files = {{EXE, "v1"}, {OLD, "v0"}};
        w.files.failing.insert(c.failing.begin(), c.failing.end());
        w.body = c.body;
        w.own = c.own;
        UpdateSystem s = w.sys();
        run_install_update(release(), s);
        EXPECT_EQ(w.files.files, c.after) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(w.started, std::vector<std::string>{EXE}) << c.name;
            EXPECT_EQ(w.quits, 1) << c.name;
            EXPECT_TRUE(w.offered.empty()) << c.name;
            EXPECT_TRUE(w.boxes.empty()) << c.name;
        } else {
            EXPECT_TRUE(w.started.empty()) << c.name;
            EXPECT_EQ(w.quits, 0) << c.name;
            EXPECT_EQ(w.offered, std::vector<std::string>{"0.9.14"}) << c.name;
            ASSERT_EQ(w.boxes.size(), 1u) << c.name;
            EXPECT_EQ(w.boxes[0].first, failure_box(c.error)) << c.name;
            EXPECT_EQ(w.boxes[0].second, BOX_OK | BOX_ICON_ERROR) << c.name;
        }
    }
}

TEST(InstallUpdateTest, NewCopyThatDoesNotStartKeepsThisProcess) {
    UpdateWorld w;
    w.files.files = {{EXE, "v1"}};
    w.starts = false;
    UpdateSystem s = w.sys();
    run_install_update(release(), s);
    EXPECT_EQ(w.files.files, (Files{{EXE, "v2"}, {OLD, "v1"}}));
    EXPECT_EQ(w.quits, 0);
    EXPECT_TRUE(w.offered.empty());
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].first, UPDATE_NOT_STARTED_TEXT);
    EXPECT_EQ(w.boxes[0].second, BOX_OK | BOX_ICON_INFO);
}

TEST(InstallUpdateTest, SecondUpdateInARow) {
    UpdateWorld w;
    w.files.files = {{EXE, "v1"}};
    UpdateSystem s = w.sys();
    run_install_update(release(), s);
    w.body = std::string("v3");
    run_install_update(release(), s);
    EXPECT_EQ(w.files.files, (Files{{EXE, "v3"}, {OLD, "v2"}}));
    EXPECT_EQ(w.quits, 2);
}

// ---- start clean-ups -----------------------------------------------------------------

struct CleanupWorld {
    std::optional<std::string> marker;
    bool marker_removed = false;
    int window_checks_left = 0;  // how many checks still find the old window
    std::vector<int> sleeps;
    std::optional<std::string> own = EXE;
    std::set<std::string> present;
    int stubborn_removals = 0;  // removals of OLD that fail while it stays
    std::vector<std::string> removals;
    bool installed = false;
    std::vector<std::string> versions;

    StartCleanupSystem sys() {
        StartCleanupSystem s;
        s.after_update_marker = [this] { return marker_removed ? std::nullopt : marker; };
        s.remove_marker = [this] { marker_removed = true; };
        s.old_window_present = [this] {
            if (window_checks_left == 0) return false;
            --window_checks_left;
            return true;
        };
        s.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(static_cast<int>(d.count())); };
        s.own_path = [this] { return own; };
        s.remove = [this](const std::string& p) -> Status {
            removals.push_back(p);
            if (p == OLD && stubborn_removals > 0) {
                --stubborn_removals;
                return fail(ErrorKind::PermissionDenied, "σε χρήση");
            }
            if (!present.erase(p)) return fail(ErrorKind::NotFound, "λείπει");
            return {};
        };
        s.exists = [this](const std::string& p) { return present.count(p) != 0; };
        s.running_from_install_dir = [this] { return installed; };
        s.set_display_version = [this](const std::string& v) { versions.push_back(v); };
        return s;
    }
};

TEST(StartCleanupTest, OrdinaryStartRemovesLeftoversOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> own;
        std::set<std::string> before, after;
        std::vector<std::string> removals;
    };
    const Case cases[] = {
        {"both leftovers", EXE, {EXE, NEW, OLD}, {EXE}, {NEW, OLD}},
        {"nothing left over", EXE, {EXE}, {EXE}, {NEW, OLD}},
        {"own path unknown", std::nullopt, {EXE, NEW, OLD}, {EXE, NEW, OLD}, {}},
        {"own path without a folder", std::string("Vantrel.exe"), {EXE, NEW}, {EXE, NEW}, {}},
    };
    for (const Case& c : cases) {
        CleanupWorld w;
        w.own = c.own;
        w.present = c.before;
        w.stubborn_removals = 0;
        w.installed = true;
        StartCleanupSystem s = w.sys();
        run_start_cleanup(s);
        EXPECT_EQ(w.present, c.after) << c.name;
        EXPECT_EQ(w.removals, c.removals) << c.name;
        EXPECT_TRUE(w.sleeps.empty()) << c.name;
        EXPECT_TRUE(w.versions.empty()) << c.name;
    }
}

TEST(StartCleanupTest, AfterUpdateTable) {
    struct Case {
        const char* name;
        int window_checks;
        int stubborn;
        bool installed;
        std::set<std::string> after;
        int old_removals;
        std::vector<int> sleeps;
        std::vector<std::string> versions;
    };
    const std::vector<int> gone_at_once{400};
    std::vector<int> waited_out(100, 150);
    waited_out.push_back(400);
    std::vector<int> ten_failures{400};
    for (int i = 0; i < 10; ++i) ten_failures.push_back(300);
    const Case cases[] = {
        {"old window already gone, file deleted", 0, 0, true, {EXE, NEW}, 1, gone_at_once, {"0.9.13"}},
        {"old window closes after two checks", 2, 0, false, {EXE, NEW}, 1, {150, 150, 400}, {}},
        {"old window stays: 15 s at most", 1000, 0, false, {EXE, NEW}, 1, waited_out, {}},
        {"old file held twice, then deleted", 0, 2, true, {EXE, NEW}, 3, {400, 300, 300}, {"0.9.13"}},
        {"old file never goes: ten attempts", 0, 1000, true, {EXE, NEW, OLD}, 10, ten_failures, {"0.9.13"}},
    };
    for (const Case& c : cases) {
        CleanupWorld w;
        w.marker = "0.9.13";
        w.window_checks_left = c.window_checks;
        w.stubborn_removals = c.stubborn;
        w.installed = c.installed;
        w.present = {EXE, NEW, OLD};
        StartCleanupSystem s = w.sys();
        run_start_cleanup(s);
        EXPECT_TRUE(w.marker_removed) << c.name;
        EXPECT_EQ(w.present, c.after) << c.name;
        EXPECT_EQ(static_cast<int>(w.removals.size()), c.old_removals) << c.name;
        for (const std::string& r : w.removals) EXPECT_EQ(r, OLD) << c.name;
        EXPECT_EQ(w.sleeps, c.sleeps) << c.name;
        EXPECT_EQ(w.versions, c.versions) << c.name;
    }
}

TEST(StartCleanupTest, AfterUpdateWithoutOwnPathStillRewritesTheVersion) {
    CleanupWorld w;
    w.marker = "";
    w.own = std::nullopt;
    w.installed = true;
    StartCleanupSystem s = w.sys();
    run_start_cleanup(s);
    EXPECT_TRUE(w.marker_removed);
    EXPECT_TRUE(w.removals.empty());
    EXPECT_EQ(w.versions, std::vector<std::string>{"0.9.13"});
}

// ---- full access ---------------------------------------------------------------------

TEST(FullAccessTest, ElevatedArgumentsAndOutcomes) {
    struct Case {
        const char* name;
        bool on_now;
        ElevatedOutcome outcome;
        std::vector<std::u16string> args;
        std::vector<std::string> boxes;
        int restarts;
    };
    const std::vector<std::u16string> install{u"service-install", u"C:\\Users\\Ο’Brien %OS%\\AppData\\Roaming\\Vantrel\\"};
    const std::vector<std::u16string> uninstall{u"service-uninstall"};
    const Case cases[] = {
        {"switch on", false, {true, 0}, install, {FULL_ACCESS_ON_TEXT}, 1},
        {"switch off", true, {true, 0}, uninstall, {FULL_ACCESS_OFF_TEXT}, 1},
        {"install failed: its own box", false, {true, 3}, install, {}, 0},
        {"uninstall failed", true, {true, 3}, uninstall, {}, 0},
        {"prompt declined", false, {false, 0}, install, {}, 0},
        {"copy still running after the wait", false, {true, 259}, install, {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<std::u16string>> runs;
        std::vector<std::string> boxes;
        int restarts = 0;
        FullAccessSystem s;
        s.run_elevated = [&](const std::vector<std::u16string>& a) {
            runs.push_back(a);
            return c.outcome;
        };
        s.data_folder = [] { return std::string("C:\\Users\\Ο’Brien %OS%\\AppData\\Roaming\\Vantrel\\"); };
        s.box = [&](const std::string& t, unsigned style) {
            boxes.push_back(t);
            EXPECT_EQ(style, BOX_OK | BOX_ICON_INFO);
        };
        s.restart = [&] { ++restarts; };
        run_set_full_access(c.on_now, s);
        EXPECT_EQ(runs, std::vector<std::vector<std::u16string>>{c.args}) << c.name;
        EXPECT_EQ(boxes, c.boxes) << c.name;
        EXPECT_EQ(restarts, c.restarts) << c.name;
    }
}

}  // namespace
}  // namespace vantrel
