/*
 * Covers the host's small helpers and then its connection handling over real loopback sockets. The
 * helpers are checked by value: labels, one-time cells, notices, passwords and bitrates. The
 * socket tests run the host side on another thread while the test plays the viewer, and they
 * compare the status lines left behind. Those lines are read after the host side has finished, so
 * that none can still be on its way.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/session_support.h"

namespace vantrel {
namespace {

using namespace host_testing;

// A name is trimmed and put in guillemets before the address; one that is blank after trimming
// leaves the address alone.
TEST(HostTest, PeerLabelForms) {
    struct Row {
        const char* name;
        const char* address;
        const char* want;
    };
    const Row rows[] = {
        {"Anna", "192.168.1.20", "«Anna» (192.168.1.20)"},
        {"  Άννα Π.\t", "10.0.0.1", "«Άννα Π.» (10.0.0.1)"},
        {"", "10.0.0.1", "10.0.0.1"},
        {" \u00a0\u3000 ", "fe80::1", "fe80::1"},  // blank in Unicode terms
        {"Bob", "μέσω internet", "«Bob» (μέσω internet)"},
        {"Bob", "?", "«Bob» (?)"},
    };
    for (const Row& r : rows) EXPECT_EQ(peer_label(r.name, r.address), r.want) << r.name;
}

TEST(HostTest, StripGuillemets) {
    EXPECT_EQ(strip_guillemets("«Anna» (10.0.0.1)"), "Anna (10.0.0.1)");
    EXPECT_EQ(strip_guillemets("««x»»"), "x");
    // Both spaces around the removed mark stay. The guillemets are two bytes in UTF-8, as are the
    // Greek letters, so the match must be on whole characters.
    EXPECT_EQ(strip_guillemets("Άλφα « ω"), "Άλφα  ω");  // other two-byte letters stay whole
    EXPECT_EQ(strip_guillemets("plain"), "plain");
}

TEST(HostTest, ChatSinkIsSetOnce) {
    SetOnce<int> cell;
    EXPECT_EQ(cell.get(), nullptr);
    EXPECT_TRUE(cell.set(1));
    // A refused second set leaves the first value in place.
    EXPECT_FALSE(cell.set(2));
    ASSERT_NE(cell.get(), nullptr);
    EXPECT_EQ(*cell.get(), 1);
}

TEST(HostTest, NoticesGoToTheSinkAsKindTwo) {
    Harness h;
    host_notice(*h.host, "γεια");
    EXPECT_EQ(h.notices.all(), std::vector<std::string>{"2:γεια"});
}

TEST(HostTest, AccessCodeAndPermanentPasswordAreReplacedWhole) {
    Harness h;
    EXPECT_EQ(host_access_code(*h.host), kAccessCode);
    host_set_access_code(*h.host, "00000001");
    EXPECT_EQ(host_access_code(*h.host), "00000001");
    host_set_permanent_password(*h.host, PermanentPassword{"abc", true});
    {
        std::lock_guard lock(h.host->permanent_password_mutex);
        EXPECT_EQ(h.host->permanent_password, (PermanentPassword{"abc", true}));
    }
    host_set_permanent_password(*h.host, std::nullopt);
    std::lock_guard lock(h.host->permanent_password_mutex);
    EXPECT_FALSE(h.host->permanent_password);
}

TEST(HostTest, SendingWithoutASession) {
    Harness h;
    EXPECT_EQ(send_text_to_peer(*h.host, "x"), "δεν υπάρχει ενεργή σύνδεση");
    send_file_to_peer(*h.host, "C:/a.txt");
    EXPECT_EQ(h.notices.all(), std::vector<std::string>{"2:Δεν υπάρχει ενεργή σύνδεση για αποστολή αρχείου."});
    // The file is refused before an id is taken, so the counter still stands at its first value.
    EXPECT_EQ(h.host->next_transfer_id.load(), 1u);
}

TEST(HostTest, ScopedThreadAsksOnAnotherThreadAndWaits) {
    const auto caller = std::this_thread::get_id();
    std::thread::id asked_on;
    ConsentPrompt prompt = [&](const ConsentRequest& r) {
        // Written on the other thread without a lock; reading it afterwards relies on the call
        // returning only once the prompt has finished.
        asked_on = std::this_thread::get_id();
        return r.name == "yes";
    };
    EXPECT_TRUE(run_scoped_host_thread(prompt, ConsentRequest{"yes", "", "", ""}));
    EXPECT_NE(asked_on, caller);
    EXPECT_FALSE(run_scoped_host_thread(prompt, ConsentRequest{"no", "", "", ""}));
}

TEST(HostTest, WrongGreetingIsReported) {
    Harness h;
    auto served = h.serve_one();
    TcpStream s = h.connect();
    std::vector<std::uint8_t> junk(40, 'x');
    ASSERT_TRUE(s.write_all(junk));
    // A bounded wait turns a host stuck on the junk into a failure instead of a hang.
    ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(served.get());
    EXPECT_EQ(h.status.all(),
              std::vector<std::string>{"Σφάλμα συνεδρίας: ο viewer δεν μιλά το πρωτόκολλο Vantrel (παλιά έκδοση;)"});
    std::uint8_t b = 0;
    auto n = s.read(std::span<std::uint8_t>(&b, 1));
    EXPECT_TRUE(!n || *n == 0);  // nothing sent back
}

TEST(HostTest, ViewerLeavingEarlyIsNotReported) {
    Harness h;
    auto served = h.serve_one();
    { TcpStream s = h.connect(); }  // closed before the greeting
    ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The error still reaches the caller; it is the status display that stays silent.
    auto r = served.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::UnexpectedEnd);
    EXPECT_TRUE(h.status.all().empty());
}

// The ID-server client's place in admission goes back once the viewer is
// admitted: the running session does not hold it.
TEST(HostTest, RelayedConnectionsRunAsInternetSessions) {
    Harness h;
    auto relay = relay_to_host_session(h.host);
    // One place in all, so in_use() is 1 while admission holds it and 0 once it is returned.
    AdmissionLimit relayed(1, 1);
    auto listener = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    std::thread served([&] {
        auto s = listener->accept();
        ASSERT_TRUE(s);
        (*relay)(std::move(*s), relayed.try_take("relay"));
    });
    auto s = TcpStream::connect("127.0.0.1", listener->local_port(), Millis(3000));
    ASSERT_TRUE(s);
    (void)s->set_read_timeout(Millis(10000));
    auto ch = client_handshake(std::move(*s), false, 0);
    ASSERT_TRUE(ch);
    ASSERT_TRUE(write_message(ch->writer, Hello{6, HELLO_FLAGS_CHAT, "Anna"}));
    auto c = read_message(ch->reader);
    // Having the challenge in hand shows that the host is waiting for the proof, midway through
    // admission.
    ASSERT_TRUE(c);
    EXPECT_EQ(relayed.in_use(), 1u);  // still in admission
    // The proof ties the access code to this challenge's nonce and this handshake's transcript.
    ASSERT_TRUE(write_message(ch->writer, Auth{password_proof(kAccessCode, std::get<AuthChallenge>(*c).nonce, ch->transcript)}));
    auto info = read_message(ch->reader);
    ASSERT_TRUE(info);
    ASSERT_TRUE(std::get<SessionInfo>(*info).accepted);
    // The place is returned before SessionInfo is sent, so there is no wait here.
    EXPECT_EQ(relayed.in_use(), 0u);
    // The session registers itself just after its SessionInfo, and runs on.
    bool running = false;
    // Polls for up to 1000 * 5 ms, about five seconds.
    for (int i = 0; i < 1000 && !running; ++i) {
        running = host_peer_name(*h.host).has_value();
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(running);
    EXPECT_EQ(relayed.in_use(), 0u);
    ASSERT_TRUE(write_message(ch->writer, Bye{}));
    // The relay call returns when the session ends, so the closing line is in place after the
    // join.
    served.join();
    EXPECT_EQ(h.status.all().back(), "Η σύνδεση με «Anna» (μέσω internet) έκλεισε. Σε αναμονή.");
}

TEST(HostTest, ModeNamesAndBitrate) {
    EXPECT_EQ(mode_name(HELLO_FLAGS_CHAT), "chat");
    EXPECT_EQ(mode_name(HELLO_FLAGS_FILES), "files");
    EXPECT_EQ(mode_name(HELLO_FLAGS_VIEWER_CALL), "call");
    EXPECT_EQ(mode_name(0x20 | 0x04), "chat");
    // The results follow the pixel count: 1280x720 is 4/9 of 1920x1080, and 6,000,000 * 4/9 rounds
    // down to 2,666,666. 640x480 would give 888,888 and is raised to the floor; the largest sizes
    // stop at the cap, even where a further 64-bit multiplication would overflow.
    EXPECT_EQ(h264_bitrate_for(1920, 1080), 6'000'000u);
    EXPECT_EQ(h264_bitrate_for(1280, 720), 2'666'666u);
    EXPECT_EQ(h264_bitrate_for(640, 480), 1'500'000u);
    EXPECT_EQ(h264_bitrate_for(7680, 4320), 20'000'000u);
    EXPECT_EQ(h264_bitrate_for(0xFFFFFFFFu, 0xFFFFFFFFu), 20'000'000u);
}

}  // namespace
}  // namespace vantrel
