// The viewer reaching a host by its ID through the real relay.
#include <gtest/gtest.h>

#include <thread>
#include <variant>

#include "relay_fixture.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "transport/idlines.h"
#include "transport/session_io.h"
#include "viewer/connect.h"

namespace vantrel::idserver {
namespace {

using namespace std::chrono_literals;
using vantrel::testing::HostLink;
using vantrel::testing::test_identity;

// The test thread plays the viewer and host_thread_ plays the host, with a real relay between them
// on the loopback address. viewer_connect gets no server address as an argument, so start() names
// the relay in the environment and has to run before any connect.
class ViewerByIdTest : public ::testing::Test {
protected:
    void start(Limits limits = {}) {
        relay_.start(limits);
        env_.set("KIVRA_HOME", home_.path());
        env_.set("KIVRA_SERVER", "127.0.0.1:" + std::to_string(relay_.port()));
    }
    void TearDown() override {
        // The host thread reads registration_ and dials relay_, so it is joined before either is
        // shut down. joinable() is false when no script was given or when the test has already
        // joined the thread.
        if (host_thread_.joinable()) host_thread_.join();
        registration_.shutdown();
        relay_.stop();
    }
    TcpStream dial() { return relay_.dial(10s); }
    // Registers `identity` and passes the relay's probe with it; with a
    // script, the host accepts the next incoming viewer and plays it as
    // `plays` (the registered identity when not given).
    void register_host(const Identity& identity, std::function<void(HostLink&)> script,
                       std::optional<Identity> plays = std::nullopt) {
        registration_ = register_proved(relay_, identity);
        if (!script) return;
        // Identity and script are captured by value because the arguments are gone once
        // register_host returns. The thread reads registration_ through this, so a test leaves
        // that socket alone until the join. A second script given while the first thread is still
        // joinable would end the process, as assigning to a joinable std::thread does.
        host_thread_ = std::thread([this, identity = plays.value_or(identity), script] {
            const std::string token = read_incoming(registration_);
            if (token.empty()) return;
            TcpStream relayed = dial();
            if (!write_server_line(relayed, "ACCEPT " + token)) return;
            auto accepted = read_server_line(relayed);
            if (!accepted || *accepted != "OK") return;
            HostLink link(std::move(relayed), identity);
            script(link);
        });
    }

    vantrel::testing::ScratchDir home_{"viewer-relay"};
    vantrel::testing::ScopedEnv env_;
    RunningRelay relay_;
    TcpStream registration_;
    std::thread host_thread_;
};

TEST_F(ViewerByIdTest, ReachesTheHostThroughTheRelay) {
    start();
    const Identity id = test_identity(11);
    register_host(id, [](HostLink& link) {
        auto ok = link.open(0x07, "κωδ");
        // A failed ASSERT leaves only this lambda; the test thread carries on with its own checks.
        ASSERT_TRUE(ok && *ok);
        ASSERT_TRUE(link.send(SessionInfo{true, 640, 480, 0x01, 0}));
        ASSERT_TRUE(link.send(Notice{"ήρθες"}));
        link.drain();
    });
    const std::string digits = device_id_web(id.device_id());
    // Digits 123456789 become 123-456-789, so the connect also covers an ID typed with dashes.
    const std::string typed = digits.substr(0, 3) + "-" + digits.substr(3, 3) + "-" + digits.substr(6);
    auto s = viewer_connect(typed, "κωδ", 0xD5, "v");
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(s->host_label, "ID " + format_device_id(id.device_id()));
    EXPECT_EQ(s->width, 640u);
    auto m = read_message(s->reader);
    ASSERT_TRUE(m) << m.error().text;
    ASSERT_TRUE(std::holds_alternative<Notice>(*m));
    EXPECT_EQ(std::get<Notice>(*m).text, "ήρθες");
}

TEST_F(ViewerByIdTest, HostKeyThatDoesNotGiveTheIdIsRefused) {
    start();
    // The registrant proved its key to the relay, then answers the viewer
    // with another one.
    const Identity impostor = test_identity(12);
    const Identity registered = test_identity(13);
    const DeviceId asked = registered.device_id();
    // Different keys can share an ID, and then the viewer would rightly accept this host.
    ASSERT_NE(impostor.device_id(), asked);
    bool hello_seen = false;
    register_host(registered, [&](HostLink& link) {
        if (!link.handshake()) return;
        hello_seen = link.read().has_value();
    }, impostor);
    auto s = viewer_connect(device_id_web(asked), "x", 0xD5, "v");
    // Joined here rather than in TearDown: the script writes the local hello_seen by reference,
    // and the join makes that write visible before the check below.
    host_thread_.join();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Other);
    EXPECT_EQ(s.error().text, "ο υπολογιστής που απάντησε δεν έχει το ID που ζητήσατε — η σύνδεση σταμάτησε");
    // Still false means the viewer broke off after the handshake showed the wrong key, without
    // sending its first message.
    EXPECT_FALSE(hello_seen);
}

TEST_F(ViewerByIdTest, OfflineTimeoutAndBusyReplies) {
    Limits limits;
    limits.accept_wait = 200ms;
    start(limits);
    auto offline = viewer_connect("000000042", "x", 0xD5, "v");
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error().text, "ο υπολογιστής 000 000 042 δεν είναι συνδεδεμένος αυτή τη στιγμή");

    const Identity silent = test_identity(14);
    // An empty script makes register_host return before it starts a thread, so nobody reads the
    // token or sends ACCEPT and the relay's 200 ms wait runs out.
    register_host(silent, {});  // registered, never accepts
    auto timeout = viewer_connect(device_id_web(silent.device_id()), "x", 0xD5, "v");
    ASSERT_FALSE(timeout);
    EXPECT_EQ(timeout.error().text, "ο άλλος υπολογιστής δεν απάντησε");
}

TEST_F(ViewerByIdTest, BusyRelay) {
    Limits limits;
    // With no pending places at all the very first connect is refused, so no other viewer has to
    // be kept waiting.
    limits.max_pending_per_id = 0;
    start(limits);
    const Identity host = test_identity(15);
    register_host(host, {});
    auto busy = viewer_connect(device_id_web(host.device_id()), "x", 0xD5, "v");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, ErrorKind::Other);
    EXPECT_EQ(busy.error().text, "πάρα πολλές προσπάθειες σύνδεσης· δοκιμάστε σε ένα λεπτό");
}

}  // namespace
}  // namespace vantrel::idserver
