// The connection-security window's decisions, free of the window: what Save
// does with the two fields, and how a closed window's choice is applied to
// the stored settings, the running host (or the agent) and the main window.
// Every effect goes through a seam, so the whole plan is tested natively.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ground/error.h"
#include "host/access.h"

namespace vantrel {

inline constexpr const char* ACCESS_REMOVED_TEXT =
    "Ο μόνιμος κωδικός αφαιρέθηκε. Οι συνδέσεις γίνονται με το ID και την αποδοχή σας.";
inline constexpr const char* ACCESS_STORED_ASKING_TEXT =
    "Ο μόνιμος κωδικός αποθηκεύτηκε. Θα εμφανίζεται ερώτηση αποδοχής σε κάθε σύνδεση.";
inline constexpr const char* ACCESS_STORED_NO_PROMPT_TEXT =
    "Ο μόνιμος κωδικός αποθηκεύτηκε. Με αυτόν η σύνδεση γίνεται χωρίς ερώτηση αποδοχής.";
inline constexpr const char* ACCESS_STRICT_OFF_TEXT = "Μέγιστη ασφάλεια: ανενεργή. Αρκεί το ID και η αποδοχή σας.";
inline constexpr const char* ACCESS_STRICT_ON_TEXT =
    "Μέγιστη ασφάλεια: ενεργή. Όποιος συνδέεται θα χρειάζεται και τον κωδικό πρόσβασης που φαίνεται εδώ.";
inline constexpr const char* ACCESS_STORE_FAILED_PREFIX = "Δεν αποθηκεύτηκε ο μόνιμος κωδικός: ";
inline constexpr const char* ACCESS_STRICT_FAILED_PREFIX = "Δεν αποθηκεύτηκε η ρύθμιση «Μέγιστη ασφάλεια»: ";
inline constexpr const char* ACCESS_AGENT_FAILED_TEXT =
    "Οι ρυθμίσεις αποθηκεύτηκαν εδώ, αλλά η υπηρεσία Vantrel δεν τις πήρε. Ανοίξτε ξανά το Vantrel και δοκιμάστε "
    "πάλι.";
inline constexpr const char* ACCESS_SHORT_TEXT = "Ο κωδικός θέλει τουλάχιστον 8 χαρακτήρες.";

// How the window closed.
struct AccessResult {
    enum class Kind { Cancel, Remove, Keep, NewPassword };
    Kind kind = Kind::Cancel;
    std::string password;    // NewPassword
    bool no_prompt = false;  // Keep, NewPassword
    bool strict = false;     // Remove, Keep, NewPassword

    static AccessResult cancel() { return {}; }
    static AccessResult remove(bool strict) { return {Kind::Remove, {}, false, strict}; }
    static AccessResult keep(bool no_prompt, bool strict) { return {Kind::Keep, {}, no_prompt, strict}; }
    static AccessResult new_password(std::string password, bool no_prompt, bool strict) {
        return {Kind::NewPassword, std::move(password), no_prompt, strict};
    }
    bool operator==(const AccessResult&) const = default;
};

// What Save does: close with a result, or stay open with an error text and
// the focus in one of the fields.
struct AccessSave {
    enum class Focus { Password, Repetition };
    std::optional<AccessResult> close;
    std::string error;
    Focus focus = Focus::Password;
};
AccessSave access_save_decision(const std::string& password, const std::string& repetition, bool no_prompt,
                                bool strict);

// What the applying starts from.
struct AccessCurrent {
    std::optional<PermanentPassword> password;  // the main window's copy
    bool strict = false;                        // the main window's setting
    bool service_mode = false;
};

// The effects, in the order the plan uses them.
struct AccessEffects {
    std::function<Status(const PermanentPassword&)> store;
    // Deletes the stored password; a file already missing is success.
    std::function<Status()> remove;
    std::function<Status(bool on)> set_strict;
    // Standalone: the main window's own host.
    std::function<void(const std::optional<PermanentPassword>&)> host_set_password;
    // Keep-awake of this thread; `system_required` while a no-prompt password is set.
    std::function<void(bool system_required)> keep_awake;
    std::function<void(bool on)> host_set_strict;
    // Service mode: one pipe command, its reply or none.
    std::function<std::optional<std::string>(const std::string& line)> agent_request;
    // The main window's copies and controls.
    std::function<void(bool on)> set_strict_mode;
    std::function<void(const std::optional<PermanentPassword>&)> set_password_copy;
    std::function<void()> refresh_main_window;
    std::function<void(const std::string&)> status_line;
    std::function<void(const std::string&)> error_box;
};

struct AccessApplied {
    // A password was stored (new, or the same with another flag): the
    // moment for the full-access offer when the service is not installed.
    bool password_stored = false;
};

// Applies a closed window's result in order: the stored password, maximum
// security, the running host or the agent, the main window, the status line.
AccessApplied apply_access_result(const AccessResult& result, const AccessCurrent& current,
                                  const AccessEffects& effects);

// The pipe commands of the agent.
std::string perm_command(const PermanentPassword& p);
inline constexpr const char* PERM_REMOVE_COMMAND = "PERM-";
std::string strict_command(bool on);

}  // namespace vantrel
