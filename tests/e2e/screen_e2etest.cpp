// A remote screen session end to end: the real console host under Wine
// captures the Xvfb screen, on which e2e_picture.exe shows a known picture,
// and a viewer built from our code (the viewer harness) receives it, by
// address and by ID through the ID-server relay running in this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/picture.h"
#include "e2e/process_support.h"
#include "relay.h"
#include "support/scratch.h"
#include "support/viewer_harness.h"
#include "transport/device_id.h"
#include "transport/net.h"
#include "transport/protocol.h"
#include "transport/secure.h"
#include "transport/session_io.h"
#include "viewer/connect.h"

extern char** environ;

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ViewerHarness;
using e2e::Child;
using e2e::outside_test_namespace;
using e2e::PipeReader;
using e2e::read_file;
using e2e::windows_path;

constexpr const char* CODE = "secret12";
// Xvfb leaves the pointer at the centre of its 1280 x 800 screen; the host
// draws it into the picture there. Pixels this close to it may differ.
constexpr int POINTER_X = 640, POINTER_Y = 400, POINTER_BOX = 48;

// A busy host closes the connection right after the viewer's Hello, without
// a word; the viewer reports that as the busy text.
bool busy_refusal(const Error& e) { return e.text == BUSY_PEER_TEXT; }

std::vector<std::uint32_t> expected_picture(std::uint32_t w, std::uint32_t h, bool changed) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) px[static_cast<std::size_t>(y) * w + x] = e2e::picture_pixel(x, y, changed);
    return px;
}

// Empty when `frame` is the picture everywhere outside the pointer's box,
// else where and how it differs.
std::string picture_mismatch(const ViewerFrame& frame, bool changed) {
    if (frame.width != 1280 || frame.height != 800)
        return "frame is " + std::to_string(frame.width) + "x" + std::to_string(frame.height);
    const auto want = expected_picture(frame.width, frame.height, changed);
    std::size_t wrong = 0;
    std::string first;
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        for (std::uint32_t x = 0; x < frame.width; ++x) {
            if (std::abs(static_cast<int>(x) - POINTER_X) <= POINTER_BOX &&
                std::abs(static_cast<int>(y) - POINTER_Y) <= POINTER_BOX)
                continue;
            const std::size_t i = static_cast<std::size_t>(y) * frame.width + x;
            if (frame.pixels[i] == want[i]) continue;
            if (wrong++ == 0) {
                char b[96];
                std::snprintf(b, sizeof b, "first at (%u,%u): got %06x, want %06x", x, y, frame.pixels[i], want[i]);
                first = b;
            }
        }
    }
    if (wrong == 0) return {};
    return std::to_string(wrong) + " pixels differ; " + first;
}

// Everything the tests share: the relay, the picture and the host, started
// once (Wine is slow to start) and killed at the end, also after a failure.
struct Stage {
    testing::ScratchDir scratch{"e2e-screen"};
    testing::ScopedEnv env;
    std::unique_ptr<idserver::Relay> relay;
    TcpListener relay_listener;
    std::uint16_t relay_port = 0;
    std::thread relay_thread;
    std::unique_ptr<Child> picture;
    PipeReader host_out;
    std::unique_ptr<Child> host;
    std::uint16_t host_port = 0;
    std::string host_id;  // display form
    std::string address;  // "127.0.0.1:port"

    std::string state_dir() const { return scratch.path() + "/state"; }

    ~Stage() {
        host.reset();
        picture.reset();
        if (relay) {
            relay->stop();
            (void)TcpStream::connect("127.0.0.1", relay_port, 2s);  // wakes the accept
            relay_thread.join();
        }
    }

