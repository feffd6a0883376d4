#include "app/access.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// ---- Save -------------------------------------------------------------------

struct SaveCase {
    const char* name;
    std::string password, repetition;
    std::optional<AccessResult> close;
    std::string error;
    AccessSave::Focus focus = AccessSave::Focus::Password;
};

TEST(AccessSave, Table) {
    using F = AccessSave::Focus;
    const std::vector<SaveCase> cases = {
        {"both empty keep", "", "", AccessResult::keep(true, false), "", F::Password},
        {"valid", "καλημέρα1", "καλημέρα1", AccessResult::new_password("καλημέρα1", true, false), "", F::Password},
        {"only repetition", "", "abcdefgh", std::nullopt, "Ο κωδικός θέλει τουλάχιστον 8 χαρακτήρες.", F::Password},
        {"short", "abc", "abc", std::nullopt, "Ο κωδικός θέλει τουλάχιστον 8 χαρακτήρες.", F::Password},
        {"mismatch", "abcdefgh", "abcdefgX", std::nullopt, "Οι δύο κωδικοί δεν είναι ίδιοι.", F::Repetition},
        {"same char before mismatch", "aaaaaaaa", "b", std::nullopt,
         "Διαλέξτε κωδικό που δεν είναι ο ίδιος χαρακτήρας ξανά και ξανά.", F::Repetition},
        {"blank edge", "abcdefgh ", "abcdefgh ", std::nullopt,
         "Ο κωδικός δεν μπορεί να αρχίζει ή να τελειώνει με κενό.", F::Repetition},
        {"password without repetition", "abcdefgh", "", std::nullopt, "Οι δύο κωδικοί δεν είναι ίδιοι.",
         F::Repetition},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AccessSave s = access_save_decision(c.password, c.repetition, true, false);
        EXPECT_EQ(s.close, c.close);
        EXPECT_EQ(s.error, c.error);
        if (!c.close) EXPECT_EQ(s.focus, c.focus);
    }
}

// ---- Applying ---------------------------------------------------------------

// Records every effect as one line, in order.
struct Recorder {
    std::vector<std::string> log;
    bool store_fails = false, remove_fails = false, strict_fails = false;
    std::map<std::string, std::optional<std::string>> replies;  // default "OK"

    AccessEffects effects() {
        AccessEffects fx;
        fx.store = [this](const PermanentPassword& p) -> Status {
            log.push_back("store " + std::string(p.no_prompt ? "1 " : "0 ") + p.password);
            if (store_fails) return fail(Error::other("δίσκος γεμάτος"));
            return {};
        };
        fx.remove = [this]() -> Status {
            log.push_back("remove");
            if (remove_fails) return fail(Error::other("άρνηση πρόσβασης"));
            return {};
        };
        fx.set_strict = [this](bool on) -> Status {
            log.push_back(on ? "strict-file 1" : "strict-file 0");
            if (strict_fails) return fail(Error::other("μόνο για ανάγνωση"));
            return {};
        };
        fx.host_set_password = [this](const std::optional<PermanentPassword>& p) {
            log.push_back(p ? "host-password " + p->password : "host-password none");
        };
        fx.keep_awake = [this](bool system) { log.push_back(system ? "awake system" : "awake continuous"); };
        fx.host_set_strict = [this](bool on) { log.push_back(on ? "host-strict 1" : "host-strict 0"); };
        fx.agent_request = [this](const std::string& line) -> std::optional<std::string> {
            log.push_back("pipe " + line);
            auto it = replies.find(line);
            return it == replies.end() ? std::optional<std::string>("OK") : it->second;
        };
        fx.set_strict_mode = [this](bool on) { log.push_back(on ? "mode 1" : "mode 0"); };
        fx.set_password_copy = [this](const std::optional<PermanentPassword>& p) {
            log.push_back(p ? "copy " + std::string(p->no_prompt ? "1 " : "0 ") + p->password : "copy none");
        };
        fx.refresh_main_window = [this] { log.push_back("refresh"); };
        fx.status_line = [this](const std::string& s) { log.push_back("status " + s); };
        fx.error_box = [this](const std::string& s) { log.push_back("box " + s); };
        return fx;
    }
};

const std::string REMOVED = std::string("status ") + ACCESS_REMOVED_TEXT;
const std::string STORED_ASK = ACCESS_STORED_ASKING_TEXT;
const std::string STORED_FREE = ACCESS_STORED_NO_PROMPT_TEXT;
const std::string STRICT_ON = ACCESS_STRICT_ON_TEXT;
const std::string STRICT_OFF = ACCESS_STRICT_OFF_TEXT;
const std::string AGENT_BOX = std::string("box ") + ACCESS_AGENT_FAILED_TEXT;

struct ApplyCase {
    const char* name;
    AccessResult result;
    AccessCurrent current;
    std::vector<std::string> log;
    bool stored = false;
    bool store_fails = false, remove_fails = false, strict_fails = false;
    std::map<std::string, std::optional<std::string>> replies = {};
};

const PermanentPassword OLD{"παλιός-κωδ", false};
const PermanentPassword OLD_FREE{"παλιός-κωδ", true};

