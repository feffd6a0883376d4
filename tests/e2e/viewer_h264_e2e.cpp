// The real Vantrel.exe as a viewer of an H.264 session: its decoder probe
// must offer H.264 in the Hello, and a host played by this test that streams
// an x264 stream as VideoFrames must show in the viewer window. With
// KIVRA_CODEC=tiles the viewer offers nothing. VANTREL_EXE names the program
// (a Unix path, as ctest gives it).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "drawing/wide.h"
#include "ground/files.h"
#include "host/h264.h"
#include "host/yuv.h"
#include "support/h264_streams.h"
#include "e2e/viewer_child.h"
#include "e2e/window_support.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "viewer/window.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::HostLink;
using testing::ScriptedHost;

// Runs the viewer program as a child process against a scripted host living in the test process,
// and checks both what the viewer offers in its greeting and what it paints. The host script picks
// the session codec from the viewer's flags, sends its packets if H.264 was offered, then records
// incoming messages until the link ends. Test and host thread meet in one mutex-guarded record:
// the test waits there for the end of streaming before it looks for the window. One test compares
// screen pixels with the source picture, the other expects no H.264 offer.
constexpr const char* kCode = "Κωδ1234";
constexpr std::uint32_t kPicW = 320, kPicH = 240;

// The build's 320 by 240 stream: its packets, one picture each, and the
// last source picture as 0x00RRGGBB.
struct Stream {
    std::vector<std::vector<std::uint8_t>> packets;
    std::vector<std::uint32_t> last_picture;
};

Stream load_stream() {
    Stream s;
    const auto stream = testing::load_h264_stream(VANTREL_H264_STREAMS, "small");
    EXPECT_FALSE(stream.packets.empty()) << "no H.264 test streams in '" << VANTREL_H264_STREAMS << "'";
    // Returning here also keeps pictures.size() - 1 below from wrapping around on an empty stream.
    if (stream.packets.empty()) return s;
    s.packets = stream.packets;
    s.last_picture = testing::h264_source_rgb(stream, stream.pictures.size() - 1, kPicW, kPicH);
    return s;
}

// Shared by the host thread and the test thread; m guards every field below it.
struct Seen {
    std::mutex m;
    std::condition_variable cv;
    // Empty until a greeting got through, so a viewer that offered nothing (0) differs from one
    // that never opened the link.
    std::optional<std::uint8_t> hello_flags;
    std::vector<Message> messages;
    bool streamed = false;
};

// The script holds both arguments by reference, so they must outlive the host; the tests declare
// them before it.
ScriptedHost::Script h264_host(Seen& seen, const Stream& stream) {
    return [&seen, &stream](HostLink& link) {
        auto ok = link.open(CHALLENGE_BASE | CHALLENGE_PERMANENT_PASSWORD, kCode);
        if (!ok || !*ok) return;
        const std::uint8_t flags = link.hello ? link.hello->flags : 0;
        {
            std::lock_guard l(seen.m);
            seen.hello_flags = flags;
        }
        SessionInfo info;
        info.accepted = true;
        info.width = kPicW;
        info.height = kPicH;
        info.flags = (flags & HELLO_H264) ? SESSION_CODEC_H264 : SESSION_CODEC_TILES;
        if (!link.send(info)) return;
        if (flags & HELLO_H264) {
            for (const auto& p : stream.packets)
                if (!link.send(VideoFrame{is_key_packet(p), p})) return;
        }
        {
            std::lock_guard l(seen.m);
            // Set even when no H.264 was offered, so both tests can wait on it. An early return
            // above leaves it false and the wait runs into its timeout.
            seen.streamed = true;
        }
        seen.cv.notify_all();
        for (;;) {
            auto m = link.read();
            if (!m) break;
            // Locked only after the blocking read, otherwise the test thread could not get at the
            // record while the viewer is silent.
            std::lock_guard l(seen.m);
            seen.messages.push_back(std::move(*m));
        }
    };
}

using e2e::Child;

using e2e::near_colour;
using e2e::screen_pixel;
using e2e::wait_for_window_of;

class ViewerH264E2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("KIVRA_HOME", home.path());
        env.set("KIVRA_OPEN", std::nullopt);
        env.set("KIVRA_PASSWORD", std::nullopt);
        env.set("KIVRA_CODEC", std::nullopt);
    }
    testing::ScratchDir home{"viewer-h264-e2e"};
    testing::ScopedEnv env;
};