    // The picture shows `changed` once it says so.
    bool show(bool changed) {
        const std::string trigger = state_dir() + "/change";
        if (changed) {
            std::ofstream(trigger) << "1";
        } else {
            std::remove(trigger.c_str());
        }
        const char want = changed ? '1' : '0';
        for (int i = 0; i < 200; ++i) {
            const std::string s = read_file(state_dir() + "/shown");
            if (s.size() == 1 && s[0] == want) {
                // The host captures through X; give the repaint a moment to reach the screen.
                std::this_thread::sleep_for(200ms);
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Empty on success, else what went wrong.
    std::string start() {
        if (auto why = outside_test_namespace()) return "refusing to start Wine outside the test namespace: " + *why;
        for (const char* exe : {VANTREL_EXE, E2E_PICTURE_EXE}) {
            if (access(exe, R_OK) != 0) return std::string("missing ") + exe + ": build the Windows build first";
        }
        if (mkdir(state_dir().c_str(), 0700) != 0) return "cannot make " + state_dir();
        const std::string home = scratch.path() + "/viewer-home";
        if (mkdir(home.c_str(), 0700) != 0) return "cannot make " + home;

        relay = std::make_unique<idserver::Relay>();
        auto l = TcpListener::bind("127.0.0.1", 0);
        if (!l) return "relay bind: " + l.error().text;
        relay_listener = std::move(*l);
        relay_port = relay_listener.local_port();
        relay_thread = std::thread([this] { relay->run(relay_listener); });
        const std::string server = "127.0.0.1:" + std::to_string(relay_port);
        env.set("KIVRA_HOME", home);
        env.set("KIVRA_SERVER", server);

        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        auto p = Child::start({"wine", E2E_PICTURE_EXE, windows_path(state_dir())}, {}, devnull,
                              scratch.path() + "/picture.err");
        if (!p) return p.error().text;
        picture = std::move(*p);
        if (!show(false))
            return "e2e_picture.exe did not show its picture; stderr: " + read_file(scratch.path() + "/picture.err");

        {
            auto free_port = TcpListener::bind("127.0.0.1", 0);
            if (!free_port) return "free port: " + free_port.error().text;
            host_port = free_port->local_port();
        }
        address = "127.0.0.1:" + std::to_string(host_port);
        auto h = Child::start({"wine", VANTREL_EXE, "host", "-p", std::to_string(host_port), "-w", CODE},
                              {{"KIVRA_HOME", windows_path(scratch.path() + "/host-home")},
                               {"KIVRA_SERVER", server},
                               {"KIVRA_CAPTURE", "gdi"},
                               {"KIVRA_CODEC", "tiles"}},
                              host_out.take_write_end(), scratch.path() + "/host.err");
        if (!h) return h.error().text;
        host = std::move(*h);
        if (!host_out.wait_for("Ctrl+C", 60s))
            return "the host printed no block; stdout: " + host_out.text() + "; stderr: " + read_file(scratch.path() + "/host.err");
        std::smatch m;
        const std::string out = host_out.text();
        if (!std::regex_search(out, m, std::regex("  ID        : ([0-9]{3} [0-9]{3} [0-9]{3})\n")))
            return "no ID in the block: " + out;
        host_id = m[1];
        return {};
    }

    std::string diagnostics() {
        return "host stdout:\n" + host_out.text() + "\nhost stderr:\n" + read_file(scratch.path() + "/host.err");
    }
};

class ScreenSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        stage_ = new Stage();
        failure_ = new std::string(stage_->start());
    }
    static void TearDownTestSuite() {
        delete stage_;
        delete failure_;
        stage_ = nullptr;
        failure_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(failure_->empty()) << *failure_;
        ASSERT_TRUE(stage_->host->running()) << "the host is gone\n" << stage_->diagnostics();
    }
    void TearDown() override {
        if (HasFailure() && failure_->empty()) std::cerr << stage_->diagnostics() << "\n";
    }

    // Connects, retrying while the host is still busy with an earlier
    // session that is closing (it serves one screen session at a time).
    static Result<std::unique_ptr<ViewerHarness>> connect(const std::string& target,
                                                          const std::string& code = CODE) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            auto v = ViewerHarness::connect(target, code);
            if (v || !busy_refusal(v.error()) || std::chrono::steady_clock::now() > until) return v;
            std::this_thread::sleep_for(200ms);
        }
    }

    static Stage* stage_;
    static std::string* failure_;
};

Stage* ScreenSessionTest::stage_ = nullptr;
std::string* ScreenSessionTest::failure_ = nullptr;

TEST_F(ScreenSessionTest, ByAddressTheFirstFrameIsTheScreen) {
    ASSERT_TRUE(stage_->show(false));
    auto v = connect(stage_->address);
    ASSERT_TRUE(v) << v.error().text;
    ASSERT_TRUE((*v)->wait_frame_ends(1, 20s));
    const ViewerFrame frame = (*v)->snapshot();
    EXPECT_EQ(picture_mismatch(frame, false), "");
}

