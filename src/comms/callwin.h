// The call window's logic: the three modes, the caller's name and origin,
// the 250 ms timer (countdown, beeps, repaints), the commands and the first
// choice that counts. The window itself is callwin_win.cpp; the answering
// thread of the host and the ring time-outs of the calling side are here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comms/call.h"

namespace vantrel {

enum class CallWindowMode : std::uint8_t { Incoming = 0, InCall = 1, Calling = 2 };

enum class CallWindowResult : std::uint8_t {
    Declined = 0,  // Incoming only
    Answered = 1,  // answered (Incoming) or ended by the user (InCall, Calling)
    Gone = 2,      // the call went away by itself
};

// The host's label "«{name}» ({address})" taken apart: split at the first
// "» (", every ")" at the end of the address removed; any other label is a
// name with no address.
struct CallerName {
    std::string name;
    std::string address;
    bool operator==(const CallerName&) const = default;
};
CallerName split_caller_label(const std::string& label);

// "Μέσω internet" for a relayed caller, "Από το τοπικό σας δίκτυο · {}" for
// any other address, "" without one.
std::string caller_origin_line(const std::string& address);

// Command ids of the window's buttons (1 and 2 are Enter and Escape too).
inline constexpr int CALL_CMD_ENTER = 1;
inline constexpr int CALL_CMD_DECLINE = 2;
inline constexpr int CALL_CMD_ANSWER = 10;
inline constexpr int CALL_CMD_MUTE = 11;
inline constexpr int CALL_CMD_HANG_UP = 12;

// The state of one call window, apart from the window: every window has its
// own, so a second ring cannot take over the first one's window.
class CallWindowLogic {
public:
    explicit CallWindowLogic(CallWindowMode mode) : mode_(mode) {}

    struct TimerActions {
        bool destroy = false;       // the call is no longer current: close with the result as it is
        bool finish = false;        // the countdown ran out: finish with Declined
        bool beep_and_flash = false;
        bool repaint_disc_only = false;
        bool repaint_all = false;   // the whole window and the decline button
    };
    // One 250 ms tick; `current` tells whether the call is still the one shown.
    TimerActions on_timer(bool current);

    struct CommandAction {
        bool finish = false;
        CallWindowResult result = CallWindowResult::Gone;
        bool toggle_mute = false;
    };
    CommandAction on_command(int id) const;
    // The close box: declines while ringing, ends otherwise.
    CallWindowResult on_close() const;

    // Stores the first choice only; true when this one counted.
    bool finish(CallWindowResult result);

    CallWindowMode mode() const { return mode_; }
    CallWindowResult result() const { return result_; }
    std::uint32_t tick() const { return tick_; }
    std::uint32_t countdown() const { return countdown_; }
    // "Απόρριψη (30)" with the seconds left.
    std::string decline_label() const;
    // "Καλείτε {name}" with one to three dots that move with the ticks.
    std::string calling_line(const std::string& name) const;

private:
    CallWindowMode mode_;
    std::uint32_t tick_ = 0;
    std::uint32_t countdown_ = 30;
    CallWindowResult result_ = CallWindowResult::Gone;
    bool finished_ = false;
};

// Shows the window in `mode` on this thread and runs its message loop until
// it closes; a window that cannot be made counts as declined.
CallWindowResult show_call_window(CallWindowMode mode, const std::string& caller_label,
                                  const std::shared_ptr<CallState>& call, std::uint32_t call_id);

// The host's thread for one ringing call: asks in the window, declines or
// accepts, shows the call in progress and ends it when the local user hangs
// up. `notice` shows a status line to the person at the host.
void answer_incoming_call(const std::string& caller_label, const std::shared_ptr<CallState>& call,
                          const std::function<void(const std::string&)>& notice, std::uint32_t call_id);

// The ring time-out of the calling side: after `wait` (35 s) a ring that is
// still unanswered is ended and HangUp sent; `on_missed` runs when it was.
inline constexpr std::chrono::seconds CALL_RING_TIMEOUT{35};
void ring_timeout(const std::shared_ptr<CallState>& call, std::uint32_t call_id, std::chrono::milliseconds wait,
                  const std::function<void()>& on_missed);

// The call command's boxes: no owner, caption "Vantrel — κλήση", the
// information or the error icon.
void call_info_box(const std::string& text);
void call_error_box(const std::string& text);

}  // namespace vantrel
