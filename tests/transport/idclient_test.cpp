/*
 * Plays the ID server on a loopback socket against run_id_server_client and id_server_keepalive,
 * checking the lines exchanged, the reported states and the pauses between attempts. A test
 * accepts the client's connections itself and answers them line by line, while the client usually
 * runs on its own thread. FakeSleep replaces the client's waiting, so back-off is recorded instead
 * of slept through, and its false result is what ends the client. Events gathers the online and
 * offline reports. Both records are read without their locks, which is sound only after the client
 * has returned or been joined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "transport/idclient.h"
#include "transport/idlines.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Records the client's pauses and ends it after a number of them; the
// keep-alive's own period sleeps for real but briefly.
struct FakeSleep {
    std::mutex mutex;
    std::vector<Millis> pauses;
    // The pause that reaches this count is still recorded, then answered with false; with 1 the
    // client makes a single attempt.
    std::size_t stop_after = 1;
    // Atomic because the keep-alive branch reads it without taking the mutex.
    std::atomic<bool> stopped{false};

    // The keep-alive thread is detached and may outlive the test body, so the
    // function shares ownership of the record.
    static std::function<bool(Millis)> fn(std::shared_ptr<FakeSleep> self, Millis keepalive) {
        // One function serves two callers and tells them apart by duration alone: a pause equal to
        // the keep-alive period is never recorded or counted. The period must therefore differ
        // from every back-off step a test expects.
        return [self, keepalive](Millis d) {
            FakeSleep* s = self.get();
            if (d == keepalive) {
                // A short real sleep keeps the keep-alive loop from spinning, and lets it notice
                // the stop within about 20 ms.
                std::this_thread::sleep_for(20ms);
                return !s->stopped.load();
            }
            std::lock_guard lock(s->mutex);
            s->pauses.push_back(d);
            if (s->pauses.size() >= s->stop_after) {
                s->stopped = true;
                return false;
            }
            return true;
        };
    }
};

struct Events {
    std::mutex mutex;
    std::vector<std::pair<bool, std::string>> list;
    // The callback holds a bare pointer to this object, so Events has to outlive the client; the
    // tests join the client thread before it goes out of scope.
    IdServerCallback fn() {
        return [this](bool online, const std::string& text) {
            std::lock_guard lock(mutex);
            list.emplace_back(online, text);
        };
    }
};

// Bytes 0, 1, 2 up to 31, so the hex form in kRegisterLine, 00 01 02 to 1f, shows at once any lost
// or swapped byte.
Key32 test_key() {
    Key32 k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
    return k;
}

const std::string kRegisterLine =
    "REGISTER 5 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

struct Server {
    TcpListener listener;
    std::string address;
    Server() {
        // Port 0 lets the system choose a free port, which is read back below to build the
        // address.
        auto l = TcpListener::bind("127.0.0.1", 0);
        EXPECT_TRUE(l);
        listener = std::move(*l);
        address = "127.0.0.1:" + std::to_string(listener.local_port());
    }
    // The read timeout turns a client that sends nothing into a failed read after five seconds
    // instead of a hung test.
    TcpStream accept() {
        auto s = listener.accept();
        EXPECT_TRUE(s);
        (void)s->set_read_timeout(5s);
        return std::move(*s);
    }
};

IdClientTiming fast(const std::shared_ptr<FakeSleep>& sleep) {
    IdClientTiming t;
    // Takes the period from the timing's own default, so the sleep function recognises the value
    // the client will pass.
    t.sleep = FakeSleep::fn(sleep, t.keepalive);
    return t;
}

TEST(IdClientTest, RegistersThenReportsALostRegistrationAndRetriesSoon) {
    Server server;
    auto sleep = std::make_shared<FakeSleep>();
    sleep->stop_after = 1;
    Events events;
    std::thread client(run_id_server_client, server.address, 5, test_key(), events.fn(),
                       std::make_shared<const RelayCallback>([](TcpStream, AdmissionSlot) {}), fast(sleep));
    {
        TcpStream s = server.accept();
        auto line = read_server_line(s);
        ASSERT_TRUE(line);
        EXPECT_EQ(*line, kRegisterLine);
        ASSERT_TRUE(write_server_line(s, "OK"));
    }  // closed right after OK
    client.join();
    ASSERT_EQ(events.list.size(), 2u);
    EXPECT_EQ(events.list[0], std::make_pair(true, std::string()));
    EXPECT_EQ(events.list[1], std::make_pair(false, std::string("η σύνδεση έκλεισε")));
    // A registration that had succeeded is retried after the shortest pause, the same 2 s that
    // starts the back-off.
    EXPECT_EQ(sleep->pauses, std::vector<Millis>{2000ms});
}

TEST(IdClientTest, BacksOffWhileTheServerIsDown) {
    std::string address;
    {
        Server gone;
        address = gone.address;
    }  // nobody listens there any more
    auto sleep = std::make_shared<FakeSleep>();
    sleep->stop_after = 7;
    Events events;
    // Runs on the test's own thread, since there is no server side to play; it returns when the
    // seventh pause answers false.
    run_id_server_client(address, 5, test_key(), events.fn(),
                         std::make_shared<const RelayCallback>([](TcpStream, AdmissionSlot) {}), fast(sleep));
    // The pause doubles from 2 s; after 16 s the next would be 32 s, so it is held at 30 s from
    // then on.
    EXPECT_EQ(sleep->pauses, (std::vector<Millis>{2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms, 30000ms}));
    ASSERT_EQ(events.list.size(), 7u);
    for (const auto& e : events.list) EXPECT_FALSE(e.first);
}

// The match is exact, so even lower-case "ok" is refused, and a refusal gives one offline report
// with no online one before it.
TEST(IdClientTest, AnythingButOkIsARefusal) {
    struct Case {
        std::string reply;
        std::string shown;
    } cases[] = {
        {"ok", "ο server απέρριψε την εγγραφή: ok"},
        {"ERR το ID είναι ήδη συνδεδεμένο", "ο server απέρριψε την εγγραφή: ERR το ID είναι ήδη συνδεδεμένο"},
        {std::string(5000, 'x'), "πολύ μεγάλη γραμμή"},
    };
    for (const auto& c : cases) {
        Server server;
        auto sleep = std::make_shared<FakeSleep>();
        Events events;
        std::thread client(run_id_server_client, server.address, 5, test_key(), events.fn(),
                           std::make_shared<const RelayCallback>([](TcpStream, AdmissionSlot) {}), fast(sleep));
        TcpStream s = server.accept();
        ASSERT_TRUE(read_server_line(s));
        // The oversized reply goes out without a line end, so the client must give up on length
        // alone. The others end in CRLF, and the expected texts show that the carriage return is
        // stripped too.
        std::string raw = c.reply.size() > 4096 ? c.reply : c.reply + "\r\n";
        (void)s.write_all({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()});
        client.join();
        ASSERT_EQ(events.list.size(), 1u);
        EXPECT_EQ(events.list[0], std::make_pair(false, c.shown));
    }
}

TEST(IdClientTest, IncomingOpensAnAcceptingConnectionThatCarriesTheSession) {
    Server server;
    auto sleep = std::make_shared<FakeSleep>();
    Events events;
    std::mutex got_mutex;
    std::condition_variable got_cv;
    std::optional<TcpStream> relayed;
    auto relay = std::make_shared<const RelayCallback>([&](TcpStream s, AdmissionSlot) {
        std::lock_guard lock(got_mutex);
        relayed = std::move(s);
        got_cv.notify_one();
    });
    std::thread client(run_id_server_client, server.address, 5, test_key(), events.fn(), relay, fast(sleep));
    TcpStream reg = server.accept();
    ASSERT_TRUE(read_server_line(reg));
    ASSERT_TRUE(write_server_line(reg, "OK"));
    ASSERT_TRUE(write_server_line(reg, "INCOMING"));  // no token: ignored
    ASSERT_TRUE(write_server_line(reg, "PONG"));
    ASSERT_TRUE(write_server_line(reg, "INCOMING tok-1"));

    // Accepted in order of arrival, so finding tok-1 here also shows that the bare "INCOMING" and
    // "PONG" opened no connection before it.
    TcpStream acc = server.accept();
    auto line = read_server_line(acc);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "ACCEPT tok-1");
    // "OK" and the first session bytes in one packet: nothing past the line
    // feed may be lost.
    const std::string ok_and_bytes = "OK\nVELKsec1";
    ASSERT_TRUE(acc.write_all({reinterpret_cast<const std::uint8_t*>(ok_and_bytes.data()), ok_and_bytes.size()}));
    {
        std::unique_lock lock(got_mutex);
        // The predicate covers a hand-over that happened before this wait began, when the
        // notification would already be gone.
        ASSERT_TRUE(got_cv.wait_for(lock, 5s, [&] { return relayed.has_value(); }));
    }
    std::uint8_t greeting[8];
    ASSERT_TRUE(relayed->read_exact(greeting));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(greeting), 8), "VELKsec1");

    // Ending the registration sends the client into its pause, which answers false; without this
    // the join would keep waiting.
    reg.shutdown();
    client.join();
    // The only accepting connection was the one with a token.
    EXPECT_EQ(events.list.front(), std::make_pair(true, std::string()));
}

// Announced viewers still in admission are capped: further "INCOMING" lines
// open nothing until a session gives its place back (when it admits or
// refuses its viewer), and they are dropped, not queued.
TEST(IdClientTest, RelayedConnectionsInAdmissionAreCapped) {
    Server server;
    auto sleep = std::make_shared<FakeSleep>();
    Events events;
    std::mutex got_mutex;
    std::condition_variable got_cv;
    // Keeping each slot beside its stream holds the place taken; a slot dropped in the callback
    // would free it and the cap would never be reached.
    std::vector<std::pair<TcpStream, AdmissionSlot>> handed;
    auto relay = std::make_shared<const RelayCallback>([&](TcpStream s, AdmissionSlot slot) {
        std::lock_guard lock(got_mutex);
        handed.emplace_back(std::move(s), std::move(slot));
        got_cv.notify_one();
    });
    std::thread client(run_id_server_client, server.address, 5, test_key(), events.fn(), relay, fast(sleep));
    TcpStream reg = server.accept();
    ASSERT_TRUE(read_server_line(reg));
    ASSERT_TRUE(write_server_line(reg, "OK"));

    // Answers one accepting connection and returns its token.
    auto take_one = [&]() -> std::string {
        TcpStream acc = server.accept();
        auto line = read_server_line(acc);
        EXPECT_TRUE(line);
        EXPECT_TRUE(write_server_line(acc, "OK"));
        return line ? *line : std::string();
    };
    const std::size_t extra = 2;
    for (std::size_t i = 1; i <= RELAYED_ADMISSION_LIMIT + extra; ++i)
        ASSERT_TRUE(write_server_line(reg, "INCOMING tok-" + std::to_string(i)));
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < RELAYED_ADMISSION_LIMIT; ++i) tokens.push_back(take_one());
    {
        // All places must be seen as taken before one is released, otherwise the next announcement
        // could pass without the cap having been in force.
        std::unique_lock lock(got_mutex);
        ASSERT_TRUE(got_cv.wait_for(lock, 5s, [&] { return handed.size() == RELAYED_ADMISSION_LIMIT; }));
        // One session decides; its connection keeps running.
        handed.front().second.release();
    }
    ASSERT_TRUE(write_server_line(reg, "INCOMING tok-next"));
    // Had the extra lines been queued, the freed place would have gone to the first of them,
    // numbered one above the limit.
    EXPECT_EQ(take_one(), "ACCEPT tok-next");  // not one of the extra ones
    {
        std::unique_lock lock(got_mutex);
        ASSERT_TRUE(got_cv.wait_for(lock, 5s, [&] { return handed.size() == RELAYED_ADMISSION_LIMIT + 1; }));
    }
    // Connections may arrive in any order, so both lists are sorted. The order is textual, with
    // tok-10 before tok-2, which is harmless as both sides use it.
    std::sort(tokens.begin(), tokens.end());
    std::vector<std::string> first;
    for (std::size_t i = 1; i <= RELAYED_ADMISSION_LIMIT; ++i) first.push_back("ACCEPT tok-" + std::to_string(i));
    std::sort(first.begin(), first.end());
    EXPECT_EQ(tokens, first);

    reg.shutdown();
    client.join();
}

TEST(IdClientTest, SilentServerDropsTheRegistration) {
    Server server;
    auto sleep = std::make_shared<FakeSleep>();
    Events events;
    IdClientTiming t = fast(sleep);
    // The server's end stays open until after the join, so the loss reported can only come from
    // this limit and not from a closed connection.
    t.silence = 200ms;
    std::thread client(run_id_server_client, server.address, 5, test_key(), events.fn(),
                       std::make_shared<const RelayCallback>([](TcpStream, AdmissionSlot) {}), t);
    TcpStream s = server.accept();
    ASSERT_TRUE(read_server_line(s));
    ASSERT_TRUE(write_server_line(s, "OK"));
    client.join();  // nothing more is said: the read times out
    ASSERT_EQ(events.list.size(), 2u);
    EXPECT_TRUE(events.list[0].first);
    EXPECT_FALSE(events.list[1].first);
    EXPECT_EQ(sleep->pauses, std::vector<Millis>{2000ms});
}

TEST(IdClientTest, KeepAliveSendsPingUntilTheSocketIsGone) {
    Server server;
    auto out = TcpStream::connect("127.0.0.1", server.listener.local_port(), 2s);
    ASSERT_TRUE(out);
    TcpStream in = server.accept();
    std::atomic<int> sleeps{0};
    std::thread ka(id_server_keepalive, std::move(*out), 20000ms, [&](Millis d) {
        EXPECT_EQ(d, 20000ms);
        // True for the first two pauses and false for the third. Since the pause comes before each
        // ping, that gives exactly two PING lines.
        return ++sleeps <= 2;
    });
    // Joining first is fine: the pings wait in the receiving socket's buffer, followed by the end
    // of the stream.
    ka.join();
    EXPECT_EQ(*read_server_line(in), "PING");
    EXPECT_EQ(*read_server_line(in), "PING");
    EXPECT_FALSE(read_server_line(in));  // the keep-alive closed its socket
}

}  // namespace
}  // namespace vantrel