TEST_F(ScreenSessionTest, ASmallChangeSendsOnlyItsTilesThenOnlyKeepAlives) {
    ASSERT_TRUE(stage_->show(false));
    auto v = connect(stage_->address);
    ASSERT_TRUE(v) << v.error().text;
    ViewerHarness& viewer = **v;
    ASSERT_TRUE(viewer.wait_frame_ends(1, 20s));
    ASSERT_EQ(picture_mismatch(viewer.snapshot(), false), "");
    const std::size_t mark = viewer.kinds_since(0).size();

    ASSERT_TRUE(stage_->show(true));
    ASSERT_TRUE(viewer.wait_frame_ends(2, 10s));
    EXPECT_EQ(picture_mismatch(viewer.snapshot(), true), "");
    // The square lies across the corner of four 64-pixel tiles: four tiles
    // that together paint it (the frame matches) are exactly those four.
    const std::vector<std::uint8_t> want{Tile::WIRE_TYPE, Tile::WIRE_TYPE, Tile::WIRE_TYPE, Tile::WIRE_TYPE,
                                         FrameEnd::WIRE_TYPE};
    const std::vector<std::uint8_t> change = viewer.kinds_since(mark);
    EXPECT_EQ(change, want);

    // Nothing changes for 11 s: the host only keeps the session alive (every 10 s).
    const std::size_t quiet = mark + want.size();
    std::this_thread::sleep_for(11s);
    std::vector<std::uint8_t> after = viewer.kinds_since(quiet);
    // A loaded machine may delay the host's pass a little; the period is
    // checked by the host's own tests.
    for (int i = 0; i < 30 && after.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        after = viewer.kinds_since(quiet);
    }
    EXPECT_FALSE(after.empty()) << "no keep-alive in 14 s";
    for (std::uint8_t k : after) EXPECT_EQ(k, KeepAlive::WIRE_TYPE);
    EXPECT_EQ(picture_mismatch(viewer.snapshot(), true), "");
}

TEST_F(ScreenSessionTest, AWrongCodeIsRefusedAndTheHostPauses) {
    auto wrong = connect(stage_->address, "wrong123");
    const auto refused_at = std::chrono::steady_clock::now();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text, WRONG_CODE_TEXT);

    // During the pause the host holds its session lock: even the right code
    // meets a host that is busy.
    auto during = ViewerHarness::connect(stage_->address, std::string(CODE));
    const auto tried_at = std::chrono::steady_clock::now();
    ASSERT_LT(tried_at - refused_at, 1800ms) << "the check came too late to fall in the pause";
    ASSERT_FALSE(during);
    EXPECT_TRUE(busy_refusal(during.error())) << during.error().text;
    EXPECT_TRUE(stage_->host_out.wait_for("Απορρίφθηκε σύνδεση (127.0.0.1): λάθος κωδικός.", 5s));

    // After the pause of 2 s the right code enters.
    std::this_thread::sleep_until(refused_at + 2500ms);
    auto after = ViewerHarness::connect(stage_->address, std::string(CODE));
    ASSERT_TRUE(after) << after.error().text;
    EXPECT_TRUE((*after)->wait_frame_ends(1, 20s));
}

TEST_F(ScreenSessionTest, ByIdThroughTheRelay) {
    ASSERT_TRUE(stage_->show(false));
    // The host registers with the relay soon after it starts.
    for (int i = 0; i < 100 && stage_->relay->online_count() == 0; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(stage_->relay->online_count(), 1u);
    auto v = connect(stage_->host_id);
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_EQ((*v)->host_label(), "ID " + stage_->host_id);
    ASSERT_TRUE((*v)->wait_frame_ends(1, 20s));
    EXPECT_EQ(picture_mismatch((*v)->snapshot(), false), "");
    EXPECT_TRUE(stage_->host_out.wait_for("μέσω internet", 5s));
}

TEST_F(ScreenSessionTest, AfterASessionEndsTheHostWaitsAgain) {
    const std::string closed = "έκλεισε. Σε αναμονή.";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = stage_->host_out.count(closed);
        auto v = connect(stage_->address);
        ASSERT_TRUE(v) << v.error().text;
        ASSERT_TRUE((*v)->wait_frame_ends(1, 20s));
        v->reset();  // Bye, and the socket shut down
        EXPECT_TRUE(stage_->host_out.wait_count(closed, before + 1, 10s));
    }
}

