#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "transport/net.h"
#include "transport/netns_guard.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The span leaves out the terminating zero and points into the caller's text without copying it,
// which suits the string literals used here.
std::span<const std::uint8_t> bytes(const char* s) {
    return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)};
}

struct Pair {
    TcpStream client;
    TcpStream server;
};

Pair connected_pair() {
    auto listener = TcpListener::bind("127.0.0.1", 0);
    // The message after << is evaluated only when the check fails, so error() is not asked of a
    // result that holds a value.
    EXPECT_TRUE(listener.has_value()) << listener.error().text;
    auto client = TcpStream::connect("127.0.0.1", listener->local_port(), 5000ms);
    EXPECT_TRUE(client.has_value()) << client.error().text;
    // Connecting first and accepting afterwards works in one thread because the system completes
    // the handshake and queues the connection on the listener. The accepted stream lives on when
    // the listener is closed on return.
    auto server = listener->accept();
    EXPECT_TRUE(server.has_value()) << server.error().text;
    return {std::move(*client), std::move(*server)};
}

TEST(HostPortTest, SplitsAndRefusesInGreek) {
    // This is the tail of a message and bad_port below is the head of one; the cases add the
    // address that was refused.
    const std::string no_port = "» δεν έχει θύρα";
    const std::string bad_port = "μη έγκυρη θύρα στη διεύθυνση «";
    struct Case {
        std::string text;
        const char* host;  // nullptr: refused with `error`
        std::uint16_t port;
        std::string error;
    };
    // Ports run from 1 to 65535 in plain digits, so 0, 65536 and "+80" are refused. An IPv6
    // address without brackets gets its own message because "::1:80" could mean port 80 on ::1 or
    // the address ::1:80 with no port. "[::1]80" has no colon after the bracket and so counts as
    // having no port.
    const Case cases[] = {
        {"10.0.0.5:7820", "10.0.0.5", 7820, ""},
        {"id.example:1", "id.example", 1, ""},
        {"[::1]:65535", "::1", 65535, ""},
        {"[fe80::1%2]:80", "fe80::1%2", 80, ""},
        {"10.0.0.5", nullptr, 0, "η διεύθυνση «10.0.0.5" + no_port},
        {"::1", nullptr, 0, "η διεύθυνση IPv6 «::1» γράφεται σε αγκύλες πριν από τη θύρα, π.χ. [::1]:7821"},
        {"::1:80", nullptr, 0, "η διεύθυνση IPv6 «::1:80» γράφεται σε αγκύλες πριν από τη θύρα, π.χ. [::1]:7821"},
        {"[::1]", nullptr, 0, "η διεύθυνση «[::1]" + no_port},
        {"[::1]80", nullptr, 0, "η διεύθυνση «[::1]80" + no_port},
        {"host:", nullptr, 0, bad_port + "host:»"},
        {":80", nullptr, 0, "η διεύθυνση «:80» δεν έχει υπολογιστή πριν από τη θύρα"},
        {"host:0", nullptr, 0, bad_port + "host:0»"},
        {"host:65536", nullptr, 0, bad_port + "host:65536»"},
        {"host:123456", nullptr, 0, bad_port + "host:123456»"},
        {"host:+80", nullptr, 0, bad_port + "host:+80»"},
        {"host:8a", nullptr, 0, bad_port + "host:8a»"},
        {"", nullptr, 0, "η διεύθυνση «" + no_port},
    };
    for (const auto& c : cases) {
        auto r = split_host_port(c.text);
        if (c.host == nullptr) {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error().kind, ErrorKind::InvalidData) << c.text;
            EXPECT_EQ(r.error().text, c.error);
        } else {
            ASSERT_TRUE(r.has_value()) << c.text;
            EXPECT_EQ(r->host, c.host);
            EXPECT_EQ(r->port, c.port);
        }
    }
    // The brackets keep the colons of the address apart from the one before the port, in the form
    // that split_host_port accepts.
    EXPECT_EQ(join_host_port("::1", 80), "[::1]:80");
    EXPECT_EQ(join_host_port("127.0.0.1", 80), "127.0.0.1:80");
}

