/*
 * Moves a call between Idle, Ringing and InCall, and ties the microphone, the computer's sound and
 * the outgoing messages to that phase. call_ring opens a ring, call_accept answers it and call_end
 * closes it; each checks the phase under `mutex` before changing it, so one of two competing
 * threads wins. Audio callbacks hold a weak pointer and read the phase again for each frame, so
 * late frames are dropped. The caller pauses sharing by message, while the callee starts and stops
 * its own capture in apply_sound_sharing.
 */
#include "comms/call.h"

#include <cstdio>

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

// Zero for a missing start, and also for a start later than `now`, so a clock that steps back
// never gives a negative length.
std::chrono::nanoseconds elapsed_since(const std::optional<Clock::time_point>& start, Clock::time_point now) {
    if (!start || *start > now) return std::chrono::nanoseconds{0};
    return now - *start;
}

void send(const CallState& call, const Message& message) {
    if (call.sender) call.sender(message);
}

}  // namespace

// Missing backends become NullAudio and a missing clock becomes steady_clock, so the functions
// below use them without null tests; only `sender` may stay empty.
CallState::CallState(Options options)
    : sender(std::move(options.sender)),
      voice(options.voice ? std::move(options.voice) : std::make_shared<NullAudio>()),
      computer_sound(options.computer_sound ? std::move(options.computer_sound) : std::make_shared<NullAudio>()),
      is_caller(options.is_caller),
      clock(options.clock ? std::move(options.clock) : CallClock([] { return Clock::now(); })) {}

std::shared_ptr<CallState> call_state_new(CallState::Options options) {
    return std::make_shared<CallState>(std::move(options));
}

RingResult call_ring(CallState& call) {
    std::uint32_t id = 0;
    {
        std::lock_guard lock(call.mutex);
        // A call that is not idle keeps its ring and number, and the result is {false, 0}. The
        // number is raised before use below, so the first ring gets 1.
        if (call.phase != CallPhase::Idle) return {};
        call.phase = CallPhase::Ringing;
        id = ++call.call_id;
        call.ringing_since = call.clock();
    }
    if (call.is_caller) send(call, CallRequest{});
    return {true, id};
}

bool call_accept(const std::shared_ptr<CallState>& call, bool check_id, std::uint32_t id) {
    {
        std::lock_guard lock(call->mutex);
        // Without `check_id` whichever ring is current is accepted; with it, an answer meant for
        // ring 3 fails once ring 4 has started.
        if (call->phase != CallPhase::Ringing || (check_id && id != call->call_id)) return false;
        call->phase = CallPhase::InCall;
        call->answered_at = call->clock();
        call->ringing_since.reset();
        if (call->is_caller) {
            // The host's sound would drown the voices: it pauses for the call.
            call->sharing_paused = call->sharing_wanted;
            if (call->sharing_wanted) {
                call->sharing_wanted = false;
                // Sent with `mutex` held, which keeps the off and on messages in the order of the
                // phase changes. The mutex is not recursive, so the sender must not call back into
                // a function that locks it. call_end reads `sharing_paused` to switch sharing on
                // again.
                send(*call, ShareSound{false});
            }
        }
    }
    // A mute left from the last call must not carry over; this comes before the start, whose
    // failure sets the flag again.
    call->muted.store(false);
    if (call->is_caller) {
        call->computer_sound->stop();
    } else {
        send(*call, CallAccepted{});
        apply_sound_sharing(call);
    }
    {
        std::lock_guard lock(call->voice_mutex);
        // The encoder carries state between frames, so it is cleared before the new call's first
        // frame can arrive.
        call->encoder = AdpcmEncoderState{};
    }
    // The call owns the backend, so a shared_ptr in the callback would form a cycle if the backend
    // keeps it.
    std::weak_ptr<CallState> weak = call;
    auto started = call->voice->start(
        [weak](std::span<const std::int16_t> frame) { encode_voice_frame(weak, frame); });
    if (!started) call->muted.store(true);
    return true;
}

