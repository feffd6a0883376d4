/*
 * Applies the host's call messages to the viewer's CallState and tells the user what changed
 * through chat notices and banners. An outgoing call goes from start_call_mode or call_button
 * through call_ring to a ring time-out, while on_message takes the host's answer, sound or
 * hang-up. The call functions report what really changed, and the texts follow that report.
 */
#include "viewer/calls.h"

#include <thread>
#include <variant>

namespace vantrel {

namespace {

void chat_notice(ViewerShared& shared, const std::string& text) {
    if (shared.events) shared.events->chat_notice(2, text);
}

// Drops the fraction: 61.9 s counts as 61.
std::uint64_t whole_seconds(std::chrono::nanoseconds d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

CallStatus ViewerCallLink::status() {
    CallStatus s;
    switch (call_state_get(*call_)) {
        case CallPhase::Ringing: s.phase = CallStatus::Phase::Ringing; break;
        case CallPhase::InCall:
            s.phase = CallStatus::Phase::InCall;
            if (auto d = call_duration(*call_)) s.seconds = whole_seconds(*d);
            break;
        case CallPhase::Idle: break;
    }
    return s;
}

void ViewerCallLink::on_message(const Message& message) {
    if (std::holds_alternative<CallAccepted>(message)) {
        if (!call_accept(call_, false, 0)) return;
        chat_notice(shared_, "Απάντησαν στην κλήση.");
        post_banner(shared_, call_->muted.load()
                                 ? "Σε κλήση. Δεν άνοιξε το μικρόφωνό σας: ακούτε, χωρίς να σας ακούνε."
                                 : "Απάντησαν. Σε κλήση.");
    } else if (std::holds_alternative<CallDeclined>(message)) {
        // call_end reports what it ended; only an unanswered ring gets these texts, and any other
        // result passes without one.
        if (call_end(call_).kind == CallEnd::Kind::Missed) {
            chat_notice(shared_, "Αναπάντητη κλήση.");
            post_banner(shared_, "Η κλήση απορρίφθηκε ή δεν απάντησε κανείς.");
        }
    } else if (std::holds_alternative<HangUp>(message)) {
        show_call_end(shared_, call_end(call_));
    } else if (const auto* audio = std::get_if<CallAudio>(&message)) {
        decode_adpcm_packet(*call_, audio->data);
    } else if (const auto* sound = std::get_if<SoundData>(&message)) {
        bool play = false;
        {
            // The host's shared sound is left out during a call. The lock covers only this
            // decision and is released before the samples are converted and played.
            std::lock_guard lock(call_->mutex);
            play = call_->sharing_wanted && call_->phase != CallPhase::InCall;
        }
        // The host's sound arrives as i16 little-endian samples at 16 kHz.
        if (play) {
            // Halving the size drops an odd last byte, which keeps the index 2 * i + 1 inside the
            // data: 5 bytes give 2 samples. The hex bytes 34 12 become 0x1234.
            std::vector<std::int16_t> samples(sound->data.size() / 2);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<std::int16_t>(sound->data[2 * i] | (sound->data[2 * i + 1] << 8));
            call_->computer_sound->play(samples);
        }
    }
}

void show_call_end(ViewerShared& shared, const CallEnd& end) {
    switch (end.kind) {
        case CallEnd::Kind::NoCall: return;
        case CallEnd::Kind::Missed:
            chat_notice(shared, "Αναπάντητη κλήση.");
            post_banner(shared, "Η κλήση ακυρώθηκε.");
            return;
        case CallEnd::Kind::Ended: {
            const std::string length = format_call_duration(whole_seconds(end.duration));
            chat_notice(shared, "Κλήση " + length);
            post_banner(shared, "Η κλήση τελείωσε (" + length + ").");
            return;
        }
    }
}

std::shared_ptr<CallState> viewer_call_state(ViewerShared& shared) {
    // The cast gives null both for a missing link and for another ViewerCalls type, so callers
    // need just one null check.
    if (auto* link = dynamic_cast<ViewerCallLink*>(shared.calls.get())) return link->call();
    return nullptr;
}

bool call_allowed(ViewerShared& shared) {
    if (shared.calls_supported) return true;
    post_banner(shared, "Ο άλλος υπολογιστής έχει παλιότερη έκδοση Vantrel: ενημερώστε τον για κλήση και ήχο.");
    return false;
}

void viewer_ring_timeout(ViewerShared& shared, const std::shared_ptr<CallState>& call, std::uint32_t id,
                         std::chrono::milliseconds wait) {
    ring_timeout(call, id, wait, [&shared] {
        chat_notice(shared, "Αναπάντητη κλήση.");
        post_banner(shared, "Δεν απάντησε κανείς.");
    });
}

void start_viewer_ring_timeout(ViewerShared& shared, std::shared_ptr<CallState> call, std::uint32_t id) {
    // The thread holds its own reference to the CallState, which keeps it alive through the wait;
    // shared is captured by reference only.
    std::thread([&shared, call = std::move(call), id] { viewer_ring_timeout(shared, call, id); }).detach();
}

void call_button(ViewerShared& shared, const RingTimeoutStart& start_timeout) {
    const std::shared_ptr<CallState> call = viewer_call_state(shared);
    if (!call) return;
    // call_ring itself decides whether a ring starts, so no separate phase check is needed here.
    // Its call_id tells the timer which ring it belongs to.
    const RingResult ring = call_ring(*call);
    if (!ring.started) return;
    post_banner(shared, "Καλείτε… Μέχρι να απαντήσουν βλέπετε την οθόνη, χωρίς έλεγχο.");
    if (start_timeout) start_timeout(shared, call, ring.call_id);
}

void start_call_mode(ViewerShared& shared, const RingTimeoutStart& start_timeout) {
    const std::shared_ptr<CallState> call = viewer_call_state(shared);
    // Checked before call_allowed, so a call already ringing or running brings no update banner.
    // Without a call state the check is passed, and call_allowed can still show the banner.
    if (call && call_state_get(*call) != CallPhase::Idle) return;
    if (call_allowed(shared)) call_button(shared, start_timeout);
}

}  // namespace vantrel
