#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <thread>

#include "budget.h"
#include "probe.h"
#include "relay_fixture.h"
#include "transport/idlines.h"
#include "transport/secure.h"
#include "transport/session_io.h"

namespace vantrel::idserver {
namespace {

using namespace std::chrono_literals;
using vantrel::testing::test_identity;

const std::string kKeyA(64, 'a');

Identity identity_of(const char* secret_hex) { return identity_from_secret(*key_from_hex(secret_hex)); }

class RelayTest : public ::testing::Test {
protected:
    void start(Limits limits = {}) { relay_.start(limits); }
    void TearDown() override {
        for (auto& t : threads_) t.join();
        if (!relay_.started()) return;
        relay_.stop();
        for (auto& s : open_) s.shutdown();
        open_.clear();
    }
    TcpStream dial() { return relay_.dial(5s); }
    std::string say(TcpStream& s, const std::string& line) {
        EXPECT_TRUE(write_server_line(s, line));
        auto r = read_server_line(s);
        return r ? *r : "<" + r.error().text + ">";
    }
    // Keeps a socket open for the test's life (and shuts it at the end so the
    // relay's threads finish).
    TcpStream& keep(TcpStream s) {
        open_.push_back(std::move(s));
        return open_.back();
    }
    TcpStream& host(const Identity& id) { return keep(register_proved(relay_, id)); }
    // A registration whose probe is still to be answered, and its token.
    std::pair<TcpStream*, std::string> provisional(const Identity& id, TcpStream s) {
        TcpStream& reg = keep(std::move(s));
        EXPECT_EQ(say(reg, register_line(id)), "OK");
        const std::string token = read_incoming(reg);
        EXPECT_FALSE(token.empty());
        return {&reg, token};
    }
    // Whether the relay closed `s` (rather than leaving it silent).
    static bool closed_by_relay(TcpStream& s) {
        auto line = read_server_line(s);
        return !line && line.error().kind != ErrorKind::TimedOut;
    }

    RunningRelay relay_;          // destroyed last: it waits for the sockets below
    std::deque<TcpStream> open_;  // references stay valid as it grows
    std::vector<std::thread> threads_;
};

TEST_F(RelayTest, JoinsViewerAndHostByteForByte) {
    start();
    const Identity id = test_identity(1);
    TcpStream& h = host(id);
    EXPECT_EQ(say(h, "PING"), "PONG");

    TcpStream& viewer = keep(dial());
    ASSERT_TRUE(write_server_line(viewer, "CONNECT " + device_id_decimal(id.device_id())));
    const std::string token = read_incoming(h);
    EXPECT_GE(token.size(), 32u);

    TcpStream& relayed = keep(dial());
    ASSERT_EQ(say(relayed, "ACCEPT " + token), "OK");
    auto ok = read_server_line(viewer);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "OK");

