// The host's ID-server client against the real relay: registration, a
// viewer's CONNECT, and the relayed connection carrying bytes both ways.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "relay.h"
#include "transport/idclient.h"
#include "transport/idlines.h"

namespace vantrel::idserver {
namespace {

using namespace std::chrono_literals;

// Plays all the parties in one process: the relay and the host's client each on a thread of their
// own, the viewer and a rival host on the test's thread. The steps build on each other, since the
// relay can pass a viewer on only once the host is online.
TEST(ClientAndRelayTest, ViewerReachesARegisteredHostThroughTheRelay) {
    Relay relay;
    // Port 0 lets the system pick a free port, so it has to be read back before anyone can
    // connect. The relay's thread uses this listener until it is joined.
    auto l = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(l);
    const std::uint16_t port = l->local_port();
    std::thread server([&] { relay.run(*l); });
    const std::string address = "127.0.0.1:" + std::to_string(port);

    // Guards the two values below, which the client's callbacks set and the test waits for.
    std::mutex mutex;
    std::condition_variable cv;
    bool online = false;
    std::optional<TcpStream> relayed;
    auto stop = std::make_shared<std::atomic<bool>>(false);

    IdClientTiming timing;
    timing.keepalive = 100ms;  // answered by PONG, so the registration never goes silent
    timing.silence = 1000ms;
    // The client ends when this returns false. Each sleep is cut to 50 ms, so the stop is noticed
    // soon however long a pause the client asks for.
    timing.sleep = [stop](Millis d) {
        std::this_thread::sleep_for(std::min<Millis>(d, 50ms));
        return !stop->load();
    };
    Key32 key{};
    key[31] = 0xAB;
    // The callbacks refer to locals of this test, so the thread must be joined before they go out
    // of scope.
    std::thread host(run_id_server_client, address, 123456789, key,
                     [&](bool on, const std::string&) {
                         std::lock_guard lock(mutex);
                         online = on;
                         cv.notify_all();
                     },
                     std::make_shared<const RelayCallback>([&](TcpStream s, AdmissionSlot) {
                         std::lock_guard lock(mutex);
                         relayed = std::move(s);
                         cv.notify_all();
                     }),
                     timing);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return online; }));
    }

    auto viewer = connect_server(address);
    ASSERT_TRUE(viewer);
    (void)viewer->set_read_timeout(5s);
    ASSERT_TRUE(write_server_line(*viewer, "CONNECT 123456789"));
    auto answer = read_server_line(*viewer);
    ASSERT_TRUE(answer);
    // After this line the connection is no longer read as lines: what follows is raw bytes between
    // viewer and host.
    ASSERT_EQ(*answer, "OK");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return relayed.has_value(); }));
    }
    // The array includes its closing zero, 18 bytes in all, so a zero byte has to pass the relay
    // too.
    const std::uint8_t greeting[] = "VELKsec1 and more";
    ASSERT_TRUE(viewer->write_all(greeting));
    std::uint8_t got[sizeof greeting];
    ASSERT_TRUE(relayed->read_exact(got));
    EXPECT_EQ(0, std::memcmp(got, greeting, sizeof greeting));
    ASSERT_TRUE(relayed->write_all(greeting));
    ASSERT_TRUE(viewer->read_exact(got));

    // Another key cannot take the online ID over.
    auto thief = connect_server(address);
    ASSERT_TRUE(thief);
    (void)thief->set_read_timeout(5s);
    // Sixty-four hex digits make a well-formed 32-byte key, so the refusal is about the key being
    // a different one. The keep-alives are still running, so the ID is still held.
    ASSERT_TRUE(write_server_line(*thief, "REGISTER 123456789 " + std::string(64, 'f')));
    auto refusal = read_server_line(*thief);
    ASSERT_TRUE(refusal);
    EXPECT_NE(*refusal, "OK");

    stop->store(true);
    // The accept loop may be blocked and not see the stop, so the throwaway connection that
    // follows wakes it; only then can its thread be joined.
    relay.stop();
    (void)TcpStream::connect("127.0.0.1", port, 2s);
    server.join();
    // With the keep-alive stopped the registration goes silent; the client
    // then sleeps and sees the stop.
    viewer->shutdown();
    relayed->shutdown();
    thief->shutdown();
    host.join();
}

}  // namespace
}  // namespace vantrel::idserver
