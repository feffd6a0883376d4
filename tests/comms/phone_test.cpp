/*
 * Checks the caller's end of a phone link over byte streams in memory: the loop that reads a
 * host's messages into a CallState, the periodic keepalive, and a writer shared by several
 * threads. Messages are sealed and opened with the same test key, so the tests pass through the
 * real record and message code rather than around it. Receiving tests build the host's bytes first
 * and then run the loop to its end; sending tests decode what was written with a reader.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "comms/phone.h"
#include "transport/protocol.h"
#include "support/secure_channel.h"
#include "transport/session_io.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using secure_testing::Bytes;
using secure_testing::MemorySink;
using secure_testing::MemorySource;
using secure_testing::test_key;

// Accepts each start without counting it; the tests judge a call by the plays and stops alone.
class Speakers : public AudioBackend {
public:
    Status start(VoiceSink) override { return {}; }
    void play(std::span<const std::int16_t>) override { ++plays; }
    void stop() override { ++stops; }
    int plays = 0, stops = 0;
};

// What a host sends, sealed as its records would be.
Bytes host_stream(const std::vector<Message>& messages) {
    // Shared with the sink, which the writer owns, so the bytes can still be reached here after
    // the messages are written.
    auto out = std::make_shared<Bytes>();
    SecureWriter w(std::make_unique<MemorySink>(out), test_key());
    for (const auto& m : messages) EXPECT_TRUE(write_message(w, m));
    return *out;
}

// A caller whose call is already ringing when the constructor ends. The speakers are created by
// their member initialiser, before the constructor's body hands them to the options.
struct Caller {
    Caller() {
        CallState::Options o;
        o.is_caller = true;
        o.voice = speakers;
        o.sender = [this](const Message& m) { sent.push_back(m); };
        call = call_state_new(std::move(o));
        call_ring(*call);
    }
    std::shared_ptr<Speakers> speakers = std::make_shared<Speakers>();
    std::vector<Message> sent;
    std::shared_ptr<CallState> call;
};

CallAudio voice_packet() {
    // Each packet starts from a fresh encoder state, so every call gives the same bytes.
    AdpcmEncoderState st;
    const VoicePacket p = encode_adpcm_frame(st, VoiceFrame{});
    return CallAudio{std::vector<std::uint8_t>(p.begin(), p.end())};
}

TEST(PhoneLink, AnsweredCallPlaysVoiceUntilTheHostHangsUp) {
    Caller c;
    // The leading KeepAlive must not disturb the ringing call, and the two voice packets come
    // after the accept, so both are played.
    const Bytes wire = host_stream({KeepAlive{}, CallAccepted{}, voice_packet(), voice_packet(), HangUp{}});
    // The loop runs on the test's own thread and returns when the link ends, so no waiting is
    // needed before the checks.
    phone_receive_loop(SecureReader(std::make_unique<MemorySource>(wire), test_key()), c.call);
    EXPECT_EQ(c.speakers->plays, 2);
    EXPECT_EQ(c.speakers->stops, 1);  // the call was ended by the HangUp
    EXPECT_EQ(call_state_get(*c.call), CallPhase::Idle);
}

TEST(PhoneLink, ADeclineWhileRingingIsAMissedCall) {
    Caller c;
    // The CallAccepted after Bye is a trap: acting on it would take the call out of Idle.
    const Bytes wire = host_stream({CallDeclined{}, Bye{}, CallAccepted{}});
    phone_receive_loop(SecureReader(std::make_unique<MemorySource>(wire), test_key()), c.call);
    EXPECT_EQ(call_state_get(*c.call), CallPhase::Idle);  // nothing after Bye was acted on
    EXPECT_EQ(c.speakers->stops, 0);  // it never was a call
}

TEST(PhoneLink, AnOversizedFrameEndsTheLinkAndTheCallWithoutReadingIt) {
    Caller c;
    // A type byte, then the length with its lowest byte first: 0x02 * 2^24 + 0x01 = 33554433 bytes
    // announced.
    const std::uint8_t header[5] = {CallAudio::WIRE_TYPE, 0x01, 0x00, 0x00, 0x02};  // 0x2000001
    Bytes wire = host_stream({CallAccepted{}});
    // The header is sealed as a valid record following the accept (number 0, then 1), so only the
    // announced length can be the reason to stop.
    const Bytes bad = secure_testing::seal_record(test_key(), 1, std::span<const std::uint8_t>(header, 5));
    wire.insert(wire.end(), bad.begin(), bad.end());
    auto consumed = std::make_shared<std::size_t>(0);
    // The first step ends exactly with the bad header's record. The 64 bytes of the second are
    // there to be counted if the loop reads on.
    std::deque<MemorySource::Step> steps{{wire, std::nullopt}, {Bytes(64, 0), std::nullopt}};
    phone_receive_loop(SecureReader(std::make_unique<MemorySource>(steps, SIZE_MAX, consumed), test_key()), c.call);
    EXPECT_EQ(call_state_get(*c.call), CallPhase::Idle);
    EXPECT_EQ(c.speakers->stops, 1);
    EXPECT_EQ(*consumed, wire.size());  // the payload bytes after the header were never read
}

TEST(PhoneLink, KeepAlivesEveryPeriodUntilTheFirstFailedWrite) {
    // Lets n writes through and refuses the rest. With n = 3 the value tested is 3, 2, 1, then 0,
    // so the fourth write fails and stores nothing.
    class FailingAfter final : public ByteSink {
    public:
        FailingAfter(std::shared_ptr<Bytes> out, int n) : out_(std::move(out)), left_(n) {}
        Status write_all(std::span<const std::uint8_t> data) override {
            if (left_-- <= 0) return fail(ErrorKind::Reset, "reset");
            out_->insert(out_->end(), data.begin(), data.end());
            return {};
        }

    private:
        std::shared_ptr<Bytes> out_;
        int left_;
    };
    auto out = std::make_shared<Bytes>();
    auto writer = std::make_shared<PhoneWriter>();
    writer->writer = SecureWriter(std::make_unique<FailingAfter>(out, 3), test_key());
    phone_keepalive(writer, 1ms);  // returns once the fourth write fails
    SecureReader r(std::make_unique<MemorySource>(*out), test_key());
    for (int i = 0; i < 3; ++i) {
        auto m = read_message(r);
        ASSERT_TRUE(m.has_value());
        EXPECT_TRUE(std::holds_alternative<KeepAlive>(*m));
    }
    // The refused write left no bytes behind, so the reader finds the end after three messages.
    EXPECT_FALSE(read_message(r).has_value());
}

TEST(PhoneLink, FramesOfSeveralSendersNeverInterleave) {
    auto out = std::make_shared<Bytes>();
    auto writer = std::make_shared<PhoneWriter>();
    writer->writer = SecureWriter(std::make_unique<MemorySink>(out), test_key());
    // All senders write the same message, so the order in which the threads get their turn does
    // not matter, only that each frame is whole.
    const CallAudio big{std::vector<std::uint8_t>(VOICE_PACKET_BYTES, 0x5A)};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 50; ++i) phone_send_message(*writer, big);
        });
    for (auto& s : senders) s.join();
    SecureReader r(std::make_unique<MemorySource>(*out), test_key());
    // 4 threads times 50 messages. Mixed frames, or records out of sequence, would make a read
    // fail or a payload differ.
    for (int i = 0; i < 200; ++i) {
        auto m = read_message(r);
        ASSERT_TRUE(m.has_value()) << i;
        EXPECT_EQ(std::get<CallAudio>(*m), big);
    }
}

}  // namespace
}  // namespace vantrel