// A peer that proves nothing but is never quite silent (a byte of a record
// that never ends every 2 s) holds the host for the admission time, 15 s in
// all, and no longer: then a viewer gets in again.
TEST_F(ScreenSessionTest, ATricklingPeerIsDroppedAfterTheAdmissionTime) {
    // Up to the challenge, retrying while an earlier session is still closing.
    std::chrono::steady_clock::time_point start;
    std::optional<SecureChannel> ch;
    for (const auto until = std::chrono::steady_clock::now() + 10s; !ch && std::chrono::steady_clock::now() < until;) {
        start = std::chrono::steady_clock::now();
        auto s = TcpStream::connect("127.0.0.1", stage_->host_port, 5s);
        ASSERT_TRUE(s) << s.error().text;
        (void)s->set_read_timeout(40s);
        auto made = client_handshake(std::move(*s), false, 0);
        ASSERT_TRUE(made) << made.error().text;
        ASSERT_TRUE(write_message(made->writer, Hello{PROTOCOL_VERSION, HELLO_FLAGS_SCREEN, "trickle"}));
        auto c = read_message(made->reader);
        if (c && std::holds_alternative<AuthChallenge>(*c)) {
            ch.emplace(std::move(*made));
        } else {
            std::this_thread::sleep_for(200ms);
        }
    }
    ASSERT_TRUE(ch) << "no challenge";

    struct Trickle {
        std::atomic<bool> stop{false};
        std::thread thread;
        ~Trickle() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } trickle;
    TcpStream* raw = ch->writer.socket();
    trickle.thread = std::thread([&] {
        const std::uint8_t record[8] = {0xF8, 0x03, 0, 0, 0, 0, 0, 0};  // announces 1000 bytes
        for (std::uint8_t b : record) {
            for (int i = 0; i < 20; ++i) {
                if (trickle.stop) return;
                std::this_thread::sleep_for(100ms);
            }
            if (!raw->write_all(std::span<const std::uint8_t>(&b, 1))) return;
        }
    });

    auto during = ViewerHarness::connect(stage_->address, std::string(CODE));
    ASSERT_FALSE(during);
    EXPECT_TRUE(busy_refusal(during.error())) << during.error().text;

    auto end = read_message(ch->reader);  // the host closes the connection
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(end);
    EXPECT_NE(end.error().kind, ErrorKind::TimedOut) << "the host kept the trickling peer for 40 s";
    EXPECT_LT(took, 25s);
    EXPECT_TRUE(stage_->host_out.wait_for(
        "Σφάλμα συνεδρίας: ο άλλος υπολογιστής δεν ολοκλήρωσε τη σύνδεση εγκαίρως", 5s));

    auto v = connect(stage_->address);
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_TRUE((*v)->wait_frame_ends(1, 20s));
}

// Connections from one address beyond those the host lets wait for their
// admission are closed at once; when the waiting ones go, a viewer enters.
TEST_F(ScreenSessionTest, ConnectionsBeyondTheAdmissionLimitOfOneAddressAreClosedAtOnce) {
    const std::size_t per_address = 4;  // the host's own limit (its headers clash with the viewer's here)
    std::vector<TcpStream> waiting;
    for (std::size_t i = 0; i < per_address; ++i) {
        auto s = TcpStream::connect("127.0.0.1", stage_->host_port, 5s);
        ASSERT_TRUE(s) << s.error().text;
        waiting.push_back(std::move(*s));
    }
    auto extra = TcpStream::connect("127.0.0.1", stage_->host_port, 5s);
    ASSERT_TRUE(extra) << extra.error().text;
    (void)extra->set_read_timeout(10s);
    std::uint8_t b = 0;
    auto n = extra->read(std::span<std::uint8_t>(&b, 1));
    if (n) {
        EXPECT_EQ(*n, 0u);
    } else {
        EXPECT_NE(n.error().kind, ErrorKind::TimedOut) << "the connection was left waiting";
    }

    waiting.clear();
    auto v = connect(stage_->address);
    ASSERT_TRUE(v) << v.error().text;
    EXPECT_TRUE((*v)->wait_frame_ends(1, 20s));
}

}  // namespace
}  // namespace vantrel