    // Raw bytes, line feeds and all, pass unchanged both ways.
    const std::uint8_t hello[] = {'V', 'E', 'L', 'K', 0, '\n', 0xFF};
    ASSERT_TRUE(viewer.write_all(hello));
    std::uint8_t got[sizeof hello];
    ASSERT_TRUE(relayed.read_exact(got));
    EXPECT_EQ(0, std::memcmp(got, hello, sizeof hello));
    std::vector<std::uint8_t> big(300000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    std::thread w([&] { ASSERT_TRUE(relayed.write_all(big)); });
    std::vector<std::uint8_t> back(big.size());
    ASSERT_TRUE(viewer.read_exact(back));
    w.join();
    EXPECT_EQ(back, big);

    // The token is single-use.
    TcpStream& again = keep(dial());
    EXPECT_TRUE(say(again, "ACCEPT " + token).starts_with("ERR"));
}

TEST_F(RelayTest, PinsAnOnlineIdToItsKey) {
    // Two keys whose IDs collide: an ID is only about 30 bits.
    const Identity holder = identity_of("c614763db1ecd17038e1a68ebf5a7d188f7d06e07ff12ac3870faddc98187d83");
    const Identity thief = identity_of("fc4a7c118690294dcb4ed24bfa6495fb0ab2b822ce412589f120d87758aa8252");
    ASSERT_EQ(holder.device_id(), thief.device_id());
    ASSERT_NE(holder.public_key(), thief.public_key());
    Limits limits;
    limits.probe_timeout = 500ms;
    start(limits);
    TcpStream& first = host(holder);
    TcpStream& other = keep(dial());
    EXPECT_EQ(say(other, register_line(thief)), "ERR το ID είναι ήδη συνδεδεμένο με άλλο κλειδί");
    // The same key may take over its own registration (a host that
    // reconnects) once the old link no longer answers for it.
    TcpStream& again = host(holder);
    EXPECT_FALSE(read_incoming(first).empty());  // probed again, never answered
    EXPECT_TRUE(closed_by_relay(first));         // the old link was dropped
    EXPECT_EQ(say(again, "PING"), "PONG");
    EXPECT_EQ(relay_.relay().online_count(), 1u);
}

TEST_F(RelayTest, TheKeyThatProvesFirstKeepsACollidingId) {
    const Identity a = identity_of("c614763db1ecd17038e1a68ebf5a7d188f7d06e07ff12ac3870faddc98187d83");
    const Identity b = identity_of("fc4a7c118690294dcb4ed24bfa6495fb0ab2b822ce412589f120d87758aa8252");
    Limits limits;
    limits.accept_wait = 1s;  // the viewers here are never accepted
    start(limits);
    auto [reg_a, token_a] = provisional(a, dial());
    auto [reg_b, token_b] = provisional(b, dial());
    ASSERT_TRUE(answer_as_host(relay_, token_b, b));
    // a holds its key too, but the ID is b's by now.
    (void)answer_as_host(relay_, token_a, a);
    EXPECT_TRUE(closed_by_relay(*reg_a));
    EXPECT_EQ(say(*reg_b, "PING"), "PONG");
    TcpStream& viewer = keep(dial());
    ASSERT_TRUE(write_server_line(viewer, "CONNECT " + device_id_decimal(a.device_id())));
    EXPECT_FALSE(read_incoming(*reg_b).empty());
}

TEST_F(RelayTest, RefusesARegistrationWhoseIdIsNotOfItsKey) {
    start();
    const Identity id = test_identity(2);
    const std::string key = key_to_hex(id.public_key());
    const std::string lines[] = {
        "REGISTER " + device_id_decimal((id.device_id() + 1) % DEVICE_ID_LIMIT) + " " + key,
        "REGISTER " + device_id_decimal(test_identity(3).device_id()) + " " + key,
        "REGISTER 42 " + kKeyA,  // anyone could once take any free ID with any key
    };
    for (const auto& line : lines) {
        TcpStream& s = keep(dial());
        EXPECT_EQ(say(s, line), "ERR το ID δεν είναι αυτό που δίνει το κλειδί") << line;
        EXPECT_TRUE(closed_by_relay(s)) << line;
    }
    EXPECT_EQ(relay_.relay().online_count(), 0u);
}

TEST_F(RelayTest, ARegistrationCountsOnlyOnceItsProbePasses) {
    Limits limits;
    limits.accept_wait = 1s;  // the viewers here are never accepted
    start(limits);
    const Identity id = test_identity(4);
    const std::string connect = "CONNECT " + device_id_decimal(id.device_id());
    auto [reg, token] = provisional(id, dial());
    TcpStream& early = keep(dial());
    EXPECT_EQ(say(early, connect), "OFFLINE");
    EXPECT_FALSE(relay_.relay().is_online(id.device_id()));

    std::optional<Hello> hello;
    ASSERT_TRUE(answer_as_host(relay_, token, id, &hello));
    EXPECT_TRUE(relay_.relay().is_online(id.device_id()));
    // The probe asks for a call with no caller and no ticket: a host answers
    // it with its challenge without taking its session lock.
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->version, PROTOCOL_VERSION);
    EXPECT_EQ(hello->flags, HELLO_FLAGS_CALL_COMMAND);
    EXPECT_EQ(hello->name, "\x01T:");

