// The real host (its ID-server client and its session) against the real
// relay with its default limits: the relay's probe passes without the host
// showing anything, and a viewer then reaches the host by its ID.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "host/host.h"
#include "relay_fixture.h"
#include "transport/idclient.h"
#include "transport/idlines.h"
#include "transport/secure.h"
#include "transport/session_io.h"

namespace vantrel::idserver {
namespace {

using namespace std::chrono_literals;
using vantrel::testing::test_identity;

// Lines collected from the host's threads, which may outlive the test.
struct Collected {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> status;
    std::vector<std::string> notices;
    std::vector<std::string> server;  // IdServerCallback: "online" or the offline text

    std::vector<std::string> status_lines() {
        std::lock_guard lock(mutex);
        return status;
    }
    bool wait_status(const std::string& line, std::chrono::milliseconds within) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, within,
                                [&] { return std::find(status.begin(), status.end(), line) != status.end(); });
    }
};

// A console-like host: no consent prompt, under maximum security, with its
// ID-server client running against `address`.
class RealHost {
public:
    RealHost(const Identity& identity, const std::string& address) : identity_(identity) {
        HostOptions o;
        o.on_status = [c = lines_](const std::string& s) {
            std::lock_guard lock(c->mutex);
            c->status.push_back(s);
            c->changed.notify_all();
        };
        o.identity = std::make_shared<const Identity>(identity);
        o.access_code = "12345678";
        o.strict_access = true;
        o.timing.sleep = [](Millis) {};  // no wrong-password pause in a test
        host = host_state_new(std::move(o));
        host->chat_sink.set([c = lines_](std::uint8_t, const std::string& text) {
            std::lock_guard lock(c->mutex);
            c->notices.push_back(text);
        });
        IdClientTiming timing;
        timing.keepalive = 100ms;  // answered by PONG, so the registration never goes silent
        timing.silence = 1000ms;
        timing.sleep = [stop = stop_](Millis d) {
            std::this_thread::sleep_for(std::min<Millis>(d, 50ms));
            return !stop->load();
        };
        client_ = std::thread(run_id_server_client, address, identity.device_id(), identity.public_key(),
                              [c = lines_](bool on, const std::string& text) {
                                  std::lock_guard lock(c->mutex);
                                  c->server.push_back(on ? "online" : text);
                              },
                              relay_to_host_session(host), timing);
    }
    // With the keep-alive stopped the registration goes silent; the client
    // then sleeps and sees the stop.
    ~RealHost() {
        stop_->store(true);
        client_.join();
    }

    std::shared_ptr<HostState> host;
    std::shared_ptr<Collected> lines() { return lines_; }

private:
    Identity identity_;
    std::shared_ptr<Collected> lines_ = std::make_shared<Collected>();
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::thread client_;
};

bool wait_online(Relay& relay, DeviceId id) {
    for (int i = 0; i < 200; ++i) {
        if (relay.is_online(id)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(ClientAndRelayTest, TheRealHostPassesTheProbeQuietlyAndIsReachedByItsId) {
    // The probe must pass also while the host serves someone else.
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "host busy" : "host idle");
        RunningRelay relay;
        relay.start();
        const Identity identity = test_identity(busy ? 51 : 50);
        const DeviceId id = identity.device_id();
        RealHost real(identity, relay.address());
        SessionGate::Hold other_session;
        if (busy) other_session = real.host->session_gate.try_take();
        ASSERT_TRUE(wait_online(relay.relay(), id));
        // Whatever the probe left behind on the host has happened by now.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(real.lines()->status_lines(), std::vector<std::string>{});
        {
            std::lock_guard lock(real.lines()->mutex);
            EXPECT_EQ(real.lines()->server, std::vector<std::string>{"online"});
            EXPECT_TRUE(real.lines()->notices.empty());
        }
        other_session.release();

        // A viewer by ID: the greeting with the ID check, a wrong proof, the refusal.
        auto viewer = connect_server(relay.address());
        ASSERT_TRUE(viewer);
        (void)viewer->set_read_timeout(10s);
        ASSERT_TRUE(write_server_line(*viewer, "CONNECT " + device_id_decimal(id)));
        auto answer = read_server_line(*viewer);
        ASSERT_TRUE(answer);
        ASSERT_EQ(*answer, "OK");
        auto channel = client_handshake(std::move(*viewer), true, id);
        ASSERT_TRUE(channel) << channel.error().text;
        EXPECT_EQ(channel->peer_identity, identity.public_key());
        ASSERT_TRUE(write_message(channel->writer, Hello{PROTOCOL_VERSION, HELLO_FLAGS_SCREEN, "ελέγχων"}));
        auto challenge = read_message(channel->reader);
        ASSERT_TRUE(challenge) << challenge.error().text;
        ASSERT_TRUE(std::holds_alternative<AuthChallenge>(*challenge));
        ASSERT_TRUE(write_message(channel->writer, Auth{}));
        auto refusal = read_message(channel->reader);
        ASSERT_TRUE(refusal) << refusal.error().text;
        EXPECT_EQ(*refusal, Message(SessionInfo{}));
        EXPECT_TRUE(real.lines()->wait_status("Απορρίφθηκε σύνδεση (μέσω internet): λάθος κωδικός.", 10s));
        EXPECT_EQ(real.lines()->status_lines().size(), 1u);

        // Another key cannot take the online ID over.
        auto thief = connect_server(relay.address());
        ASSERT_TRUE(thief);
        (void)thief->set_read_timeout(5s);
        ASSERT_TRUE(write_server_line(*thief, "REGISTER " + device_id_decimal(id) + " " + std::string(64, 'f')));
        auto refused = read_server_line(*thief);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->starts_with("ERR ")) << *refused;
        thief->shutdown();
        channel->writer.socket()->shutdown();
        relay.stop();
    }
}

}  // namespace
}  // namespace vantrel::idserver
