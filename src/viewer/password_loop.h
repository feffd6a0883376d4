// The viewer's password rounds: which password an attempt proves, what a
// failed attempt leads to (the prompt of a kind with a note, a short wait
// for a host that pauses after a wrong password, or the end), and whether
// to offer to remember the password afterwards. No windows and no waiting
// here: the viewer run does what a step says.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "ground/error.h"
#include "viewer/askcode.h"
#include "viewer/connect.h"
#include "viewer/saved.h"

namespace vantrel {

inline constexpr const char* NOTE_WRONG_CODE = "Λάθος κωδικός. Δοκιμάστε ξανά.";
inline constexpr const char* NOTE_SAVED_INVALID = "Ο κωδικός που είχε αποθηκευτεί δεν ισχύει πια.";
inline constexpr const char* STATUS_HOST_PAUSED =
    "Ο άλλος υπολογιστής κάνει μια σύντομη παύση μετά από λάθος κωδικό· νέα προσπάθεια σε λίγο...";

// Where the password of an attempt came from.
enum class PasswordSource {
    None,           // no password: the host may still let us in
    Given,          // --password or KIVRA_PASSWORD
    Saved,          // saved.bin
    Typed,          // the prompt
    AskAcceptance,  // the empty proof, so the person at the host decides
};

struct LoopTiming {
    std::chrono::milliseconds retry_pause{1000};  // between attempts on a pausing host
    std::chrono::milliseconds busy_limit{35000};  // how long a pausing host is waited for
};

// What the run does after a failed attempt.
struct LoopStep {
    enum class Do {
        Prompt,  // open the prompt with `kind` and `note`
        Wait,    // show `status`, wait `pause`, then try again with the same password
        Fail,    // show the failure box and end with the error
    };
    Do what = Do::Fail;
    CodeKind kind = CodeKind::Permanent;
    std::string note;
    std::chrono::milliseconds pause{0};
    std::string status;
    // The saved entry of the target's ID is to be removed when it holds
    // exactly this password (a remembered one that no longer works).
    std::optional<std::string> forget_saved;
};

class PasswordLoop {
public:
    using Clock = std::chrono::steady_clock;

    // `given` from the command line or the environment (an empty one counts
    // as none); `saved` the entry for the target's ID, looked up only when
    // nothing was given and the target is a device ID.
    PasswordLoop(bool by_id, std::optional<std::string> given, std::optional<std::string> saved,
                 LoopTiming timing = {});

    // The password the next attempt proves (none: no proof unless the host
    // needs none).
    const std::optional<std::string>& password() const { return password_; }
    PasswordSource source() const { return source_; }
    bool first_attempt() const { return first_attempt_; }

    // A failed attempt, seen at `now`.
    LoopStep after_failure(const Error& error, Clock::time_point now);
    // The prompt's answer: false when the run ends quietly (cancelled).
    bool after_prompt(const PromptResult& result);

    // After success: whether to ask to remember the password (a device-ID
    // target, a non-empty password the host took as its permanent one, one
    // that the file can hold, and not already remembered as it is).
    bool offer_to_remember(bool permanent_accepted, const std::optional<std::string>& remembered) const;

private:
    bool by_id_;
    LoopTiming timing_;
    std::optional<std::string> password_;
    PasswordSource source_ = PasswordSource::None;
    bool first_attempt_ = true;
    std::optional<CodeKind> prompt_kind_;
    std::string prompt_note_;
    std::optional<Clock::time_point> busy_since_;
};

}  // namespace vantrel