bool call_decline(CallState& call, std::uint32_t id) {
    {
        std::lock_guard lock(call.mutex);
        if (call.phase != CallPhase::Ringing || id != call.call_id) return false;
        call.phase = CallPhase::Idle;
        call.ringing_since.reset();
    }
    if (!call.is_caller) send(call, CallDeclined{});
    return true;
}

CallEnd call_end(const std::shared_ptr<CallState>& call) {
    CallEnd result;
    {
        std::lock_guard lock(call->mutex);
        if (call->phase != CallPhase::InCall) {
            result.kind = call->phase == CallPhase::Ringing ? CallEnd::Kind::Missed : CallEnd::Kind::NoCall;
            call->phase = CallPhase::Idle;
            call->answered_at.reset();
            call->ringing_since.reset();
            call->sharing_paused = false;
            return result;
        }
        result.kind = CallEnd::Kind::Ended;
        result.duration = elapsed_since(call->answered_at, call->clock());
        // A missed ring returns above and leaves the length of the previous call in place.
        call->last_call_length = result.duration;
        call->phase = CallPhase::Idle;
        call->answered_at.reset();
        call->ringing_since.reset();
        if (call->is_caller && call->sharing_paused) {
            call->sharing_wanted = true;
            send(*call, ShareSound{true});
        }
        call->sharing_paused = false;
    }
    // Stopped after `mutex` is released: encode_voice_frame locks it, and a backend that waits for
    // its callback to finish would deadlock.
    call->voice->stop();
    if (!call->is_caller) apply_sound_sharing(call);
    return result;
}

bool call_end_ring(CallState& call, std::uint32_t id) {
    std::lock_guard lock(call.mutex);
    if (call.call_id != id || call.phase != CallPhase::Ringing) return false;
    call.phase = CallPhase::Idle;
    call.answered_at.reset();
    call.ringing_since.reset();
    call.sharing_paused = false;
    return true;
}

void call_hang_up(const std::shared_ptr<CallState>& call) {
    if (call_end(call).kind != CallEnd::Kind::NoCall) send(*call, HangUp{});
}

CallEnd call_finish(const std::shared_ptr<CallState>& call) {
    // On the callee's side call_end can start the capture again, so the flags are cleared and the
    // capture stopped after it, not before.
    const CallEnd result = call_end(call);
    bool stop_sound = false;
    {
        std::lock_guard lock(call->mutex);
        call->sharing_wanted = false;
        call->sharing_paused = false;
        if (call->capture_running) {
            call->capture_running = false;
            stop_sound = true;
        } else {
            // `capture_running` follows only the callee's capture, so the caller stops its backend
            // whatever the flag says.
            stop_sound = call->is_caller;
        }
    }
    if (stop_sound) call->computer_sound->stop();
    return result;
}

CallPhase call_state_get(CallState& call) {
    std::lock_guard lock(call.mutex);
    return call.phase;
}

bool call_is_current(CallState& call, std::uint32_t id, CallPhase phase) {
    std::lock_guard lock(call.mutex);
    // Read under one lock, so number and phase belong to the same moment.
    return call.call_id == id && call.phase == phase;
}

std::optional<std::chrono::nanoseconds> call_duration(CallState& call) {
    std::lock_guard lock(call.mutex);
    if (call.phase != CallPhase::InCall) return std::nullopt;
    return elapsed_since(call.answered_at, call.clock());
}

std::optional<std::chrono::nanoseconds> call_last_length(CallState& call) {
    std::lock_guard lock(call.mutex);
    return call.last_call_length;
}