    TcpStream& later = keep(dial());
    ASSERT_TRUE(write_server_line(later, connect));
    EXPECT_FALSE(read_incoming(*reg).empty());
}

// How a registrant can fail the relay's probe.
enum class Fault { IgnoresIncoming, AcceptsThenSilent, KnowsOnlyThePublicKey, AnswersWithAnotherKey, Trickles };

// Plays a registrant of `victim`'s key that cannot (or does not in time)
// show the relay that it holds the secret key.
void fail_probe(const RunningRelay& relay, const std::string& token, const Identity& victim, Fault fault) {
    if (fault == Fault::IgnoresIncoming) return;
    TcpStream s = relay.dial(5s);
    if (!write_server_line(s, "ACCEPT " + token)) return;
    auto ok = read_server_line(s);
    if (!ok || *ok != "OK") return;
    if (fault == Fault::AcceptsThenSilent) {
        std::uint8_t b;
        (void)s.read({&b, 1});  // until the relay gives up
        return;
    }
    if (fault == Fault::AnswersWithAnotherKey) {
        vantrel::testing::HostLink link(std::move(s), test_identity(77));
        if (!link.handshake()) return;
        (void)link.drain();
        return;
    }
    std::array<std::uint8_t, kGreetingSize> greeting{};
    if (!s.read_exact(greeting)) return;
    Key32 viewer_ephemeral{};
    std::memcpy(viewer_ephemeral.data(), greeting.data() + 8, 32);
    Key32 secret{};
    secret[0] = 0x42;
    const Key32 ephemeral = x25519_public_key(secret);
    std::array<std::uint8_t, kReplySize> reply{};
    std::memcpy(reply.data(), kSecureMagic.data(), 8);
    std::memcpy(reply.data() + 8, victim.public_key().data(), 32);
    std::memcpy(reply.data() + 40, ephemeral.data(), 32);
    if (fault == Fault::Trickles) {
        // Each byte well within any per-read time-out, the whole far beyond
        // the probe's deadline.
        for (std::uint8_t b : reply) {
            if (!s.write_all({&b, 1})) return;
            std::this_thread::sleep_for(50ms);
        }
        return;
    }
    // Without the identity secret dh2 can only be guessed.
    if (!s.write_all(reply)) return;
    const Digest transcript = transcript_hash(viewer_ephemeral, victim.public_key(), ephemeral);
    const Key32 dh1 = x25519(secret, viewer_ephemeral);
    auto keys = session_keys_from_dh(transcript, dh1, dh1);
    if (!keys) return;
    auto clone = s.try_clone();
    if (!clone) return;
    SecureWriter writer(std::move(*clone), keys->host_to_viewer.bytes());
    AuthChallenge challenge;
    challenge.flags = CHALLENGE_BASE;
    (void)write_message(writer, challenge);
    std::uint8_t b;
    (void)s.read({&b, 1});
}

TEST_F(RelayTest, AFailedProbeClosesTheRegistrationAndTheOlderOneStays) {
    const Fault faults[] = {Fault::IgnoresIncoming, Fault::AcceptsThenSilent, Fault::KnowsOnlyThePublicKey,
                            Fault::AnswersWithAnotherKey, Fault::Trickles};
    Limits limits;
    limits.probe_timeout = 400ms;
    limits.accept_wait = 1s;  // the viewers here are never accepted
    start(limits);
    const Identity victim = test_identity(6);
    const std::string connect = "CONNECT " + device_id_decimal(victim.device_id());
    TcpStream& owner = host(victim);
    for (Fault fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault));
        auto [reg, token] = provisional(victim, dial());
        std::thread impostor([&, token = token] { fail_probe(relay_, token, victim, fault); });
        EXPECT_TRUE(closed_by_relay(*reg));
        impostor.join();
        EXPECT_TRUE(relay_.relay().is_online(victim.device_id()));
        TcpStream& viewer = keep(dial());
        ASSERT_TRUE(write_server_line(viewer, connect));
        EXPECT_FALSE(read_incoming(owner).empty());
    }
}

// What the open registration of an ID does when a newer one of the same key
// has passed its probe and the relay probes the older one again.
enum class Older { Answers, Ignores, FailsTheProbe, Closes };

