// The viewer side of voice calls: the call messages from the host applied to
// the viewer's call state, with the chat notices and banners they bring.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "comms/call.h"
#include "comms/callwin.h"
#include "viewer/state.h"

namespace vantrel {

class ViewerCallLink final : public ViewerCalls {
public:
    // `shared` must outlive this (the viewer never frees it).
    ViewerCallLink(ViewerShared& shared, std::shared_ptr<CallState> call)
        : shared_(shared), call_(std::move(call)) {}
    CallStatus status() override;
    void on_message(const Message& message) override;
    const std::shared_ptr<CallState>& call() const { return call_; }

private:
    ViewerShared& shared_;
    std::shared_ptr<CallState> call_;
};

// The chat line and banner at the end of a call: nothing for NoCall; for a
// ring that ended unanswered "Η κλήση ακυρώθηκε."; for a call its length.
void show_call_end(ViewerShared& shared, const CallEnd& end);

// The viewer's call state, or none when the host takes no calls.
std::shared_ptr<CallState> viewer_call_state(ViewerShared& shared);

// Whether a call may start from this viewer: the host takes calls. Otherwise
// the banner asks to update the other side, and it is false.
bool call_allowed(ViewerShared& shared);

// Starts the ring time-out of a call that just began to ring.
using RingTimeoutStart = std::function<void(ViewerShared& shared, std::shared_ptr<CallState> call, std::uint32_t id)>;

// After `wait` (35 s in the program) a ring that is still unanswered ends:
// HangUp to the host, the missed-call notice and "Δεν απάντησε κανείς.".
void viewer_ring_timeout(ViewerShared& shared, const std::shared_ptr<CallState>& call, std::uint32_t id,
                         std::chrono::milliseconds wait = CALL_RING_TIMEOUT);
// viewer_ring_timeout on a thread of its own, never joined (`shared` lives
// as long as the process).
void start_viewer_ring_timeout(ViewerShared& shared, std::shared_ptr<CallState> call, std::uint32_t id);

// Rings the host from an idle call state (CallRequest), says so in the
// banner and starts the ring time-out. Nothing while a call rings or runs.
void call_button(ViewerShared& shared, const RingTimeoutStart& start_timeout = start_viewer_ring_timeout);

// The call-mode start, 0.5 s after the window opened: an idle viewer whose
// host takes calls rings it; a host without calls gets the banner instead.
void start_call_mode(ViewerShared& shared, const RingTimeoutStart& start_timeout = start_viewer_ring_timeout);

}  // namespace vantrel