bool apply_sound_sharing(const std::shared_ptr<CallState>& call) {
    if (call->is_caller) return false;
    bool wanted = false;
    bool running = false;
    CallPhase phase = CallPhase::Idle;
    {
        std::lock_guard lock(call->mutex);
        wanted = call->sharing_wanted;
        running = call->capture_running;
        phase = call->phase;
    }
    if (!wanted) {
        if (running) {
            {
                std::lock_guard lock(call->mutex);
                call->capture_running = false;
            }
            call->computer_sound->stop();
        }
        return false;
    }
    const bool should_run = phase != CallPhase::InCall;
    // Already as it should be, so repeated calls do not start a second capture.
    if (should_run == running) return should_run;
    if (should_run) {
        std::weak_ptr<CallState> weak = call;
        // The backend hands i16 frames; they travel as their little-endian bytes.
        const bool ok = call->computer_sound
                            ->start([weak](std::span<const std::int16_t> frame) {
                                std::vector<std::uint8_t> bytes(frame.size() * 2);
                                for (std::size_t i = 0; i < frame.size(); ++i) {
                                    const auto v = static_cast<std::uint16_t>(frame[i]);
                                    // Low byte first: the sample -2 becomes 0xFFFE and travels as
                                    // FE, FF.
                                    bytes[2 * i] = static_cast<std::uint8_t>(v);
                                    bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
                                }
                                send_computer_sound(weak, bytes);
                            })
                            .has_value();
        std::lock_guard lock(call->mutex);
        // Set only after the start returns, so frames delivered before this are dropped by
        // send_computer_sound.
        call->capture_running = ok;
        return ok;
    }
    {
        std::lock_guard lock(call->mutex);
        // Cleared before the stop, so frames that arrive meanwhile are not sent.
        call->capture_running = false;
    }
    call->computer_sound->stop();
    return false;
}

void send_computer_sound(const std::weak_ptr<CallState>& weak, std::span<const std::uint8_t> bytes) {
    auto call = weak.lock();
    if (!call) return;
    {
        std::lock_guard lock(call->mutex);
        if (!call->capture_running || call->phase == CallPhase::InCall) return;
    }
    send(*call, SoundData{std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
}

void encode_voice_frame(const std::weak_ptr<CallState>& weak, std::span<const std::int16_t> frame) {
    auto call = weak.lock();
    // The length test must come before first<VOICE_FRAME_SAMPLES>(), which is undefined for a
    // shorter span.
    if (!call || frame.size() != VOICE_FRAME_SAMPLES) return;
    {
        std::lock_guard lock(call->mutex);
        if (call->phase != CallPhase::InCall) return;
    }
    // Muted frames return before the encoder, so its state stays where the last encoded frame left
    // it.
    if (call->muted.load()) return;
    VoicePacket packet;
    {
        std::lock_guard lock(call->voice_mutex);
        packet = encode_adpcm_frame(call->encoder, frame.first<VOICE_FRAME_SAMPLES>());
    }
    send(*call, CallAudio{std::vector<std::uint8_t>(packet.begin(), packet.end())});
}

void decode_adpcm_packet(CallState& call, std::span<const std::uint8_t> payload) {
    {
        std::lock_guard lock(call.mutex);
        if (call.phase != CallPhase::InCall) return;
    }
    if (auto frame = decode_adpcm_frame(payload)) call.voice->play(*frame);
}

// Minutes are not padded under an hour: 65 gives "1:05" and 3599 gives "59:59", while 3725 gives
// "1:02:05". The buffer holds even the largest 64-bit value.
std::string format_call_duration(std::uint64_t seconds) {
    const auto s = static_cast<unsigned long long>(seconds);
    char buf[48];
    if (s < 3600)
        std::snprintf(buf, sizeof buf, "%llu:%02llu", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", s / 3600, (s / 60) % 60, s % 60);
    return buf;
}

std::optional<std::string> call_notice_text(const CallEnd& end, const std::string& caller_label) {
    switch (end.kind) {
        case CallEnd::Kind::NoCall:
            return std::nullopt;
        case CallEnd::Kind::Missed:
            return "Αναπάντητη κλήση από " + caller_label + ".";
        case CallEnd::Kind::Ended:
            // The cast to seconds truncates, so 59.9 s reads "0:59". Lengths from call_end are
            // never negative, so the unsigned cast keeps the value.
            return "Κλήση " + format_call_duration(static_cast<std::uint64_t>(
                                      std::chrono::duration_cast<std::chrono::seconds>(end.duration).count()));
    }
    return std::nullopt;
}

}  // namespace vantrel
