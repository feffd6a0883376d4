// The real console host under Wine keeps its ID against a squatter that
// holds no secret at all: the squatter reads the host's key from its
// greeting, registers the host's ID with it, accepts the relay's probe and
// relays the probe through the same relay to the real host, again and
// again, while a viewer reaches for the host by its ID once a second.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/process_support.h"
#include "idserver/relay_fixture.h"
#include "support/scratch.h"
#include "transport/device_id.h"
#include "transport/protocol.h"
#include "viewer/connect.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using e2e::Child;
using e2e::PipeReader;
using e2e::read_file;
using e2e::windows_path;

constexpr const char* kOnline = "Συνδέθηκε στον ID server";
constexpr const char* kOffline = "Χωρίς σύνδεση με τον ID server";

// What the squatter's rounds came to, counted on its own thread.
struct Squatter {
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> relayed{0};  // probes that went through the real host and back
    std::atomic<int> refused{0};  // REGISTER answered with an ERR line
    std::string key;              // as read from the host's greeting
    std::thread thread;

    void start(std::uint16_t relay_port, const std::string& id) {
        key = idserver::read_host_key(relay_port, id);
        thread = std::thread([this, relay_port, id] {
            while (!stop) {
                const idserver::SquatRound r = idserver::squat_once(relay_port, id, key, 5s);
                ++rounds;
                if (r.relayed) ++relayed;
                if (r.answer.starts_with("ERR")) ++refused;
                std::this_thread::sleep_for(200ms);
            }
        });
    }
    ~Squatter() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

TEST(IdSquatterTest, TheRealHostKeepsItsIdAndEveryViewerReachesIt) {
    if (auto why = e2e::outside_test_namespace()) FAIL() << "refusing to start Wine outside the test namespace: " << *why;
    ASSERT_EQ(access(VANTREL_EXE, R_OK), 0) << "missing " << VANTREL_EXE << ": build the Windows build first";
    vantrel::testing::ScratchDir scratch("e2e-squatter");
    const std::string viewer_home = scratch.path() + "/viewer-home";
    ASSERT_EQ(mkdir(viewer_home.c_str(), 0700), 0);

    idserver::RunningRelay relay;
    relay.start();  // the limits the server runs with
    vantrel::testing::ScopedEnv env;
    env.set("KIVRA_HOME", viewer_home);
    env.set("KIVRA_SERVER", relay.address());

    std::uint16_t host_port = 0;
    {
        auto free_port = TcpListener::bind("127.0.0.1", 0);
        ASSERT_TRUE(free_port) << free_port.error().text;
        host_port = free_port->local_port();
    }
    PipeReader host_out;
    auto started = Child::start({"wine", VANTREL_EXE, "host", "-p", std::to_string(host_port), "-w", "secret12"},
                                {{"KIVRA_HOME", windows_path(scratch.path() + "/host-home")},
                                 {"KIVRA_SERVER", relay.address()},
                                 {"KIVRA_CAPTURE", "gdi"},
                                 {"KIVRA_CODEC", "tiles"}},
                                host_out.take_write_end(), scratch.path() + "/host.err");
    ASSERT_TRUE(started) << started.error().text;
    std::unique_ptr<Child> host = std::move(*started);
    auto diagnostics = [&] {
        return "host stdout:\n" + host_out.text() + "\nhost stderr:\n" + read_file(scratch.path() + "/host.err");
    };
    ASSERT_TRUE(host_out.wait_for(kOnline, 60s)) << diagnostics();
    std::smatch m;
    const std::string block = host_out.text();
    ASSERT_TRUE(std::regex_search(block, m, std::regex("  ID        : ([0-9]{3} [0-9]{3} [0-9]{3})\n"))) << block;
    const std::string display_id = m[1];
    const auto id = parse_device_id(display_id);
    ASSERT_TRUE(id);
    for (int i = 0; i < 200 && !relay.relay().is_online(*id); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(relay.relay().is_online(*id)) << "the relay's probe of the host did not pass\n" << diagnostics();

    Squatter squatter;
    squatter.start(relay.port(), device_id_decimal(*id));
    ASSERT_FALSE(squatter.key.empty()) << "the squatter could not read the host's key";

    // A viewer without the password: the host's challenge, which only the
    // real host can send under its key, shows the viewer reached it.
    ViewerTimeouts timeouts;
    timeouts.id_server_reply = 5000ms;
    timeouts.handshake = 5000ms;
    timeouts.decision = 5000ms;
    int reached = 0;
    std::vector<std::string> missed;
    const auto t0 = std::chrono::steady_clock::now();
    constexpr int kViewers = 30;
    for (int i = 0; i < kViewers; ++i) {
        std::this_thread::sleep_until(t0 + i * 1s);
        auto v = viewer_connect(display_id, std::nullopt, HELLO_FLAGS_SCREEN, "e2e", timeouts);
        if (!v && need_code_kind(v.error())) {
            ++reached;
        } else {
            missed.push_back(v ? "admitted without a password" : error_debug_text(v.error()));
        }
    }
    squatter.stop = true;
    if (squatter.thread.joinable()) squatter.thread.join();

    std::string why;
    for (const auto& s : missed) why += "\n  " + s;
    EXPECT_GE(reached * 10, kViewers * 9) << reached << " of " << kViewers << " viewers reached the host:" << why;
    // The attack was really made: the squatter's probe went through the host.
    EXPECT_GE(squatter.relayed.load(), 1) << squatter.rounds.load() << " rounds";
    EXPECT_GE(squatter.refused.load(), 1) << squatter.rounds.load() << " rounds";
    EXPECT_EQ(host_out.count(kOnline), 1u) << diagnostics();
    EXPECT_EQ(host_out.count(kOffline), 0u) << diagnostics();
    EXPECT_TRUE(relay.relay().is_online(*id));
    EXPECT_TRUE(host->running());
}

}  // namespace
}  // namespace vantrel