TEST(TcpTest, ConnectAcceptAndTalkBothWays) {
    auto listener = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener.has_value()) << listener.error().text;
    const std::uint16_t port = listener->local_port();
    ASSERT_NE(port, 0);
    // This overload takes host and port as one text; the other tests pass them separately.
    auto client = TcpStream::connect("127.0.0.1:" + std::to_string(port), 5000ms);
    ASSERT_TRUE(client.has_value()) << client.error().text;
    auto server = listener->accept();
    ASSERT_TRUE(server.has_value()) << server.error().text;

    EXPECT_EQ(client->peer_address(), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(server->peer_ip(), "127.0.0.1");
    // The client never chose a port, so the one the system gave it must appear the same from both
    // ends.
    EXPECT_EQ(server->peer_address(), "127.0.0.1:" + std::to_string(client->local_port()));
    EXPECT_EQ(server->local_port(), port);
    ASSERT_TRUE(client->set_nodelay(true).has_value());

    ASSERT_TRUE(client->write_all(bytes("ping!")).has_value());
    std::array<std::uint8_t, 5> buf{};
    // TCP keeps no message borders, so the five bytes may arrive in pieces; read_exact returns
    // success only once the buffer is full.
    ASSERT_TRUE(server->read_exact(buf).has_value());
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "ping!");
    ASSERT_TRUE(server->write_all(bytes("pong!")).has_value());
    ASSERT_TRUE(client->read_exact(buf).has_value());
    EXPECT_EQ(std::string(buf.begin(), buf.end()), "pong!");
}

TEST(TcpTest, EarlyCloseIsUnexpectedEndAndReadGivesZero) {
    auto p = connected_pair();
    ASSERT_TRUE(p.server.write_all(bytes("abc")).has_value());
    p.server = TcpStream();  // closes
    std::array<std::uint8_t, 10> buf{};
    // The server's three bytes arrive before the end of the stream, so the call fails with the
    // buffer partly filled: the message gives 3 of 10 and the bytes received stay usable.
    auto st = p.client.read_exact(buf);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::UnexpectedEnd);
    EXPECT_EQ(st.error().text, "η σύνδεση έκλεισε μετά από 3 από τα 10 byte");
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 3), "abc");
    // A plain read reports the end of the stream as success with zero bytes; only read_exact makes
    // an error of it.
    auto n = p.client.read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().text;
    EXPECT_EQ(*n, 0u);
}

TEST(TcpTest, ReadTimeOutIsTimedOutNotBeforeTheTimeOut) {
    auto p = connected_pair();
    ASSERT_TRUE(p.client.set_read_timeout(300ms).has_value());
    std::array<std::uint8_t, 4> buf{};
    const auto start = Clock::now();
    // The server stays open and sends nothing, so the read can end only through its time-out.
    auto n = p.client.read(buf);
    const auto elapsed = Clock::now() - start;
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().kind, ErrorKind::TimedOut) << n.error().text;
    EXPECT_GE(elapsed, 250ms);
}

TEST(TcpTest, WriteTimeOutToAPeerThatDoesNotReadIsTimedOut) {
    auto p = connected_pair();
    ASSERT_TRUE(p.client.set_write_timeout(300ms).has_value());
    const std::vector<std::uint8_t> chunk(1 << 20, 0x55);
    // A default Status means success, which lets the loop below start. Its cap of 512 chunks of 1
    // MiB stops the test after 512 MiB should no write ever block.
    Status st;
    for (int i = 0; i < 512 && st; ++i) st = p.client.write_all(chunk);  // the buffers fill up long before
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::TimedOut) << st.error().text;
}

TEST(TcpTest, ClearedReadTimeOutWaitsForData) {
    auto p = connected_pair();
    ASSERT_TRUE(p.client.set_read_timeout(50ms).has_value());
    // The byte comes after 300 ms, so a limit of 50 ms that was still in force would end the read
    // long before it.
    ASSERT_TRUE(p.client.set_read_timeout(std::nullopt).has_value());
    std::thread late([&] {
        std::this_thread::sleep_for(300ms);
        (void)p.server.write_all(bytes("x"));
    });
    std::array<std::uint8_t, 1> buf{};
    auto st = p.client.read_exact(buf);
    // The join comes before the ASSERT because a failing ASSERT returns at once, and destroying a
    // thread that is still joinable ends the whole program.
    late.join();
    ASSERT_TRUE(st.has_value()) << st.error().text;
    EXPECT_EQ(buf[0], 'x');
}

TEST(TcpTest, ConnectToClosedPortIsRefused) {
    std::uint16_t port = 0;
    {
        auto listener = TcpListener::bind("127.0.0.1", 0);
        ASSERT_TRUE(listener.has_value());
        port = listener->local_port();
    }
    auto r = TcpStream::connect("127.0.0.1", port, 5000ms);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Refused) << r.error().text;
    EXPECT_NE(r.error().os_code, 0);
    // The system's text for this one comes in its language (English under
    // Wine): ours is Greek on both systems.
    EXPECT_EQ(r.error().text, "connect 127.0.0.1:" + std::to_string(port) + ": η σύνδεση απορρίφθηκε");
    // The same without a time-out takes the blocking path.
    auto b = TcpStream::connect("127.0.0.1", port, 0ms);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().kind, ErrorKind::Refused) << b.error().text;
}