TEST_F(RelayTest, ANewerRegistrationTakesAnOpenIdOnlyWhenTheOlderNoLongerAnswersForIt) {
    struct Case {
        Older older;
        bool older_keeps;
    };
    const Case cases[] = {
        {Older::Answers, true},         // the squatter's probe was relayed to the real host
        {Older::Ignores, false},        // a host that moved: its old connection is dead
        {Older::FailsTheProbe, false},  // the older one never held the secret key
        {Older::Closes, false},
    };
    Limits limits;
    limits.probe_timeout = 500ms;
    limits.accept_wait = 1s;  // the viewers here are never accepted
    start(limits);
    std::uint8_t seed = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.older));
        const Identity id = test_identity(seed++);
        const std::string connect = "CONNECT " + device_id_decimal(id.device_id());
        TcpStream& old = host(id);
        auto [fresh, token] = provisional(id, dial());
        // Meanwhile viewers still reach the older registration.
        TcpStream& v1 = keep(dial());
        ASSERT_TRUE(write_server_line(v1, connect));
        EXPECT_FALSE(read_incoming(old).empty());

        // Passing its own probe does not give the newer one the ID yet: the
        // older one is probed on its own connection first.
        ASSERT_TRUE(answer_as_host(relay_, token, id));
        const std::string again = read_incoming(old);
        ASSERT_FALSE(again.empty());
        const auto probed = std::chrono::steady_clock::now();
        switch (c.older) {
            case Older::Answers: ASSERT_TRUE(answer_as_host(relay_, again, id)); break;
            case Older::Ignores: break;
            case Older::FailsTheProbe: fail_probe(relay_, again, id, Fault::KnowsOnlyThePublicKey); break;
            case Older::Closes: old.shutdown(); break;
        }
        TcpStream& loser = c.older_keeps ? *fresh : old;
        TcpStream& winner = c.older_keeps ? old : *fresh;
        EXPECT_TRUE(closed_by_relay(loser));
        // Within one probe time-out (and some slack for a slow machine).
        EXPECT_LT(std::chrono::steady_clock::now() - probed, limits.probe_timeout + 2s);
        EXPECT_TRUE(relay_.relay().is_online(id.device_id()));
        TcpStream& v2 = keep(dial());
        ASSERT_TRUE(write_server_line(v2, connect));
        EXPECT_FALSE(read_incoming(winner).empty());
    }
}

