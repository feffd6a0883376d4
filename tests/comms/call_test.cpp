/*
 * Drives the call state through ring, answer, decline and end with fake audio, a list in place of
 * the network and a clock that moves only when a test adds to it. Microphone frames go in by
 * calling the sink that the fake backend kept from start(), and packets from the other side go in
 * through decode_adpcm_packet. What comes out is read from the list of sent messages, the blocks
 * played and the start and stop counts. The steps in a test build on each other: ring ids, phase
 * and counts carry over, so inserting a step shifts the later expectations.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <variant>
#include <vector>

#include "comms/call.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A backend that records what the call does with it and hands out its sink.
class FakeAudio : public AudioBackend {
public:
    // With start_ok false, start() fails before it stores the sink, so `sink` stays empty.
    explicit FakeAudio(bool start_ok = true) : start_ok_(start_ok) {}
    Status start(VoiceSink sink) override {
        // Counted before the failure check, so a refused start counts as well.
        ++starts;
        if (!start_ok_) return fail(ErrorKind::NotFound, "Δεν βρέθηκε μικρόφωνο");
        // The parameter hides the member of the same name, so `this->` is needed to reach the
        // member.
        this->sink = std::move(sink);
        return {};
    }
    // The span does not own its samples, so they are copied into a block of their own; the size of
    // `played` is then the number of play() calls.
    void play(std::span<const std::int16_t> samples) override { played.emplace_back(samples.begin(), samples.end()); }
    void stop() override { ++stops; }

    int starts = 0;
    int stops = 0;
    VoiceSink sink;
    std::vector<std::vector<std::int16_t>> played;

private:
    bool start_ok_;
};

struct CallFixture {
    // The sender and clock lambdas capture `this`, so the fixture must not be moved or copied
    // while its call is in use.
    explicit CallFixture(bool caller, bool mic_ok = true, bool sound_ok = true)
        : voice(std::make_shared<FakeAudio>(mic_ok)), sound(std::make_shared<FakeAudio>(sound_ok)) {
        CallState::Options o;
        o.sender = [this](const Message& m) { sent.push_back(m); };
        o.voice = voice;
        o.computer_sound = sound;
        o.is_caller = caller;
        o.clock = [this] { return now; };
        call = call_state_new(std::move(o));
    }
    // The message types in the order they were sent, which lets a test compare a whole exchange at
    // once.
    std::vector<std::uint8_t> kinds() const {
        std::vector<std::uint8_t> out;
        for (const auto& m : sent) out.push_back(std::visit([](const auto& v) { return v.WIRE_TYPE; }, m));
        return out;
    }
    std::shared_ptr<FakeAudio> voice;
    std::shared_ptr<FakeAudio> sound;
    std::vector<Message> sent;
    Clock::time_point now = Clock::time_point{} + 1000s;
    // Declared last, so it is released first, while `sent` and `now`, which its callbacks use,
    // still exist.
    std::shared_ptr<CallState> call;
};

using K = std::vector<std::uint8_t>;

TEST(CallState, CallerRingsIsAnsweredAndHangsUp) {
    CallFixture f(true);
    // The pair is whether the ring started and its id: ids begin at 1, and a refused ring gives 0.
    EXPECT_EQ(call_ring(*f.call), (RingResult{true, 1}));
    EXPECT_EQ(call_ring(*f.call), (RingResult{false, 0}));  // a second ring while ringing
    // Braces around one value pick the list constructor, so this is a vector holding one type, not
    // a vector of that length. Lists with a comma need the extra parentheses, or the macro would
    // split them into separate arguments.
    EXPECT_EQ(f.kinds(), K{CallRequest::WIRE_TYPE});
    // With false, the answer comes from the other side: id 0 is taken although the ring has id 1,
    // and no CallAccepted is sent back.
    EXPECT_TRUE(call_accept(f.call, false, 0));  // CallAccepted arrived
    EXPECT_EQ(call_state_get(*f.call), CallPhase::InCall);
    EXPECT_EQ(f.voice->starts, 1);
    EXPECT_EQ(call_ring(*f.call), (RingResult{false, 0}));
    f.now += 65500ms;
    // The duration follows the fixture's clock, so 65.5 s is exact here and needs no tolerance.
    EXPECT_EQ(call_duration(*f.call), std::optional<std::chrono::nanoseconds>(65500ms));
    call_hang_up(f.call);
    EXPECT_EQ(f.kinds(), (K{CallRequest::WIRE_TYPE, HangUp::WIRE_TYPE}));
    EXPECT_EQ(f.voice->stops, 1);
    EXPECT_EQ(call_state_get(*f.call), CallPhase::Idle);
    call_hang_up(f.call);  // nothing left to end: no second HangUp
    EXPECT_EQ(f.kinds().size(), 2u);
}

TEST(CallState, CalleeAnswersOnlyTheCurrentRing) {
    CallFixture f(false);
    const auto first = call_ring(*f.call);
    EXPECT_TRUE(first.started);
    EXPECT_TRUE(f.sent.empty());  // the callee's ring sends nothing
    EXPECT_TRUE(call_decline(*f.call, first.call_id));
    EXPECT_EQ(f.kinds(), K{CallDeclined::WIRE_TYPE});
    const auto second = call_ring(*f.call);
    // The id goes up by one even though the first ring was declined, so an old id cannot match a
    // later ring.
    EXPECT_EQ(second.call_id, first.call_id + 1);
    EXPECT_FALSE(call_accept(f.call, true, first.call_id));  // a late answer to the old ring
    EXPECT_FALSE(call_decline(*f.call, first.call_id));
    EXPECT_EQ(call_state_get(*f.call), CallPhase::Ringing);
    EXPECT_TRUE(call_is_current(*f.call, second.call_id, CallPhase::Ringing));
    EXPECT_TRUE(call_accept(f.call, true, second.call_id));
    // One CallAccepted only: the late answer and the late decline above were refused without
    // sending anything.
    EXPECT_EQ(f.kinds(), (K{CallDeclined::WIRE_TYPE, CallAccepted::WIRE_TYPE}));
    // The id still matches, but the phase is now InCall; both have to fit.
    EXPECT_FALSE(call_is_current(*f.call, second.call_id, CallPhase::Ringing));
}

TEST(CallState, EndingByPhase) {
    CallFixture f(false);
    EXPECT_EQ(call_end(f.call).kind, CallEnd::Kind::NoCall);
    call_ring(*f.call);
    // Ending a call that is still ringing counts as missed, while the idle state before it gave
    // NoCall.
    EXPECT_EQ(call_end(f.call).kind, CallEnd::Kind::Missed);
    EXPECT_EQ(f.voice->stops, 0);  // a ring never started the voice
    call_ring(*f.call);
    call_accept(f.call, false, 0);
    f.now += 59900ms;
    const CallEnd end = call_end(f.call);
    EXPECT_EQ(end.kind, CallEnd::Kind::Ended);
    EXPECT_EQ(end.duration, std::chrono::nanoseconds(59900ms));
    EXPECT_EQ(f.voice->stops, 1);
    // After the end there is no duration left to ask for, so the length has to be taken from the
    // CallEnd.
    EXPECT_FALSE(call_duration(*f.call));
}

TEST(CallState, EndingARingOnlyWhileThatRingStillRings) {
    CallFixture f(true);
    const auto ring = call_ring(*f.call);
    // An id that is not the current one leaves the ring alone.
    EXPECT_FALSE(call_end_ring(*f.call, ring.call_id + 1));
    EXPECT_EQ(call_state_get(*f.call), CallPhase::Ringing);
    EXPECT_TRUE(call_end_ring(*f.call, ring.call_id));
    EXPECT_EQ(call_state_get(*f.call), CallPhase::Idle);
    // Answered just before the time-out: the call stays, with its voice.
    const auto answered = call_ring(*f.call);
    ASSERT_TRUE(call_accept(f.call, true, answered.call_id));
    EXPECT_FALSE(call_end_ring(*f.call, answered.call_id));
    EXPECT_EQ(call_state_get(*f.call), CallPhase::InCall);
    EXPECT_EQ(f.voice->stops, 0);
}

TEST(CallState, Notices) {
    EXPECT_EQ(call_notice_text({CallEnd::Kind::NoCall, {}}, "A"), std::nullopt);
    EXPECT_EQ(call_notice_text({CallEnd::Kind::Missed, {}}, "«Άννα» (10.0.0.2)"),
              "Αναπάντητη κλήση από «Άννα» (10.0.0.2).");
    const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
        {59900ms, "Κλήση 0:59"}, {65s, "Κλήση 1:05"}, {3600s, "Κλήση 1:00:00"}, {3725s, "Κλήση 1:02:05"}};
    for (const auto& [length, text] : cases) EXPECT_EQ(call_notice_text({CallEnd::Kind::Ended, length}, "A"), text);
}

TEST(CallState, VoiceFlowsOnlyInCallAndNotWhileMuted) {
    CallFixture f(true);
    const std::vector<std::int16_t> frame(VOICE_FRAME_SAMPLES, 100);
    call_ring(*f.call);
    call_accept(f.call, false, 0);
    ASSERT_TRUE(f.voice->sink);
    // Drops the CallRequest, so that the audio packet below is sent[0].
    f.sent.clear();
    f.voice->sink(frame);
    ASSERT_EQ(f.kinds(), K{CallAudio::WIRE_TYPE});
    // A reference into sent[0]: one more message could move the vector's storage and leave it
    // dangling. It holds to the end of the test because each later frame is refused.
    const auto& packet = std::get<CallAudio>(f.sent[0]).data;
    ASSERT_EQ(packet.size(), VOICE_PACKET_BYTES);
    EXPECT_EQ(packet[2], 0);  // the first packet of a call starts at index 0
    // One sample less and one more than 320: a frame of the wrong length is dropped, neither
    // padded nor cut.
    f.voice->sink(std::vector<std::int16_t>(319, 1));
    f.voice->sink(std::vector<std::int16_t>(321, 1));
    EXPECT_EQ(f.sent.size(), 1u);
    f.call->muted.store(true);
    f.voice->sink(frame);
    EXPECT_EQ(f.sent.size(), 1u);

    decode_adpcm_packet(*f.call, packet);  // played whatever the muted flag says
    ASSERT_EQ(f.voice->played.size(), 1u);
    EXPECT_EQ(f.voice->played[0].size(), VOICE_FRAME_SAMPLES);
    // A packet cut to 162 bytes is dropped whole, so nothing more is played.
    decode_adpcm_packet(*f.call, std::span(packet).first(162));
    EXPECT_EQ(f.voice->played.size(), 1u);

    call_end(f.call);
    // Unmuted again, so that it is the ended call, not the flag, that stops the frame below.
    f.call->muted.store(false);
    f.voice->sink(frame);  // a late frame from the capture thread after the end
    decode_adpcm_packet(*f.call, packet);
    EXPECT_EQ(f.sent.size(), 1u);
    EXPECT_EQ(f.voice->played.size(), 1u);
}

TEST(CallState, AMicrophoneThatDoesNotOpenLeavesTheCallRunningMuted) {
    CallFixture f(false, false);
    const auto ring = call_ring(*f.call);
    // The failed microphone does not make the answer fail: the call goes on, and the muted flag
    // shows that no voice is sent.
    EXPECT_TRUE(call_accept(f.call, true, ring.call_id));
    EXPECT_EQ(call_state_get(*f.call), CallPhase::InCall);
    EXPECT_TRUE(f.call->muted.load());
}

TEST(CallState, SinkOfAGoneCallSendsNothing) {
    auto f = std::make_unique<CallFixture>(true);
    call_ring(*f->call);
    call_accept(f->call, false, 0);
    // A copy of the sink, as a capture thread would hold it beyond the life of the call.
    VoiceSink sink = f->voice->sink;
    std::vector<Message>* sent = &f->sent;
    const std::size_t before = sent->size();
    // Only the call goes; the fixture stays, so `sent` can still be read. A sink that kept the
    // call alive would send the frame and raise the count.
    f->call.reset();  // the session is gone; the capture thread may still call
    sink(std::vector<std::int16_t>(VOICE_FRAME_SAMPLES, 5));
    EXPECT_EQ(sent->size(), before);
}

TEST(CallState, CallerPausesSoundSharingForTheCall) {
    CallFixture f(true);
    {
        // sharing_wanted is read and written under the call's mutex; the inner block gives the
        // lock back before the call functions run.
        std::lock_guard lock(f.call->mutex);
        f.call->sharing_wanted = true;
    }
    call_ring(*f.call);
    call_accept(f.call, false, 0);
    // The answer makes the caller send ShareSound with `on` false, which pauses the other side's
    // sound for the call.
    ASSERT_EQ(f.kinds(), (K{CallRequest::WIRE_TYPE, ShareSound::WIRE_TYPE}));
    EXPECT_FALSE(std::get<ShareSound>(f.sent[1]).on);
    call_hang_up(f.call);
    // Sharing is turned on again before HangUp goes out, and the order of the two is part of the
    // check.
    ASSERT_EQ(f.kinds(), (K{CallRequest::WIRE_TYPE, ShareSound::WIRE_TYPE, ShareSound::WIRE_TYPE, HangUp::WIRE_TYPE}));
    EXPECT_TRUE(std::get<ShareSound>(f.sent[2]).on);
    call_finish(f.call);
    // The call was already over, so finishing sends nothing more; it only clears both sharing
    // flags.
    EXPECT_EQ(f.sent.size(), 4u);
    std::lock_guard lock(f.call->mutex);
    EXPECT_FALSE(f.call->sharing_wanted);
    EXPECT_FALSE(f.call->sharing_paused);
}

TEST(CallState, CalleeCapturesComputerSoundOnlyOutsideCalls) {
    CallFixture f(false);
    {
        std::lock_guard lock(f.call->mutex);
        f.call->sharing_wanted = true;
    }
    EXPECT_TRUE(apply_sound_sharing(f.call));
    EXPECT_EQ(f.sound->starts, 1);
    f.sound->sink(std::vector<std::int16_t>{1, -2});
    ASSERT_EQ(f.kinds(), K{SoundData::WIRE_TYPE});
    // Samples go out as 16-bit little-endian: 1 becomes 01 00, and -2, which is 0xFFFE, becomes FE
    // FF.
    EXPECT_EQ(std::get<SoundData>(f.sent[0]).data, (std::vector<std::uint8_t>{1, 0, 0xFE, 0xFF}));
    const auto ring = call_ring(*f.call);
    call_accept(f.call, true, ring.call_id);  // the capture stops for the call
    EXPECT_EQ(f.sound->stops, 1);
    // The fake keeps its sink after stop(), so this acts as a late block from the stopped capture;
    // it is not sent.
    f.sound->sink(std::vector<std::int16_t>{1});
    EXPECT_EQ(f.kinds(), (K{SoundData::WIRE_TYPE, CallAccepted::WIRE_TYPE}));
    call_end(f.call);  // and runs again afterwards
    EXPECT_EQ(f.sound->starts, 2);
    call_finish(f.call);
    // The first stop was for the call, the second is for the finish.
    EXPECT_EQ(f.sound->stops, 2);
}

TEST(CallState, SoundSharingThatCannotStartIsNotReportedAsRunning) {
    CallFixture f(false, true, false);
    {
        std::lock_guard lock(f.call->mutex);
        f.call->sharing_wanted = true;
    }
    // sharing_wanted alone is not enough: the result and capture_running both follow whether the
    // backend really started.
    EXPECT_FALSE(apply_sound_sharing(f.call));
    std::lock_guard lock(f.call->mutex);
    EXPECT_FALSE(f.call->capture_running);
}

}  // namespace
}  // namespace vantrel