TEST(TcpTest, BindOnBusyPortIsAddrInUse) {
    auto first = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(first.has_value());
    // The wildcard address covers loopback as well, so it clashes with the first listener just as
    // the same address does.
    for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
        auto second = TcpListener::bind(address, first->local_port());
        ASSERT_FALSE(second.has_value()) << address;
        EXPECT_EQ(second.error().kind, ErrorKind::AddrInUse) << second.error().text;
    }
}

TEST(TcpTest, BindToForeignAddressIsAddrNotAvailable) {
    auto r = TcpListener::bind("192.0.2.1", 0);  // TEST-NET-1, never local
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::AddrNotAvailable) << r.error().text;
}

TEST(TcpTest, CloneReadsWhileAnotherThreadWrites) {
    auto p = connected_pair();
    std::vector<std::uint8_t> data(256 * 1024);
    std::iota(data.begin(), data.end(), std::uint8_t{0});
    // The plain count repeats every 256 bytes, so data shifted by a whole block would look right.
    // Mixing in the block number breaks that: byte 1792 is 0 in the count, but 1792 >> 8 is 7, so
    // it becomes 7.
    for (std::size_t i = 0; i < data.size(); i += 7) data[i] ^= static_cast<std::uint8_t>(i >> 8);

    // The server echoes whatever comes in.
    std::thread echo([&] {
        std::array<std::uint8_t, 4096> buf{};
        for (;;) {
            auto n = p.server.read(buf);
            // Either an error or the end of the stream stops the echo; in a good run it is the
            // end, brought about by the client's shutdown below.
            if (!n || *n == 0) break;
            if (!p.server.write_all(std::span(buf.data(), *n))) break;
        }
    });
    auto writer_stream = p.client.try_clone();
    ASSERT_TRUE(writer_stream.has_value()) << writer_stream.error().text;
    // Writing needs its own thread: the echo stops reading while its own writes are blocked, so
    // sending all 256 KiB before reading any back could leave both sides waiting on full buffers.
    std::thread writer([&] { EXPECT_TRUE(writer_stream->write_all(data).has_value()); });

    std::vector<std::uint8_t> back(data.size());
    auto st = p.client.read_exact(back);
    writer.join();
    ASSERT_TRUE(st.has_value()) << st.error().text;
    EXPECT_TRUE(back == data);

    // Dropping the clone leaves the original working.
    *writer_stream = TcpStream();
    ASSERT_TRUE(p.client.write_all(bytes("ok")).has_value());
    std::array<std::uint8_t, 2> two{};
    ASSERT_TRUE(p.client.read_exact(two).has_value());
    EXPECT_EQ(two[0], 'o');
    // Without this the echo thread would stay in its read and the join would not return.
    p.client.shutdown();
    echo.join();
}

TEST(TcpTest, ShutdownWakesBlockedReader) {
    auto p = connected_pair();
    auto reader_stream = p.client.try_clone();
    ASSERT_TRUE(reader_stream.has_value()) << reader_stream.error().text;
    // A generous time-out turns a reader that is never woken into a failure
    // instead of a hung test.
    ASSERT_TRUE(reader_stream->set_read_timeout(20000ms).has_value());
    // The start value 99 cannot be mistaken for the expected 0, so a pass shows that the reader
    // did store its result.
    Result<std::size_t> got = 99;
    std::thread reader([&] {
        std::array<std::uint8_t, 16> buf{};
        got = reader_stream->read(buf);
    });
    // Gives the reader time to block inside its read. Should it be slower, the read starts after
    // the shutdown and still gives zero, so timing alone does not fail the test.
    std::this_thread::sleep_for(200ms);
    // The shutdown is called on the original but acts on the connection, so it also wakes the read
    // on the clone.
    p.client.shutdown();
    reader.join();
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, 0u);
    // Reading again after the own shutdown keeps reading the end.
    std::array<std::uint8_t, 4> again{};
    auto more = p.client.read(again);
    ASSERT_TRUE(more.has_value()) << more.error().text;
    EXPECT_EQ(*more, 0u);
    // The peer sees the end as well.
    std::array<std::uint8_t, 1> buf{};
    auto n = p.server.read(buf);
    ASSERT_TRUE(n.has_value()) << n.error().text;
    EXPECT_EQ(*n, 0u);
}

TEST(TcpTest, WriteAfterOwnShutdownFails) {
    auto p = connected_pair();
    p.client.shutdown();
    // On POSIX systems such a write raises SIGPIPE by default, which would end the process; here
    // the failure has to come back as an error.
    auto st = p.client.write_all(bytes("late"));
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::Aborted) << st.error().text;
}

