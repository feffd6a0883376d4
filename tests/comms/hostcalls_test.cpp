/*
 * Drives HostCalls with the messages a peer would send and checks what comes out: messages sent
 * back, notices shown, requests to answer, and calls on the audio backend. HostFixture gathers the
 * first three in vectors through option callbacks, and CountingAudio counts calls instead of
 * making sound. A call goes from ringing, through an accept with the id given to the answer
 * callback, to a hang-up or finish. The last test joins a caller's state and a host through two
 * message lists that it delivers by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "comms/callwin.h"
#include "comms/hostcalls.h"
#include "comms/voice.h"

namespace vantrel {
namespace {

// A backend built with ok false still counts the start before failing it, so starts counts
// attempts, not successes.
class CountingAudio : public AudioBackend {
public:
    explicit CountingAudio(bool ok = true) : ok_(ok) {}
    Status start(VoiceSink) override {
        ++starts;
        if (!ok_) return fail(ErrorKind::Unsupported, "όχι");
        return {};
    }
    void play(std::span<const std::int16_t>) override { ++plays; }
    void stop() override { ++stops; }
    int starts = 0, plays = 0, stops = 0;

private:
    bool ok_;
};

// The callbacks hold a pointer to the fixture, so it must stay where it was built. The calls
// member is declared last and so destroyed first, while the vectors its callbacks write to still
// exist.
struct HostFixture {
    explicit HostFixture(bool accepts, bool sound_ok = false) {
        CallState::Options o;
        // Only the type byte of each message is kept, which is enough to tell which answer was
        // sent.
        o.sender = [this](const Message& m) { sent.push_back(std::visit([](const auto& v) { return v.WIRE_TYPE; }, m)); };
        o.voice = voice;
        // A separate backend from voice, so sound sharing can fail while calls still work.
        o.computer_sound = std::make_shared<CountingAudio>(sound_ok);
        auto call = call_state_new(std::move(o));
        HostCalls::Options h;
        h.call = call;
        h.accepts_calls = [accepts] { return accepts; };
        h.notice = [this](const std::string& t) { notices.push_back(t); };
        h.answer = [this](const std::string& label, std::shared_ptr<CallState>, std::uint32_t id) {
            answered.emplace_back(label, id);
        };
        calls = std::make_unique<HostCalls>(std::move(h));
    }
    std::shared_ptr<CountingAudio> voice = std::make_shared<CountingAudio>();
    std::vector<std::uint8_t> sent;
    std::vector<std::string> notices;
    std::vector<std::pair<std::string, std::uint32_t>> answered;
    std::unique_ptr<HostCalls> calls;
};

const std::string kPeer = "«Άννα» (10.0.0.2)";

TEST(HostCalls, AConsoleHostDeclinesAtOnceWithoutAsking) {
    HostFixture f(false);
    f.calls->on_message(CallRequest{}, kPeer);
    // The whole list is compared: one decline and no other message.
    EXPECT_EQ(f.sent, std::vector<std::uint8_t>{CallDeclined::WIRE_TYPE});
    EXPECT_TRUE(f.answered.empty());
    EXPECT_TRUE(f.notices.empty());
    EXPECT_FALSE(f.calls->ringing());
}

TEST(HostCalls, AHostThatTakesCallsRingsOnceAndShowsTheMissedCall) {
    HostFixture f(true);
    f.calls->on_message(CallRequest{}, kPeer);
    f.calls->on_message(CallRequest{}, kPeer);  // already ringing: nothing more
    EXPECT_TRUE(f.calls->ringing());
    EXPECT_EQ(f.notices, std::vector<std::string>{"Εισερχόμενη κλήση…"});
    ASSERT_EQ(f.answered.size(), 1u);
    EXPECT_EQ(f.answered[0].first, kPeer);
    // A hang-up while still ringing becomes a missed call. Nothing is sent back, as the empty sent
    // list shows.
    f.calls->on_message(HangUp{}, kPeer);  // the caller gave up
    EXPECT_EQ(f.notices.back(), "Αναπάντητη κλήση από «Άννα» (10.0.0.2).");
    EXPECT_FALSE(f.calls->ringing());
    EXPECT_TRUE(f.sent.empty());
}

TEST(HostCalls, VoiceIsPlayedOnlyInACall) {
    HostFixture f(true);
    AdpcmEncoderState st;
    const VoicePacket p = encode_adpcm_frame(st, VoiceFrame{});
    // One encoded frame is enough for the three deliveries below, since only the number of plays
    // is checked.
    const CallAudio audio{std::vector<std::uint8_t>(p.begin(), p.end())};
    f.calls->on_message(audio, kPeer);
    f.calls->on_message(CallRequest{}, kPeer);
    f.calls->on_message(audio, kPeer);  // ringing: not yet
    EXPECT_EQ(f.voice->plays, 0);
    // The id is the one the answer callback received; at(0) throws, and so fails the test, if
    // nobody was asked.
    ASSERT_TRUE(call_accept(f.calls->call(), true, f.answered.at(0).second));
    f.calls->on_message(audio, kPeer);
    EXPECT_EQ(f.voice->plays, 1);
    // Finishing during a call both returns the state to Idle and stops the voice backend once.
    f.calls->finish();
    EXPECT_EQ(call_state_get(*f.calls->call()), CallPhase::Idle);
    EXPECT_EQ(f.voice->stops, 1);
}

TEST(HostCalls, SoundSharingRequestsAreAnsweredWithWhatReallyHappens) {
    HostFixture f(true, false);  // no source of the computer's sound
    f.calls->on_message(ShareSound{true}, kPeer);
    f.calls->on_message(ShareSound{true}, kPeer);  // unchanged: nothing
    f.calls->on_message(ShareSound{false}, kPeer);
    // Three messages give two notices: the failed request, nothing for the repeat, and the
    // switch-off.
    EXPECT_EQ(f.notices, (std::vector<std::string>{"Ο ήχος αυτού του υπολογιστή δεν μπόρεσε να μεταδοθεί.",
                                                   "Ο ήχος αυτού του υπολογιστή δεν μεταδίδεται πια."}));
    HostFixture g(true, true);
    g.calls->on_message(ShareSound{true}, kPeer);
    EXPECT_EQ(g.notices, std::vector<std::string>{"Ο ήχος αυτού του υπολογιστή μεταδίδεται στη σύνδεση."});
}

TEST(HostCalls, CallerAndCalleeTalkThroughTheirMessages) {
    // Two states wired to each other's handlers, as a viewer and a host are.
    std::shared_ptr<CallState> caller;
    std::unique_ptr<HostCalls> host;
    // Each sender only appends to a list, so neither side's handler runs inside the other's. It
    // also means that on_message adds to to_viewer, not to the to_host list being walked.
    std::vector<Message> to_host, to_viewer;
    auto voice_host = std::make_shared<CountingAudio>();
    auto voice_viewer = std::make_shared<CountingAudio>();
    CallState::Options c;
    c.is_caller = true;
    c.voice = voice_viewer;
    c.sender = [&](const Message& m) { to_host.push_back(m); };
    caller = call_state_new(std::move(c));
    CallState::Options h;
    h.voice = voice_host;
    h.sender = [&](const Message& m) { to_viewer.push_back(m); };
    HostCalls::Options ho;
    ho.call = call_state_new(std::move(h));
    ho.accepts_calls = [] { return true; };
    // Starts at 0 so that a nonzero value below proves the answer callback ran.
    std::uint32_t ringing_id = 0;
    ho.answer = [&](const std::string&, std::shared_ptr<CallState>, std::uint32_t id) { ringing_id = id; };
    host = std::make_unique<HostCalls>(std::move(ho));

    call_ring(*caller);
    for (const auto& m : to_host) host->on_message(m, kPeer);
    // Without this the ring request would be delivered a second time together with the hang-up.
    to_host.clear();
    ASSERT_NE(ringing_id, 0u);
    ASSERT_TRUE(call_accept(host->call(), true, ringing_id));  // the user answered
    ASSERT_EQ(to_viewer.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<CallAccepted>(to_viewer[0]));
    // The viewer's side is accepted directly instead of passing the CallAccepted through a
    // handler; it had no ringing id of its own, so 0 is given.
    EXPECT_TRUE(call_accept(caller, false, 0));
    EXPECT_EQ(voice_host->starts, 1);
    EXPECT_EQ(voice_viewer->starts, 1);
    call_hang_up(caller);
    // By now to_host holds only what the caller sent after the ring, so this delivers the hang-up.
    for (const auto& m : to_host) host->on_message(m, kPeer);
    EXPECT_EQ(call_state_get(*host->call()), CallPhase::Idle);
    EXPECT_EQ(voice_host->stops, 1);
}

}  // namespace
}  // namespace vantrel
