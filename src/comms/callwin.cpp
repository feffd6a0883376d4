/*
 * Decides how a call window reacts, and handles answering a ring and timing one out.
 * CallWindowLogic turns ticks and commands into actions and leaves carrying them out to the
 * window; finish() keeps the first choice. answer_incoming_call blocks through two windows, first
 * asking and then showing the call, and checks the ring number when accepting, since the call may
 * end on another thread meanwhile.
 */
#include "comms/callwin.h"

#include <thread>

namespace vantrel {

CallerName split_caller_label(const std::string& label) {
    static const std::string open = "«";
    static const std::string middle = "» (";
    if (label.rfind(open, 0) != 0) return {label, ""};
    const std::size_t at = label.find(middle);
    if (at == std::string::npos) return {label, ""};
    std::string address = label.substr(at + middle.size());
    while (!address.empty() && address.back() == ')') address.pop_back();
    // Positions count bytes, and « takes two in UTF-8, hence open.size(). "«A» (x))" gives the
    // name "A" and the address "x".
    return {label.substr(open.size(), at - open.size()), address};
}

std::string caller_origin_line(const std::string& address) {
    if (address.empty()) return "";
    if (address == "μέσω internet") return "Μέσω internet";
    return "Από το τοπικό σας δίκτυο · " + address;
}

CallWindowLogic::TimerActions CallWindowLogic::on_timer(bool current) {
    TimerActions a;
    ++tick_;
    if (!current) {
        a.destroy = true;
        return a;
    }
    switch (mode_) {
        case CallWindowMode::Incoming:
            // Four 250 ms ticks make a second, so the countdown from 30 reaches 0 at tick 120. The
            // tick is raised before this, so the first is 1 and beeps at once; the next beeps come
            // at 13 and 25, three seconds apart.
            if (tick_ % 4 == 0 && countdown_ > 0) --countdown_;
            if (countdown_ == 0) a.finish = true;
            if (tick_ % 12 == 1) a.beep_and_flash = true;
            if (tick_ % 4 == 0)
                a.repaint_all = true;
            else
                a.repaint_disc_only = true;
            break;
        case CallWindowMode::InCall:
            a.repaint_all = tick_ % 2 == 0;
            break;
        case CallWindowMode::Calling:
            a.repaint_all = true;
            break;
    }
    return a;
}

CallWindowLogic::CommandAction CallWindowLogic::on_command(int id) const {
    CommandAction a;
    switch (mode_) {
        case CallWindowMode::Incoming:
            if (id == CALL_CMD_ANSWER) a = {true, CallWindowResult::Answered, false};
            // Enter declines, so only CALL_CMD_ANSWER takes the call.
            if (id == CALL_CMD_ENTER || id == CALL_CMD_DECLINE) a = {true, CallWindowResult::Declined, false};
            break;
        case CallWindowMode::InCall:
            if (id == CALL_CMD_MUTE) a.toggle_mute = true;
            // Answered here means ended by the user; Enter and Escape do nothing in this mode.
            if (id == CALL_CMD_HANG_UP) a = {true, CallWindowResult::Answered, false};
            break;
        case CallWindowMode::Calling:
            if (id == CALL_CMD_HANG_UP || id == CALL_CMD_DECLINE) a = {true, CallWindowResult::Answered, false};
            break;
    }
    return a;
}

CallWindowResult CallWindowLogic::on_close() const {
    return mode_ == CallWindowMode::Incoming ? CallWindowResult::Declined : CallWindowResult::Answered;
}

bool CallWindowLogic::finish(CallWindowResult result) {
    if (finished_) return false;
    finished_ = true;
    result_ = result;
    return true;
}

std::string CallWindowLogic::decline_label() const { return "Απόρριψη (" + std::to_string(countdown_) + ")"; }

std::string CallWindowLogic::calling_line(const std::string& name) const {
    // Ticks 0 and 1 give one dot, 2 and 3 two, 4 and 5 three, and 6 starts over.
    return "Καλείτε " + name + std::string(tick_ / 2 % 3 + 1, '.');
}

void answer_incoming_call(const std::string& caller_label, const std::shared_ptr<CallState>& call,
                          const std::function<void(const std::string&)>& notice, std::uint32_t call_id) {
    const CallWindowResult asked = show_call_window(CallWindowMode::Incoming, caller_label, call, call_id);
    if (asked == CallWindowResult::Declined) {
        if (call_decline(*call, call_id)) notice("Η κλήση απορρίφθηκε.");
        return;
    }
    if (asked != CallWindowResult::Answered) return;  // the caller gave up: the receive loop tells
    // The ring can end between the choice and this line; the number check also refuses a newer
    // ring.
    if (!call_accept(call, true, call_id)) return;
    notice("Απαντήσατε στην κλήση.");
    if (call->muted.load()) notice("Δεν άνοιξε το μικρόφωνο: ακούτε, χωρίς να σας ακούνε.");
    const CallWindowResult in_call = show_call_window(CallWindowMode::InCall, caller_label, call, call_id);
    // A window that could not be made must not leave the microphone open
    // with nothing to end the call: that counts as hanging up too.
    if (in_call == CallWindowResult::Gone) return;
    const CallEnd end = call_end(call);
    // If the other side ended the call first, call_end gives NoCall, and neither HangUp nor a
    // notice goes out.
    if (end.kind != CallEnd::Kind::NoCall && call->sender) call->sender(HangUp{});
    if (auto text = call_notice_text(end, caller_label)) notice(*text);
}

void ring_timeout(const std::shared_ptr<CallState>& call, std::uint32_t call_id, std::chrono::milliseconds wait,
                  const std::function<void()>& on_missed) {
    std::this_thread::sleep_for(wait);
    // False after an answer or once a newer ring has another number, so the late time-out leaves
    // that call alone.
    if (!call_end_ring(*call, call_id)) return;
    if (call->sender) call->sender(HangUp{});
    if (on_missed) on_missed();
}

}  // namespace vantrel