TEST_F(ViewerH264E2eTest, TheProbeOffersH264AndTheStreamShows) {
    const Stream stream = load_stream();
    // load_stream only records a failure and goes on; this assertion stops the test before
    // last_picture is indexed.
    ASSERT_EQ(stream.packets.size(), 30u);
    Seen seen;
    ScriptedHost host(h264_host(seen, stream));
    Child child("connect " + host.address() + " --password " + kCode, home.path());
    ASSERT_TRUE(child.started());
    {
        std::unique_lock l(seen.m);
        ASSERT_TRUE(seen.cv.wait_for(l, 60s, [&] { return seen.streamed; })) << "the viewer never got the stream";
        ASSERT_TRUE(seen.hello_flags);
        EXPECT_EQ(*seen.hello_flags & HELLO_H264, HELLO_H264);
    }
    HWND window = wait_for_window_of(child.pid(), L"VantrelViewer");
    ASSERT_NE(window, nullptr);

    RECT cr{};
    GetClientRect(window, &cr);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    PictureLayout layout;
    layout.picture_width = kPicW;
    layout.picture_height = kPicH;
    layout.client = {cr.right, cr.bottom};
    const PictureRect r = picture_rect(layout);
    // Points away from the moving square of the last picture.
    const std::pair<double, double> probes[] = {{0.5, 0.5}, {0.25, 0.75}, {0.75, 0.75}, {0.9, 0.2}, {0.1, 0.9}};
    bool shown = false;
    std::string last_seen;
    // Sent does not mean painted yet, so poll up to 150 times, 100 ms apart. All five probes must
    // match in the same round.
    for (int i = 0; i < 150 && !shown; ++i) {
        std::this_thread::sleep_for(100ms);
        shown = true;
        last_seen.clear();
        for (const auto& [fx, fy] : probes) {
            const int x = origin.x + r.x + static_cast<int>(fx * r.width);
            const int y = origin.y + r.y + static_cast<int>(fy * r.height);
            // Row and column are truncated before they are combined: probe (0.25, 0.75) gives row
            // 180, column 80, index 180 * 320 + 80 = 57680.
            const std::uint32_t want = stream.last_picture[static_cast<std::uint32_t>(fy * kPicH) * kPicW +
                                                           static_cast<std::uint32_t>(fx * kPicW)];
            const std::uint32_t got = screen_pixel(x, y);
            shown = shown && near_colour(got, want, 28);
            char text[64];
            std::snprintf(text, sizeof text, " %06X/%06X", got, want);
            last_seen += text;
        }
    }
    EXPECT_TRUE(shown) << "the window does not show the stream's last picture (seen/wanted):" << last_seen;

    PostMessageW(window, WM_CLOSE, 0, 0);
    const auto code = child.wait(20s);
    ASSERT_TRUE(code) << "the viewer did not end";
    EXPECT_EQ(*code, 0u);
    // Join before locking: the host thread needs the mutex to store its last messages, and the
    // list is complete only once it has ended.
    host.join();
    // A stream that decodes asks for no key frame.
    std::lock_guard l(seen.m);
    for (const auto& m : seen.messages) EXPECT_FALSE(std::holds_alternative<RefreshRequest>(m));
}

TEST_F(ViewerH264E2eTest, TilesInKivraCodecOffersNoH264) {
    // The capital T checks that the value is accepted regardless of case.
    env.set("KIVRA_CODEC", "Tiles");
    // Should H.264 be offered after all, the empty stream still lets the script finish, and the
    // flag check fails rather than the wait.
    Stream none;
    Seen seen;
    ScriptedHost host(h264_host(seen, none));
    Child child("connect " + host.address() + " --password " + kCode, home.path());
    ASSERT_TRUE(child.started());
    {
        std::unique_lock l(seen.m);
        ASSERT_TRUE(seen.cv.wait_for(l, 60s, [&] { return seen.streamed; }));
        ASSERT_TRUE(seen.hello_flags);
        EXPECT_EQ(*seen.hello_flags & HELLO_H264, 0);
    }
    HWND window = wait_for_window_of(child.pid(), L"VantrelViewer");
    ASSERT_NE(window, nullptr);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(child.wait(20s));
    host.join();
}

}  // namespace
}  // namespace vantrel
