#include "comms/hostcalls.h"

#include <variant>

namespace vantrel {

void HostCalls::on_message(const Message& message, const std::string& peer_label) {
    if (std::holds_alternative<CallRequest>(message)) {
        const RingResult ring = call_ring(*o_.call);
        if (!ring.started) return;  // a call already rings or runs
        if (o_.accepts_calls && o_.answer) {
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

}  // namespace vantrel