TEST(AccessApply, Table) {
    const std::vector<ApplyCase> cases = {
        {"cancel does nothing", AccessResult::cancel(), {OLD, true, false}, {}},
        {"keep unchanged: no file, no status",
         AccessResult::keep(false, false),
         {std::nullopt, false, false},
         {"host-strict 0", "mode 0", "refresh"}},
        {"keep unchanged in service mode sends nothing",
         AccessResult::keep(false, true),
         {OLD, true, true},
         {"mode 1", "refresh"}},
        {"same password and flag: nothing stored, no message",
         AccessResult::new_password("παλιός-κωδ", false, false),
         {OLD, false, false},
         {"host-strict 0", "mode 0", "refresh"}},
        {"keep with the flag flipped stores the same password",
         AccessResult::keep(true, false),
         {OLD, false, false},
         {"store 1 παλιός-κωδ", "host-password παλιός-κωδ", "awake system", "host-strict 0", "mode 0",
          "copy 1 παλιός-κωδ", "refresh", "status " + STORED_FREE},
         true},
        {"keep without a password ignores the flag",
         AccessResult::keep(true, false),
         {std::nullopt, false, false},
         {"host-strict 0", "mode 0", "refresh"}},
        {"new asking password, standalone",
         AccessResult::new_password("νέος-κωδικός", false, false),
         {std::nullopt, false, false},
         {"store 0 νέος-κωδικός", "host-password νέος-κωδικός", "awake continuous", "host-strict 0", "mode 0",
          "copy 0 νέος-κωδικός", "refresh", "status " + STORED_ASK},
         true},
        {"strict only: only its message",
         AccessResult::keep(false, true),
         {std::nullopt, false, false},
         {"strict-file 1", "host-strict 1", "mode 1", "refresh", "status " + STRICT_ON}},
        {"new password with strict on: both messages, one blank",
         AccessResult::new_password("νέος-κωδικός", true, true),
         {std::nullopt, false, false},
         {"store 1 νέος-κωδικός", "strict-file 1", "host-password νέος-κωδικός", "awake system", "host-strict 1",
          "mode 1", "copy 1 νέος-κωδικός", "refresh", "status " + STORED_FREE + " " + STRICT_ON},
         true},
        {"remove still applies the strict toggle",
         AccessResult::remove(false),
         {OLD_FREE, true, false},
         {"remove", "strict-file 0", "host-password none", "awake continuous", "host-strict 0", "mode 0",
          "copy none", "refresh", REMOVED + " " + STRICT_OFF}},
        {"store failure stops everything",
         AccessResult::new_password("νέος-κωδικός", false, true),
         {OLD, false, false},
         {"store 0 νέος-κωδικός", "box Δεν αποθηκεύτηκε ο μόνιμος κωδικός: δίσκος γεμάτος"},
         false,
         true},
        {"failed delete stops before anything else",
         AccessResult::remove(false),
         {OLD_FREE, true, true},
         {"remove", "box Δεν αποθηκεύτηκε ο μόνιμος κωδικός: άρνηση πρόσβασης"},
         false,
         false,
         true},
        {"strict failure keeps the old setting but the removal reaches the host",
         AccessResult::remove(false),
         {OLD_FREE, true, false},
         {"remove", "strict-file 0", "box Δεν αποθηκεύτηκε η ρύθμιση «Μέγιστη ασφάλεια»: μόνο για ανάγνωση",
          "host-password none", "awake continuous", "host-strict 1", "mode 1", "copy none", "refresh", REMOVED},
         false,
         false,
         false,
         true},
        {"service: PERM then STRICT, all OK",
         AccessResult::new_password("νέος κωδικός", true, true),
         {OLD, false, true},
         {"store 1 νέος κωδικός", "strict-file 1", "pipe PERM 1 νέος κωδικός", "pipe STRICT 1", "mode 1",
          "copy 1 νέος κωδικός", "refresh", "status " + STORED_FREE + " " + STRICT_ON},
         true},
        {"service: removal sends PERM-",
         AccessResult::remove(true),
         {OLD, true, true},
         {"remove", "pipe PERM-", "mode 1", "copy none", "refresh", REMOVED}},
        {"service: no agent at all gives one box",
         AccessResult::new_password("νέος-κωδικός", false, false),
         {std::nullopt, true, true},
         {"store 0 νέος-κωδικός", "strict-file 0", "pipe PERM 0 νέος-κωδικός", "pipe STRICT 0", AGENT_BOX,
          "mode 0", "copy 0 νέος-κωδικός", "refresh", "status " + STORED_ASK + " " + STRICT_OFF},
         true,
         false,
         false,
         false,
         {{"PERM 0 νέος-κωδικός", std::nullopt}, {"STRICT 0", std::nullopt}}},
        {"service: a reply other than OK counts as not taken",
         AccessResult::keep(false, true),
         {std::nullopt, false, true},
         {"strict-file 1", "pipe STRICT 1", AGENT_BOX, "mode 1", "refresh", "status " + STRICT_ON},
         false,
         false,
         false,
         false,
         {{"STRICT 1", std::string("ERR δεν γράφτηκε")}}},
        {"service: OK with more after it is not OK",
         AccessResult::remove(false),
         {OLD, false, true},
         {"remove", "pipe PERM-", AGENT_BOX, "mode 0", "copy none", "refresh", REMOVED},
         false,
         false,
         false,
         false,
         {{"PERM-", std::string("OK then")}}},
    };
    for (const ApplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        rec.store_fails = c.store_fails;
        rec.remove_fails = c.remove_fails;
        rec.strict_fails = c.strict_fails;
        rec.replies = c.replies;
        const AccessApplied applied = apply_access_result(c.result, c.current, rec.effects());
        EXPECT_EQ(rec.log, c.log);
        EXPECT_EQ(applied.password_stored, c.stored);
    }
}

}  // namespace
}  // namespace vantrel
