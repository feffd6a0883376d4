#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <thread>

#include "relay_fixture.h"
#include "transport/idlines.h"

namespace vantrel::idserver {
namespace {

using namespace std::chrono_literals;

const std::string kKeyA(64, 'a');
const std::string kKeyB(64, 'b');

class RelayTest : public ::testing::Test {
protected:
    void start(Limits limits = {}) { relay_.start(limits); }
    void TearDown() override {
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

    RunningRelay relay_;          // destroyed last: it waits for the sockets below
    std::deque<TcpStream> open_;  // references stay valid as it grows
};

TEST_F(RelayTest, JoinsViewerAndHostByteForByte) {
    start();
    TcpStream& host = keep(dial());
    ASSERT_EQ(say(host, "REGISTER 123456789 " + kKeyA), "OK");
    EXPECT_EQ(say(host, "PING"), "PONG");

    TcpStream& viewer = keep(dial());
    ASSERT_TRUE(write_server_line(viewer, "CONNECT 123456789"));
    auto incoming = read_server_line(host);
    ASSERT_TRUE(incoming);
    ASSERT_TRUE(incoming->starts_with("INCOMING ")) << *incoming;
    const std::string token = incoming->substr(9);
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
    start();
    TcpStream& first = keep(dial());
    ASSERT_EQ(say(first, "REGISTER 42 " + kKeyA), "OK");
    TcpStream& thief = keep(dial());
    const std::string answer = say(thief, "REGISTER 42 " + kKeyB);
    EXPECT_NE(answer, "OK");
    EXPECT_TRUE(answer.starts_with("ERR")) << answer;
    // The same key may take over its own registration (a host that reconnects).
    TcpStream& again = keep(dial());
    EXPECT_EQ(say(again, "REGISTER 42 " + kKeyA), "OK");
    EXPECT_FALSE(read_server_line(first));  // the old link was dropped
    EXPECT_EQ(say(again, "PING"), "PONG");
}

TEST_F(RelayTest, AnswersOfflineTimeoutAndBusy) {
    Limits limits;
    limits.accept_wait = 300ms;
    limits.max_pending_per_id = 1;
    start(limits);
    TcpStream& v1 = keep(dial());
    EXPECT_EQ(say(v1, "CONNECT 7"), "OFFLINE");

    TcpStream& host = keep(dial());
    ASSERT_EQ(say(host, "REGISTER 7 " + kKeyA), "OK");
    TcpStream& v2 = keep(dial());
    ASSERT_TRUE(write_server_line(v2, "CONNECT 7"));
    ASSERT_TRUE(read_server_line(host));  // INCOMING, never accepted
    TcpStream& v3 = keep(dial());
    EXPECT_EQ(say(v3, "CONNECT 7"), "BUSY");  // one attempt already waits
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

TEST_F(RelayTest, ViewerThatLeavesBeforeTheHostAcceptsFreesItsPlace) {
    Limits limits;
    limits.max_pending_per_id = 1;
    limits.accept_wait = 2s;
    start(limits);
    TcpStream& host = keep(dial());
    ASSERT_EQ(say(host, "REGISTER 9 " + kKeyA), "OK");
    {
        TcpStream gone = dial();
        ASSERT_TRUE(write_server_line(gone, "CONNECT 9"));
        auto incoming = read_server_line(host);
        ASSERT_TRUE(incoming);
        const std::string token = incoming->substr(9);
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
    ASSERT_TRUE(write_server_line(next, "CONNECT 9"));
    auto incoming = read_server_line(host);
    ASSERT_TRUE(incoming);
    EXPECT_TRUE(incoming->starts_with("INCOMING "));
}

TEST(RelayIdTest, ParsesDecimalIds) {
    EXPECT_EQ(parse_decimal_id("0"), 0u);
    EXPECT_EQ(parse_decimal_id("999999999"), 999999999u);
    EXPECT_FALSE(parse_decimal_id(""));
    EXPECT_FALSE(parse_decimal_id("01"));
    EXPECT_FALSE(parse_decimal_id("1000000000"));
    EXPECT_FALSE(parse_decimal_id("12a"));
}

}  // namespace
}  // namespace vantrel::idserver
