// The host side of calls in one session: what the host does with the call
// and sound messages its viewer sends, and the call's end with the session.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "comms/call.h"
#include "host/receive.h"

namespace vantrel {

class HostCalls {
public:
    struct Options {
        std::shared_ptr<CallState> call;  // the callee's state (is_caller false)
        std::function<bool()> accepts_calls;  // false or unset: every call is declined at once, with no window
        // A status notice for the person at the host (kind 2).
        std::function<void(const std::string& text)> notice;
        // Starts the answering of one ringing call on a thread of its own
        // (answer_incoming_call in the program).
        std::function<void(const std::string& peer_label, std::shared_ptr<CallState> call, std::uint32_t call_id)>
            answer;
    };
    explicit HostCalls(Options options) : o_(std::move(options)) {}

    // CallRequest, HangUp, CallAudio and ShareSound act; the rest is ignored.
    void on_message(const Message& message, const std::string& peer_label);
    // While a call rings, the viewer's input is not injected.
    bool ringing() const;
    // The session's end: the call and the sound sharing stop.
    void finish();

    const std::shared_ptr<CallState>& call() const { return o_.call; }

private:
    void notice(const std::string& text) const {
        if (o_.notice) o_.notice(text);
    }
    Options o_;
};

// The calls of a host that rings in a call window on a thread of its own
// and talks through the computer's microphone and speakers: what a role
// that takes calls gives its host. `make_voice` makes each session's
// microphone and speakers (unset: the computer's own).
SessionCallsFactory host_session_calls(std::function<std::shared_ptr<AudioBackend>()> make_voice = {});

}  // namespace vantrel
