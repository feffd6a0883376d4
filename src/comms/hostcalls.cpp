/*
 * Turns the viewer's call and sound messages into changes of one CallState and tells the person at
 * the host about them. A request first makes the state ring, then is either handed to the answer
 * callback with its call id or declined under that id. host_session_calls builds the state and the
 * callbacks for each session, and answering runs on a detached thread so that message handling
 * goes on while the call rings.
 */
#include "comms/hostcalls.h"

#include <thread>
#include <variant>

#include "comms/callwin.h"

namespace vantrel {

void HostCalls::on_message(const Message& message, const std::string& peer_label) {
    if (std::holds_alternative<CallRequest>(message)) {
        const RingResult ring = call_ring(*o_.call);
        if (!ring.started) return;  // a call already rings or runs
        // An accepts_calls that is unset or returns false, or an unset answer, leads to the
        // decline branch, so a started ring does not stay unanswered.
        if (o_.accepts_calls && o_.accepts_calls() && o_.answer) {
            notice("Εισερχόμενη κλήση…");
            o_.answer(peer_label, o_.call, ring.call_id);
        } else {
            call_decline(*o_.call, ring.call_id);
        }
    } else if (std::holds_alternative<HangUp>(message)) {
        if (auto text = call_notice_text(call_end(o_.call), peer_label)) notice(*text);
    } else if (const auto* audio = std::get_if<CallAudio>(&message)) {
        decode_adpcm_packet(*o_.call, audio->data);
    } else if (const auto* share = std::get_if<ShareSound>(&message)) {
        {
            // The lock covers only the comparison and the store and is released before sharing is
            // applied. A repeated request for the current setting returns here and gives no second
            // notice.
            std::lock_guard lock(o_.call->mutex);
            if (o_.call->sharing_wanted == share->on) return;
            o_.call->sharing_wanted = share->on;
        }
        const bool running = apply_sound_sharing(o_.call);
        if (!share->on)
            notice("Ο ήχος αυτού του υπολογιστή δεν μεταδίδεται πια.");
        else if (running)
            notice("Ο ήχος αυτού του υπολογιστή μεταδίδεται στη σύνδεση.");
        else
            notice("Ο ήχος αυτού του υπολογιστή δεν μπόρεσε να μεταδοθεί.");
    }
}

bool HostCalls::ringing() const { return call_state_get(*o_.call) == CallPhase::Ringing; }

void HostCalls::finish() { call_finish(o_.call); }

SessionCallsFactory host_session_calls(std::function<std::shared_ptr<AudioBackend>()> make_voice) {
    return [make_voice](const SessionCallContext& context) {
        CallState::Options o;
        o.sender = context.send;
        o.voice = make_voice ? make_voice() : make_device_audio();
        o.computer_sound = std::make_shared<NullAudio>();
        HostCalls::Options h;
        h.call = call_state_new(std::move(o));
        h.accepts_calls = context.accepts_calls;
        h.notice = context.notice;
        h.answer = [notice = context.notice](const std::string& label, std::shared_ptr<CallState> call,
                                             std::uint32_t id) {
            try {
                // The thread owns copies of the label, the state and the notice, because nothing
                // joins it and the session may end first.
                std::thread([label, call, notice, id] { answer_incoming_call(label, call, notice, id); }).detach();
            } catch (const std::system_error&) {
                call_decline(*call, id);  // nobody can be asked: the caller hears a decline
            }
        };
        // The three callbacks share this one object, which lives until the last of them is
        // dropped.
        auto calls = std::make_shared<HostCalls>(std::move(h));
        return SessionCalls{[calls](const Message& m, const std::string& label) { calls->on_message(m, label); },
                            [calls] { return calls->ringing(); }, [calls] { calls->finish(); }};
    };
}

}  // namespace vantrel
