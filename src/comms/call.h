// The state of voice calls in one session, on either side: the phase, the
// number of the current ring, when the call was answered, the muted flag,
// the sharing of the host computer's sound, the sender of call messages and
// the two audio backends. Every operation may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "comms/audio.h"
#include "comms/voice.h"
#include "transport/protocol.h"

namespace vantrel {

enum class CallPhase : std::uint8_t { Idle = 0, Ringing = 1, InCall = 2 };

// Sends one message to the other side; its errors are dropped (a dead
// session ends the call through the session's own end).
using CallSignalSender = std::function<void(const Message& message)>;
using CallClock = std::function<std::chrono::steady_clock::time_point()>;

// What ending gave: a call that was in progress and its length, a ring that
// was never answered, or nothing at all.
struct CallEnd {
    enum class Kind : std::uint8_t { NoCall, Missed, Ended };
    Kind kind = Kind::NoCall;
    std::chrono::nanoseconds duration{0};
    bool operator==(const CallEnd&) const = default;
};

class CallState : public std::enable_shared_from_this<CallState> {
public:
    struct Options {
        CallSignalSender sender;
        std::shared_ptr<AudioBackend> voice;           // microphone and speakers
        std::shared_ptr<AudioBackend> computer_sound;  // the host computer's own sound
        bool is_caller = false;
        CallClock clock;  // steady_clock::now when unset
    };
    explicit CallState(Options options);

    // Lock order: `mutex` (the phase bookkeeping) is never held while the
    // voice lock is taken, and no audio backend is started or stopped under it.
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> answered_at;
    std::optional<std::chrono::steady_clock::time_point> ringing_since;
    std::uint32_t call_id = 0;
    bool sharing_wanted = false;
    bool sharing_paused = false;
    bool capture_running = false;
    CallPhase phase = CallPhase::Idle;

    const CallSignalSender sender;
    const std::shared_ptr<AudioBackend> voice;
    const std::shared_ptr<AudioBackend> computer_sound;
    const bool is_caller;
    const CallClock clock;

    // The length of the last call that ended in progress, whoever ended it:
    // the call command reports it after its window closes.
    std::optional<std::chrono::nanoseconds> last_call_length;

    std::mutex voice_mutex;  // guards `encoder`
    AdpcmEncoderState encoder;
    std::atomic<bool> muted{false};
};

std::shared_ptr<CallState> call_state_new(CallState::Options options);

struct RingResult {
    bool started = false;
    std::uint32_t call_id = 0;
    bool operator==(const RingResult&) const = default;
};

// Idle → Ringing with a new call number; the caller sends CallRequest.
RingResult call_ring(CallState& call);
// Ringing → InCall (with `check_id`, only for that ring); the caller pauses
// sound sharing, the callee sends CallAccepted; the voice backend starts, and
// a microphone that does not open leaves the call running muted.
bool call_accept(const std::shared_ptr<CallState>& call, bool check_id, std::uint32_t id);
// Ringing → Idle for that ring; the callee sends CallDeclined.
bool call_decline(CallState& call, std::uint32_t id);
// Ringing → Idle only while ring `id` is still ringing, in one step, so an
// answer that lands at the time-out is never hung up.
bool call_end_ring(CallState& call, std::uint32_t id);
// Any phase → Idle; the voice backend stops if a call was in progress.
CallEnd call_end(const std::shared_ptr<CallState>& call);
// call_end, then HangUp unless there was nothing to end.
void call_hang_up(const std::shared_ptr<CallState>& call);
// call_end at the end of a session, and the sound sharing switched off.
CallEnd call_finish(const std::shared_ptr<CallState>& call);
CallPhase call_state_get(CallState& call);
bool call_is_current(CallState& call, std::uint32_t id, CallPhase phase);
// How long the call in progress has lasted; nothing outside a call.
std::optional<std::chrono::nanoseconds> call_duration(CallState& call);
// The length of the last call that was in progress when it ended.
std::optional<std::chrono::nanoseconds> call_last_length(CallState& call);
// Callee: runs the computer-sound capture exactly while sharing is wanted and
// no call is in progress; true when it runs. The caller returns false.
bool apply_sound_sharing(const std::shared_ptr<CallState>& call);
// Sends the computer's sound while sharing runs and no call is in progress.
void send_computer_sound(const std::weak_ptr<CallState>& call, std::span<const std::uint8_t> bytes);

// The voice sink's body: a frame of exactly 320 samples becomes one CallAudio
// message while in call and not muted; anything else is dropped.
void encode_voice_frame(const std::weak_ptr<CallState>& call, std::span<const std::int16_t> frame);
// A received CallAudio payload played while in call (whatever the muted flag).
void decode_adpcm_packet(CallState& call, std::span<const std::uint8_t> payload);

// The notice for the person at the host after a call: "Αναπάντητη κλήση από
// {}." for a missed one, "Κλήση m:ss" (or h:mm:ss) for an ended one, nothing
// when there was no call.
std::optional<std::string> call_notice_text(const CallEnd& end, const std::string& caller_label);
// A call's duration: "1:05" under an hour, "1:02:05" from an hour.
std::string format_call_duration(std::uint64_t seconds);

}  // namespace vantrel