TEST_F(RelayTest, AnOpenRegistrationIsProbedAgainAtMostOncePerInterval) {
    Limits limits;
    limits.reprobe_interval = 2s;
    start(limits);
    const Identity id = test_identity(70);
    const std::string held = "ERR το ID είναι ήδη συνδεδεμένο και απαντά· δοκιμάστε σε λίγο";
    TcpStream& old = host(id);
    auto [fresh, token] = provisional(id, dial());
    const auto first_probe = std::chrono::steady_clock::now();
    ASSERT_TRUE(answer_as_host(relay_, token, id));
    ASSERT_TRUE(answer_as_host(relay_, read_incoming(old), id));
    EXPECT_TRUE(closed_by_relay(*fresh));
    // Newer registrations are refused at once meanwhile: no probe of theirs,
    // none of the older one.
    while (std::chrono::steady_clock::now() < first_probe + 1500ms) {
        TcpStream& refused = keep(dial());
        EXPECT_EQ(say(refused, register_line(id)), held);
        EXPECT_TRUE(closed_by_relay(refused));
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(first_probe + limits.reprobe_interval + 500ms - std::chrono::steady_clock::now());
    auto [later, later_token] = provisional(id, dial());
    ASSERT_TRUE(answer_as_host(relay_, later_token, id));
    // The next line on the older registration is its second probe.
    ASSERT_TRUE(answer_as_host(relay_, read_incoming(old), id));
    EXPECT_TRUE(closed_by_relay(*later));
    EXPECT_EQ(say(old, "PING"), "PONG");
}

TEST_F(RelayTest, ASquatterRelayingTheProbeToTheRealHostCannotTakeItsId) {
    start();
    const Identity real = test_identity(71);
    const std::string id = device_id_decimal(real.device_id());
    AnsweringHost host(relay_, register_proved(relay_, real), real);
    const std::string key = read_host_key(relay_.port(), id);
    ASSERT_EQ(key, key_to_hex(real.public_key()));

    const SquatRound first = squat_once(relay_.port(), id, key, 5s);
    EXPECT_EQ(first.answer, "OK");
    EXPECT_TRUE(first.relayed);  // its probe passed through the real host
    EXPECT_TRUE(first.closed);   // and the real host then answered its own
    const SquatRound second = squat_once(relay_.port(), id, key, 5s);
    EXPECT_EQ(second.answer, "ERR το ID είναι ήδη συνδεδεμένο και απαντά· δοκιμάστε σε λίγο");

    // Viewers reach the real host all along.
    TcpStream viewer = relay_.dial(10s);
    ASSERT_TRUE(write_server_line(viewer, "CONNECT " + id));
    auto ok = read_server_line(viewer);
    ASSERT_TRUE(ok);
    ASSERT_EQ(*ok, "OK");
    EXPECT_TRUE(prove_key_holder(viewer, real.device_id(), real.public_key()));
    viewer.shutdown();
    EXPECT_FALSE(host.lost());
    EXPECT_TRUE(relay_.relay().is_online(real.device_id()));
}

TEST_F(RelayTest, AnImpostorAloneLeavesTheIdOffline) {
    Limits limits;
    limits.probe_timeout = 400ms;
    start(limits);
    const Identity victim = test_identity(7);
    auto [reg, token] = provisional(victim, dial());
    std::thread impostor([&, token = token] { fail_probe(relay_, token, victim, Fault::KnowsOnlyThePublicKey); });
    EXPECT_TRUE(closed_by_relay(*reg));
    impostor.join();
    TcpStream& viewer = keep(dial());
    EXPECT_EQ(say(viewer, "CONNECT " + device_id_decimal(victim.device_id())), "OFFLINE");
    EXPECT_EQ(relay_.relay().online_count(), 0u);
}

TEST_F(RelayTest, AnswersOfflineTimeoutAndBusy) {
    Limits limits;
    limits.accept_wait = 300ms;
    limits.max_pending_per_id = 1;
    start(limits);
    const Identity id = test_identity(8);
    const std::string connect = "CONNECT " + device_id_decimal(id.device_id());
    TcpStream& v1 = keep(dial());
    EXPECT_EQ(say(v1, connect), "OFFLINE");

    TcpStream& h = host(id);
    TcpStream& v2 = keep(dial());
    ASSERT_TRUE(write_server_line(v2, connect));
    ASSERT_FALSE(read_incoming(h).empty());  // never accepted
    TcpStream& v3 = keep(dial());
    EXPECT_EQ(say(v3, connect), "BUSY");  // one attempt already waits
    auto t = read_server_line(v2);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, "TIMEOUT");
}

TEST_F(RelayTest, RefusesMalformedRequests) {
    start();
    const char* bad[] = {"REGISTER 0123 " /* leading zero */, "REGISTER 1000000000 ", "REGISTER 5 ABC",
                         "REGISTER 5", "HELLO"};
    for (const char* b : bad) {
        TcpStream& s = keep(dial());
        std::string line = b;
        if (line.ends_with(' ')) line += kKeyA;
        EXPECT_TRUE(say(s, line).starts_with("ERR")) << b;
    }
    TcpStream& up = keep(dial());
    const std::string upper = "REGISTER 5 " + std::string(64, 'A');
    EXPECT_TRUE(say(up, upper).starts_with("ERR"));
    EXPECT_EQ(relay_.relay().online_count(), 0u);
}

TEST_F(RelayTest, DropsAnOverlongLine) {
    start();
    TcpStream& s = keep(dial());
    std::string junk(5000, 'x');
    ASSERT_TRUE(s.write_all({reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()}));
    auto r = read_server_line(s);
    EXPECT_FALSE(r);
}