TEST(UdpTest, SendAndReceiveOnLoopback) {
    auto a = UdpSocket::bind("127.0.0.1", 0);
    auto b = UdpSocket::bind("127.0.0.1", 0);
    ASSERT_TRUE(a.has_value()) << a.error().text;
    ASSERT_TRUE(b.has_value()) << b.error().text;
    // Allowing broadcast must not get in the way of an ordinary send to one address.
    ASSERT_TRUE(a->set_broadcast(true).has_value());
    // UDP promises no delivery, so the time-out makes a lost datagram a failed test and not a
    // hanging one.
    ASSERT_TRUE(b->set_read_timeout(5000ms).has_value());
    ASSERT_TRUE(a->send_to(bytes("hello"), "127.0.0.1", b->local_port()).has_value());
    std::array<std::uint8_t, 64> buf{};
    auto d = b->recv_from(buf);
    ASSERT_TRUE(d.has_value()) << d.error().text;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + d->size), "hello");
    EXPECT_EQ(d->from_ip, "127.0.0.1");
    EXPECT_EQ(d->from_port, a->local_port());
}

TEST(UdpTest, OversizedDatagramIsInvalidDataAndNextOneArrives) {
    auto a = UdpSocket::bind("127.0.0.1", 0);
    auto b = UdpSocket::bind("127.0.0.1", 0);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(b->set_read_timeout(5000ms).has_value());
    ASSERT_TRUE(a->send_to(bytes("0123456789"), "127.0.0.1", b->local_port()).has_value());
    ASSERT_TRUE(a->send_to(bytes("abc"), "127.0.0.1", b->local_port()).has_value());
    std::array<std::uint8_t, 4> small{};
    // Ten bytes do not fit into four. The call reports that instead of passing off the first four
    // as the whole datagram, and the rest is dropped, so the next call gets "abc" with size 3.
    auto d = b->recv_from(small);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind, ErrorKind::InvalidData) << d.error().text;
    auto e = b->recv_from(small);
    ASSERT_TRUE(e.has_value()) << e.error().text;
    EXPECT_EQ(e->size, 3u);
}

TEST(UdpTest, ReadTimeOutAndSendToClosedPortLeaveSocketUsable) {
    auto a = UdpSocket::bind("127.0.0.1", 0);
    ASSERT_TRUE(a.has_value());
    std::uint16_t closed = 0;
    {
        auto gone = UdpSocket::bind("127.0.0.1", 0);
        ASSERT_TRUE(gone.has_value());
        closed = gone->local_port();
    }
    // The send succeeds because UDP does not wait for an answer. The closed port may send back an
    // ICMP message, which on Windows can make a later receive fail with a connection reset; the
    // receive below must still last until its time-out.
    ASSERT_TRUE(a->send_to(bytes("x"), "127.0.0.1", closed).has_value());
    ASSERT_TRUE(a->set_read_timeout(200ms).has_value());
    std::array<std::uint8_t, 8> buf{};
    const auto start = Clock::now();
    auto d = a->recv_from(buf);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind, ErrorKind::TimedOut) << d.error().text;
    EXPECT_GE(Clock::now() - start, 150ms);
}

TEST(UdpTest, ConnectSelectsLocalAddress) {
    auto a = UdpSocket::bind("0.0.0.0", 0);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->local_ip(), "0.0.0.0");
    // Connecting a UDP socket sends nothing, so nobody has to listen on port 9. It makes the
    // system choose a route, and with it the local address that replaces 0.0.0.0.
    ASSERT_TRUE(a->connect("127.0.0.1", 9).has_value());
    EXPECT_EQ(a->local_ip(), "127.0.0.1");
    auto bad = a->send_to(bytes("x"), "not-an-address", 9);
    ASSERT_FALSE(bad.has_value());
}

TEST(ResolveTest, NameThatIsNotFoundGivesAGreekText) {
    if (const std::string why = testing::why_not_private_network(); !why.empty())
        GTEST_SKIP() << "looks a name up only inside a private network namespace: " << why;
    // A reserved name that never resolves; without a network the resolver
    // may also fail for the moment instead.
    auto r = resolve_ip_addresses("nothing.invalid");
    ASSERT_FALSE(r.has_value());
    const std::string prefix = "getaddrinfo nothing.invalid: ";
    EXPECT_TRUE(r.error().text == prefix + "δεν βρέθηκε υπολογιστής με αυτό το όνομα" ||
                r.error().text == prefix + "η αναζήτηση του ονόματος απέτυχε προσωρινά")
        << r.error().text;
    EXPECT_NE(r.error().os_code, 0);
}

TEST(ResolveTest, NumericAddressResolvesToItself) {
    // A numeric address needs no name server, so this also passes on a machine without a network.
    auto r = resolve_ip_addresses("127.0.0.1");
    ASSERT_TRUE(r.has_value()) << r.error().text;
    ASSERT_FALSE(r->empty());
    EXPECT_EQ(r->front(), "127.0.0.1");
}

}  // namespace
}  // namespace vantrel