TEST_F(RelayTest, SilentClientIsDroppedAndASlowOneIsServed) {
    Limits limits;
    limits.first_line_timeout = 300ms;
    start(limits);
    TcpStream& silent = keep(dial());
    const auto t0 = std::chrono::steady_clock::now();
    std::uint8_t b;
    auto r = silent.read({&b, 1});  // the relay closes it after its first-line time-out
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);

    // A client that trickles its line byte by byte, each byte well within the
    // time-out, is still answered.
    TcpStream& slow = keep(dial());
    const std::string line = "CONNECT 77\n";
    for (char c : line) {
        const std::uint8_t byte = static_cast<std::uint8_t>(c);
        ASSERT_TRUE(slow.write_all({&byte, 1}));
        std::this_thread::sleep_for(10ms);
    }
    auto answer = read_server_line(slow);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "OFFLINE");
}

TEST_F(RelayTest, AFirstLineMustArriveWholeWithinItsDeadline) {
    Limits limits;
    limits.first_line_timeout = 400ms;
    start(limits);
    // Every byte comes well within the deadline of the one before, but the
    // line as a whole takes more than twice the deadline.
    TcpStream& trickler = keep(dial());
    const std::string line = "CONNECT 77\n";
    for (char c : line) {
        const std::uint8_t byte = static_cast<std::uint8_t>(c);
        if (!trickler.write_all({&byte, 1})) break;  // the relay may have closed already
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(closed_by_relay(trickler));
}

TEST_F(RelayTest, ViewerThatLeavesBeforeTheHostAcceptsFreesItsPlace) {
    Limits limits;
    limits.max_pending_per_id = 1;
    limits.accept_wait = 2s;
    start(limits);
    const Identity id = test_identity(9);
    const std::string connect = "CONNECT " + device_id_decimal(id.device_id());
    TcpStream& h = host(id);
    {
        TcpStream gone = dial();
        ASSERT_TRUE(write_server_line(gone, connect));
        const std::string token = read_incoming(h);
        ASSERT_FALSE(token.empty());
        gone.shutdown();
        // The host still accepts: it gets OK, then the relay finds the viewer
        // gone and closes the joined pair.
        TcpStream& relayed = keep(dial());
        ASSERT_EQ(say(relayed, "ACCEPT " + token), "OK");
        std::uint8_t b;
        auto r = relayed.read({&b, 1});
        EXPECT_TRUE(!r || *r == 0u);
    }
    // The attempt no longer counts against the ID.
    TcpStream& next = keep(dial());
    ASSERT_TRUE(write_server_line(next, connect));
    EXPECT_FALSE(read_incoming(h).empty());
}

TEST_F(RelayTest, OneSourceCannotHoldEveryPendingConnect) {
    Limits limits;
    limits.accept_wait = 3s;
    start(limits);
    // Eight IDs of its own, eight connects to each, none ever accepted: with
    // one budget for all, every other host would answer BUSY meanwhile.
    for (std::uint8_t seed = 20; seed < 28; ++seed) {
        const Identity own = test_identity(seed);
        TcpStream& h = host(own);
        (void)h;
        for (int i = 0; i < 8; ++i) {
            TcpStream& v = keep(relay_.dial_from("127.0.0.2", 5s));
            ASSERT_TRUE(write_server_line(v, "CONNECT " + device_id_decimal(own.device_id())));
        }
    }
    const Identity victim = test_identity(30);
    TcpStream& h = host(victim);
    const std::string connect = "CONNECT " + device_id_decimal(victim.device_id());
    TcpStream& flooder = keep(relay_.dial_from("127.0.0.2", 5s));
    EXPECT_EQ(say(flooder, connect), "BUSY");
    TcpStream& viewer = keep(relay_.dial_from("127.0.0.3", 5s));
    ASSERT_TRUE(write_server_line(viewer, connect));
    EXPECT_FALSE(read_incoming(h).empty());
}

TEST_F(RelayTest, NewcomersAreCappedPerSource) {
    Limits limits;
    limits.max_newcomers_per_source = 2;
    limits.first_line_timeout = 5s;
    start(limits);
    TcpStream& a = keep(relay_.dial_from("127.0.0.2", 1s));
    TcpStream& b = keep(relay_.dial_from("127.0.0.2", 1s));
    (void)a;
    (void)b;
    // The third from that source is closed at once, before its deadline.
    TcpStream& c = keep(relay_.dial_from("127.0.0.2", 1s));
    EXPECT_TRUE(closed_by_relay(c));
    TcpStream& other = keep(relay_.dial_from("127.0.0.3", 1s));
    EXPECT_EQ(say(other, "CONNECT 77"), "OFFLINE");
}

TEST_F(RelayTest, ViewersAreCappedPerSourceAndOverallButNotRegistrations) {
    Limits limits;
    limits.max_viewers_per_source = 2;
    limits.max_viewers = 3;
    limits.accept_wait = 2s;
    start(limits);
    const Identity id = test_identity(40);
    const std::string connect = "CONNECT " + device_id_decimal(id.device_id());
    TcpStream& h = host(id);
    for (int i = 0; i < 2; ++i) {
        TcpStream& v = keep(relay_.dial_from("127.0.0.2", 5s));
        ASSERT_TRUE(write_server_line(v, connect));
        ASSERT_FALSE(read_incoming(h).empty());
    }
    TcpStream& third = keep(relay_.dial_from("127.0.0.2", 5s));
    EXPECT_EQ(say(third, connect), "BUSY");
    TcpStream& elsewhere = keep(relay_.dial_from("127.0.0.3", 5s));
    ASSERT_TRUE(write_server_line(elsewhere, connect));
    ASSERT_FALSE(read_incoming(h).empty());
    TcpStream& over = keep(relay_.dial_from("127.0.0.4", 5s));
    EXPECT_EQ(say(over, connect), "BUSY");
    // Every viewer place is taken; a host from the same sources still registers.
    const Identity late = test_identity(41);
    TcpStream& reg = keep(register_proved(relay_, late));
    (void)reg;
    EXPECT_TRUE(relay_.relay().is_online(late.device_id()));
}

TEST_F(RelayTest, AProvedRegistrationNoLongerHoldsAProbePlace) {
    Limits limits;
    limits.max_probes_per_source = 2;
    limits.max_registrations_per_source = 5;
    start(limits);
    const std::string too_many = "ERR πάρα πολλές εγγραφές· δοκιμάστε σε λίγο";
    // More proved hosts behind one address than it has probe places.
    for (std::uint8_t seed = 90; seed < 93; ++seed) host(test_identity(seed));
    auto [first, first_token] = provisional(test_identity(93), dial());
    auto [second, second_token] = provisional(test_identity(94), dial());
    (void)second;
    (void)second_token;
    TcpStream& over = keep(dial());
    EXPECT_EQ(say(over, register_line(test_identity(95))), too_many);
    // A probe that passes gives its place back, but the address has used
    // up its share of registrations.
    ASSERT_TRUE(answer_as_host(relay_, first_token, test_identity(93)));
    EXPECT_EQ(say(*first, "PING"), "PONG");
    TcpStream& still_over = keep(dial());
    EXPECT_EQ(say(still_over, register_line(test_identity(95))), too_many);
    auto [elsewhere, token] = provisional(test_identity(96), relay_.dial_from("127.0.0.2", 5s));
    (void)elsewhere;
    ASSERT_TRUE(answer_as_host(relay_, token, test_identity(96)));
    EXPECT_TRUE(relay_.relay().is_online(test_identity(96).device_id()));
}

TEST_F(RelayTest, FourAddressesOfUnansweredProbesLeaveRoomForEveryoneElse) {
    start();  // the limits the server runs with
    std::atomic<bool> stop{false};
    std::atomic<int> open_probes{0};
    std::atomic<int> most_open{0};
    std::vector<std::thread> flooders;
    for (int source = 0; source < 4; ++source) {
        for (int i = 0; i < 64; ++i) {
            Key32 secret{};
            secret[0] = static_cast<std::uint8_t>(source);
            secret[1] = static_cast<std::uint8_t>(i);
            secret[2] = 0xF1;
            flooders.emplace_back([&, ip = "127.0.0." + std::to_string(2 + source),
                                   line = register_line(identity_from_secret(secret))] {
                // Registers, never answers the probe, registers again as
                // soon as the relay drops it or refuses.
                while (!stop) {
                    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                    if (fd < 0) return;
                    TcpStream s(fd);
                    sockaddr_in from{};
                    from.sin_family = AF_INET;
                    ::inet_pton(AF_INET, ip.c_str(), &from.sin_addr);
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_port = htons(relay_.port());
                    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
                    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                        std::this_thread::sleep_for(200ms);
                        continue;
                    }
                    (void)s.set_read_timeout(200ms);
                    if (!write_server_line(s, line)) continue;
                    auto answer = read_server_line(s);
                    if (answer && *answer == "OK") {
                        const int now_open = ++open_probes;
                        for (int m = most_open; now_open > m && !most_open.compare_exchange_weak(m, now_open);) {
                        }
                        for (;;) {
                            auto more = read_server_line(s);
                            if ((!more && more.error().kind != ErrorKind::TimedOut) || stop) break;
                        }
                        --open_probes;
                    } else {
                        std::this_thread::sleep_for(200ms);  // refused: at once again would only use up ports
                    }
                    s.shutdown();
                }
            });
        }
    }
    std::this_thread::sleep_for(1s);  // every place the flood can take is taken
    std::vector<std::string> refused;
    const auto until = std::chrono::steady_clock::now() + 15s;
    for (std::uint8_t seed = 180; std::chrono::steady_clock::now() < until; ++seed) {
        const Identity fresh = test_identity(seed);
        TcpStream& reg = keep(relay_.dial_from("127.0.0.6", 5s));
        const std::string answer = say(reg, register_line(fresh));
        if (answer == "OK") {
            const std::string token = read_incoming(reg);
            auto proved = answer_as_host(relay_, token, fresh);
            if (!proved) refused.push_back(proved.error().text);
        } else {
            refused.push_back(answer);
        }
        std::this_thread::sleep_for(1s);
    }
    stop = true;
    for (auto& t : flooders) t.join();
    EXPECT_EQ(refused, std::vector<std::string>{});
    EXPECT_GE(most_open.load(), 4 * 8);  // the flood held what it could
}

TEST_F(RelayTest, ManyHostsBehindOneAddressAllRegister) {
    start();
    const int hosts = 40;  // more than any per-source share of viewers
    for (int i = 0; i < hosts; ++i) host(test_identity(static_cast<std::uint8_t>(100 + i)));
    EXPECT_EQ(relay_.relay().online_count(), static_cast<std::size_t>(hosts));
}

TEST(RelayIdTest, ParsesDecimalIds) {
    EXPECT_EQ(parse_decimal_id("0"), 0u);
    EXPECT_EQ(parse_decimal_id("999999999"), 999999999u);
    EXPECT_FALSE(parse_decimal_id(""));
    EXPECT_FALSE(parse_decimal_id("01"));
    EXPECT_FALSE(parse_decimal_id("1000000000"));
    EXPECT_FALSE(parse_decimal_id("12a"));
}

TEST(RelaySourceTest, CountsAnIpv6AddressByItsSlash64) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"2001:db8:1:2::1%eth0", "2001:db8:1:2::9", true},
        {"::ffff:192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.8", false},
        {"192.0.2.7", "", false},
        {"not an address", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_of(c.a) == source_of(c.b), c.same) << c.a << " / " << c.b;
    }
}

TEST(RelayBudgetTest, CapsEachSourceAndTheWhole) {
    Budget budget(3, 2);
    auto a1 = budget.take("a");
    auto a2 = budget.take("a");
    EXPECT_TRUE(a1.held() && a2.held());
    EXPECT_FALSE(budget.take("a").held());  // the source's share
    auto b1 = budget.take("b");
    EXPECT_TRUE(b1.held());
    EXPECT_FALSE(budget.take("c").held());  // the whole
    a1.release();
    a1.release();  // once only
    EXPECT_EQ(budget.used(), 2u);
    auto c1 = budget.take("c");
    EXPECT_TRUE(c1.held());
    {
        Budget::Slot moved = std::move(c1);
        EXPECT_FALSE(c1.held());
    }
    EXPECT_EQ(budget.used_by("c"), 0u);
    EXPECT_EQ(budget.used(), 2u);
}

}  // namespace
}  // namespace vantrel::idserver
