/*
 * Runs the real streaming loop against fakes and checks what a viewer receives and when. Harness
 * joins the parts: the loop captures from FakePlatform and writes to the in-memory wire, and each
 * of its sleeps calls a hook that plays the viewer's side. That hook decodes messages,
 * acknowledges frames, lets the test change the scene and finally sets the stop flag. Everything
 * happens on one thread in simulated time, so tests covering many seconds finish quickly and can
 * assert narrow time ranges. The last test needs no harness and checks how the codec setting is
 * read.
 */
#include "host/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "stream_support.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using namespace stream_testing;

// An encoder that gives one packet per picture and records what it was told.
struct EncoderLog {
    std::vector<std::uint32_t> bitrates;
    std::vector<bool> forced;
    int made = 0;
};

// Answers every call with one packet whose key flag repeats force_key. The log is shared, so a
// test can still read it after the loop has taken ownership of the encoder, and a replacement
// encoder can add to the same log.
class FakeEncoder final : public FrameEncoder {
public:
    explicit FakeEncoder(std::shared_ptr<EncoderLog> log) : log_(std::move(log)) {}
    Result<std::vector<EncodedPacket>> encode(const Frame&, bool force_key, std::uint32_t) override {
        log_->forced.push_back(force_key);
        return std::vector<EncodedPacket>{{{0, 0, 0, 1, 0x65}, force_key}};
    }
    Status set_bitrate(std::uint32_t b) override {
        log_->bitrates.push_back(b);
        return {};
    }

private:
    std::shared_ptr<EncoderLog> log_;
};

// The loop with a fake platform, a viewer at the other end of an in-memory
// channel, and a hook run after every sleep of the loop (the viewer's side).
struct Harness {
    // The order of these members matters: the writer and the viewer are built from `wire` and
    // `platform`, which must therefore be declared first.
    FakePlatform platform;
    std::shared_ptr<Wire> wire = std::make_shared<Wire>();
    std::shared_ptr<SessionWriter> writer = writer_over(wire);
    SessionValues values{true};
    Viewer viewer{wire, platform.fake_clock};
    std::function<void(double)> each_sleep;
    double stop_at = 10;
    // Viewer acknowledgements: each frame counts as shown `rtt` after it arrived.
    std::optional<double> ack_rtt;
    double acks_until = 1e9;
    std::uint32_t max_in_flight = 0;
    // In-flight counting starts late because frames pile up before the window applies. With a 1 s
    // round trip about 30 frames leave before the first acknowledgement, and they take roughly
    // another second to drain.
    double window_from = 2.5;

    Harness() {
        wire->clock = &platform.fake_clock;
        // The hook keeps a pointer to this harness, so a Harness must stay where it was built and
        // not be copied or moved.
        platform.fake_clock.on_sleep = [this] {
            // Polling comes first so that acknowledgements and the in-flight count use the newest
            // messages. The test's own hook runs after both, and its changes take effect in the
            // loop's next pass.
            viewer.poll();
            const double now = platform.fake_clock.seconds();
            if (ack_rtt && now < acks_until) acknowledge(now);
            // Before the first acknowledgement the window does not apply.
            if (now >= window_from) max_in_flight = std::max(max_in_flight, viewer.frames() - values.feedback.frames_shown.load());
            if (each_sleep) each_sleep(now);
            if (now >= stop_at) values.stop.store(true);
        };
    }

    void acknowledge(double now) {
        std::uint32_t shown = 0;
        for (const Received& r : viewer.messages) {
            const bool frame = std::holds_alternative<FrameEnd>(r.message) || std::holds_alternative<VideoFrame>(r.message);
            if (!frame) continue;
            // Messages are in order of arrival, so the first frame that is not due ends the count.
            // With a 0.04 s delay, a frame received at 0.033 counts from 0.073 on; the tiny
            // tolerance absorbs floating-point rounding.
            if (r.at + *ack_rtt > now + 1e-9) break;
            ++shown;
        }
        // The count is a running total, not an increment. While no frame has become due it stays
        // 0, and acks_seen is not set, so the loop still treats the viewer as one that does not
        // acknowledge.
        if (shown != values.feedback.frames_shown.load()) {
            values.feedback.frames_shown.store(shown);
            values.feedback.acks_seen.store(true);
        }
    }

    Status run(bool lists = false, std::unique_ptr<FrameEncoder> encoder = nullptr, EncoderFactory factory = {}) {
        Result<ScreenCapturer> capturer = platform.create_capturer(false, values.requested_monitor.load());
        EXPECT_TRUE(capturer.has_value());
        // The capturer made above is not the loop's doing, so the counter restarts and tests see
        // replacements only.
        platform.capturers_made = 0;
        Status s = run_screen_stream(*capturer, *writer, values, lists, std::move(encoder), std::move(factory), platform);
        // Fetches what the loop wrote after its last sleep, when no further hook call would
        // collect it.
        viewer.poll();
        return s;
    }

    std::vector<SentFrame> frames() const { return frames_of(viewer.messages); }
};

// The range includes `from` and excludes `to`, so neighbouring ranges do not count a frame twice.
std::size_t count_between(const std::vector<SentFrame>& frames, double from, double to) {
    return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(),
                                                  [&](const SentFrame& f) { return f.at >= from && f.at < to; }));
}

TEST(StreamLoop, ViewerWithoutAcknowledgementsIsPacedByFrameRateAlone) {
    Harness h;
    h.platform.scene->changing = true;
    ASSERT_TRUE(h.run().has_value());
    const auto frames = h.frames();
    // 33 ms a frame: about 30 a second, never held back.
    EXPECT_GE(frames.size(), 295u);
    EXPECT_LE(frames.size(), 305u);
    // The first frame carries all 4 x 2 = 8 tiles of the 256 x 128 screen; later ones carry just
    // the tile that holds the moving mark.
    EXPECT_EQ(frames.front().tiles, all_tiles(256, 128));
    for (std::size_t i = 1; i < frames.size(); ++i) ASSERT_EQ(frames[i].tiles, 1u) << i;
}

TEST(StreamLoop, UnchangedScreenSendsNothingAfterTheFirstFrame) {
    Harness h;
    h.stop_at = 3;
    ASSERT_TRUE(h.run().has_value());
    EXPECT_EQ(h.frames().size(), 1u);
    // Three seconds of 33 ms passes give about 90 captures, which proves that the loop kept
    // looking at the screen and merely had nothing to send.
    EXPECT_GT(h.platform.scene->captures, 80);
}

TEST(StreamLoop, WindowFollowsTheRoundTrip) {
    struct Case {
        double rtt;
        std::uint32_t window;
        std::size_t min_frames, max_frames;  // over 10 s
    };
    // 40 ms: window 3, still 30 fps. 250 ms: window 9, still 30 fps.
    // 1 s: window 12 caps the stream at about 12 frames a second.
    const Case cases[] = {{0.040, 3, 280, 305}, {0.250, 9, 280, 305}, {1.0, 12, 100, 140}};
    for (const Case& c : cases) {
        Harness h;
        h.platform.scene->changing = true;
        h.ack_rtt = c.rtt;
        ASSERT_TRUE(h.run().has_value());
        EXPECT_LE(h.max_in_flight, c.window) << c.rtt;
        // The lower bound shows that the window is really used; a loop that held back too early
        // would pass the upper bound alone.
        EXPECT_GE(h.max_in_flight, c.window - 1) << c.rtt;
        const std::size_t n = h.frames().size();
        EXPECT_GE(n, c.min_frames) << c.rtt;
        EXPECT_LE(n, c.max_frames) << c.rtt;
    }
}

TEST(StreamLoop, SilentViewerIsTakenAsCaughtUpAfterFourSecondsWithAFullFrame) {
    Harness h;
    h.platform.scene->changing = true;
    h.ack_rtt = 0.1;
    h.acks_until = 2.0;
    h.stop_at = 8;
    ASSERT_TRUE(h.run().has_value());
    const auto frames = h.frames();
    // The window fills soon after the last acknowledgement, then nothing
    // leaves until 4 s after it; that frame carries every tile.
    EXPECT_EQ(count_between(frames, 2.5, 5.9), 0u);
    // The search skips the opening frame, which also carries every tile.
    const auto full = std::find_if(frames.begin() + 1, frames.end(),
                                   [](const SentFrame& f) { return f.tiles == all_tiles(256, 128); });
    ASSERT_NE(full, frames.end());
    EXPECT_GE(full->at, 5.9);
    EXPECT_LE(full->at, 6.3);
}

TEST(StreamLoop, SendingAfterAQuietSpellDoesNotCountTheQuietAsSilence) {
    // A fast viewer, then a still screen for 6 s (nothing in flight), then
    // changes again with a slower viewer: frames wait for acknowledgements
    // instead of being forced out as key frames at once.
    Harness h;
    h.ack_rtt = 0.04;
    h.stop_at = 10;
    h.each_sleep = [&](double now) {
        h.platform.scene->changing = now < 1.0 || now >= 7.0;
        // The delay may grow here because the earlier frames are about six seconds old and stay
        // acknowledged. With recent frames around, a longer delay would make the running total
        // fall.
        if (now >= 7.0) h.ack_rtt = 0.3;
    };
    ASSERT_TRUE(h.run().has_value());
    const auto frames = h.frames();
    // Makes sure that enough frames came after the quiet spell for the tile check below to mean
    // something.
    ASSERT_GT(count_between(frames, 7.0, 10.0), 10u);
    for (const SentFrame& f : frames) {
        if (f.at >= 6.5) EXPECT_EQ(f.tiles, 1u) << f.at;
    }
}

TEST(StreamLoop, KeyFrameRequestSendsEveryTileOfAnUnchangedScreen) {
    Harness h;
    h.stop_at = 4;
    bool asked = false;
    h.each_sleep = [&](double now) {
        // The hook runs after every sleep, so without this guard the request would be repeated on
        // each pass and more than two frames would arrive.
        if (now >= 2.0 && !asked) {
            asked = true;
            h.values.keyframe_request.store(true);
        }
    };
    ASSERT_TRUE(h.run().has_value());
    const auto frames = h.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].tiles, all_tiles(256, 128));
    EXPECT_EQ(frames[1].tiles, all_tiles(256, 128));
    EXPECT_NEAR(frames[1].at, 2.0, 0.1);
}

TEST(StreamLoop, FailedCaptureKeepsTheKeyFrameRequest) {
    Harness h;
    // The hook first runs after the loop's first sleep, so the failure has to be set up here to
    // cover the first capture as well.
    h.platform.scene->fail = true;
    h.stop_at = 2;
    h.each_sleep = [&](double now) { h.platform.scene->fail = now < 1.0; };
    ASSERT_TRUE(h.run().has_value());
    const auto frames = h.frames();
    ASSERT_EQ(frames.size(), 1u);
    // Captures failed for a whole second, yet the first frame that gets out is still complete, so
    // the request was not used up by the failures.
    EXPECT_EQ(frames[0].tiles, all_tiles(256, 128));
    EXPECT_GE(frames[0].at, 1.0);
}

TEST(StreamLoop, SizeChangeSendsScreenSizeThenAFullFrame) {
    Harness h;
    h.stop_at = 3;
    h.each_sleep = [&](double now) {
        if (now >= 1.0) h.platform.monitors = {{0, 0, 320, 200, true}};
    };
    ASSERT_TRUE(h.run().has_value());
    EXPECT_EQ(h.platform.capturers_made, 1);
    // Zero doubles as "not found". That works because the stream opens with the tiles of the first
    // frame, so a ScreenSize cannot rightly be at index 0.
    std::size_t size_at = 0;
    for (std::size_t i = 0; i < h.viewer.messages.size(); ++i) {
        if (const auto* s = std::get_if<ScreenSize>(&h.viewer.messages[i].message)) {
            EXPECT_EQ(*s, (ScreenSize{320, 200}));
            EXPECT_EQ(size_at, 0u) << "one ScreenSize only";
            size_at = i;
        }
    }
    ASSERT_NE(size_at, 0u);
    EXPECT_GE(h.viewer.messages[size_at].at, 1.0);
    EXPECT_LE(h.viewer.messages[size_at].at, 1.6);
    // Counting starts at the ScreenSize message, so the opening frame in the old size is left out.
    const auto frames = frames_of({h.viewer.messages.begin() + static_cast<std::ptrdiff_t>(size_at), h.viewer.messages.end()});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].tiles, all_tiles(320, 200));
}

TEST(StreamLoop, SelectMonitorBeyondTheListCapturesMonitorZeroAndWritesItBack) {
    Harness h;
    h.platform.monitors = {{0, 0, 256, 128, true}, {256, 0, 128, 128, false}};
    h.stop_at = 3;
    int step = 0;
    h.each_sleep = [&](double now) {
        // `step` makes each request a single store. Repeating it would overwrite the index that
        // the loop writes back, which is checked at the end.
        if (now >= 1.0 && step == 0) h.values.requested_monitor.store(1), ++step;
        if (now >= 2.0 && step == 1) h.values.requested_monitor.store(7), ++step;
    };
    ASSERT_TRUE(h.run(true).has_value());
    EXPECT_EQ(h.platform.capturers_made, 2);  // to 1, then back to 0; not again
    EXPECT_EQ(h.values.requested_monitor.load(), 0);
    std::vector<ScreenSize> sizes;
    std::vector<std::uint8_t> lists;
    for (const Received& r : h.viewer.messages) {
        if (const auto* s = std::get_if<ScreenSize>(&r.message)) sizes.push_back(*s);
        if (const auto* l = std::get_if<MonitorList>(&r.message)) {
            lists.push_back(l->current);
            EXPECT_EQ(l->monitors, (std::vector<MonitorEntry>{{256, 128, true}, {128, 128, false}}));
        }
    }
    EXPECT_EQ(sizes, (std::vector<ScreenSize>{{128, 128}, {256, 128}}));
    // The list goes out once at the start and again after each switch, whereas ScreenSize is sent
    // for the switches alone.
    EXPECT_EQ(lists, (std::vector<std::uint8_t>{0, 1, 0}));
}

TEST(StreamLoop, MonitorListOnlyWhenTheViewerWantsIt) {
    for (bool wanted : {false, true}) {
        Harness h;
        h.stop_at = 1;
        ASSERT_TRUE(h.run(wanted).has_value());
        ASSERT_FALSE(h.viewer.messages.empty());
        EXPECT_EQ(std::holds_alternative<MonitorList>(h.viewer.messages.front().message), wanted);
        EXPECT_EQ(times_of<MonitorList>(h.viewer.messages).size(), wanted ? 1u : 0u);
    }
}

TEST(StreamLoop, IdleScreenSendsAKeepAliveEveryTenSeconds) {
    Harness h;
    h.stop_at = 35;
    ASSERT_TRUE(h.run().has_value());
    const std::vector<double> alive = times_of<KeepAlive>(h.viewer.messages);
    // With the first frame sent near 0 s, keep-alives fall near 10, 20 and 30 s, and the next
    // would come after the stop at 35 s.
    ASSERT_EQ(alive.size(), 3u);
    // Checked once a pass (33 ms), so each one may come up to a pass late.
    EXPECT_GE(alive[0], 10.0);
    EXPECT_LE(alive[0], 10.1);
    for (std::size_t i = 1; i < alive.size(); ++i) {
        EXPECT_GE(alive[i] - alive[i - 1], 10.0);
        EXPECT_LE(alive[i] - alive[i - 1], 10.05);
    }
}

TEST(StreamLoop, SignInScreenNoticeAtOnceAndEveryTwentySeconds) {
    Harness h;
    h.platform.desktop = "Winlogon";
    h.stop_at = 31;
    h.each_sleep = [&](double now) {
        if (now >= 25.0) h.platform.desktop = "Default";
        // The third notice comes about 10 s after the second, so leaving the sign-in desktop ends
        // the 20 s wait. The lower-case spelling shows that case does not matter.
        if (now >= 30.0) h.platform.desktop = "winlogon";
    };
    ASSERT_TRUE(h.run().has_value());
    const std::vector<double> at = times_of<Notice>(h.viewer.messages);
    ASSERT_EQ(at.size(), 3u);
    // The desktop is looked at every 250 ms (rounded up to whole passes).
    EXPECT_LE(at[0], 0.35);
    EXPECT_GE(at[1] - at[0], 20.0);
    EXPECT_LE(at[1] - at[0], 20.35);
    EXPECT_GE(at[2], 30.0);
    EXPECT_LE(at[2], 30.35);
    for (const Received& r : h.viewer.messages) {
        if (const auto* n = std::get_if<Notice>(&r.message)) EXPECT_EQ(n->text, SIGN_IN_NOTICE_TEXT);
    }
}

TEST(StreamLoop, AgentFollowsTheDesktopInsteadOfNotifying) {
    Harness h;
    h.platform.agent = true;
    h.platform.desktop = "Winlogon";
    h.stop_at = 2;
    bool moved = false;
    h.each_sleep = [&](double now) {
        // FakePlatform reports a move once and then clears the flag, so setting it a single time
        // must lead to exactly one new capturer.
        if (now >= 1.0 && !moved) moved = h.platform.desktop_moves = true;
    };
    ASSERT_TRUE(h.run().has_value());
    EXPECT_TRUE(times_of<Notice>(h.viewer.messages).empty());
    EXPECT_EQ(h.platform.capturers_made, 1);
    // The monitor has not changed size, but the replaced capturer is announced with a ScreenSize
    // all the same.
    EXPECT_EQ(times_of<ScreenSize>(h.viewer.messages).size(), 1u);
}

TEST(StreamLoop, WriteFailureEndsTheLoopWithTheError) {
    Harness h;
    h.platform.scene->changing = true;
    h.each_sleep = [&](double now) {
        if (now >= 1.0) h.wire->fail_writes = Error{ErrorKind::Reset, "reset", 0};
    };
    Status s = h.run();
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().kind, ErrorKind::Reset);
    // The stop flag is still clear, so the write error alone ended the loop, well before stop_at.
    EXPECT_FALSE(h.values.stop.load());
}

TEST(StreamLoop, StallLowersRateToTenFramesAndCalmRaisesItAgain) {
    Harness h;
    auto log = std::make_shared<EncoderLog>();
    h.platform.scene->changing = true;
    h.wire->write_cost = 50ms;  // a slow socket: every flush blocks 50 ms
    h.stop_at = 16;
    h.each_sleep = [&](double now) {
        if (now >= 6.0) h.wire->write_cost = 0ms;
    };
    EncoderFactory factory = [log](std::int32_t, std::int32_t, std::uint32_t) -> Result<std::unique_ptr<FrameEncoder>> {
        ++log->made;
        return std::unique_ptr<FrameEncoder>(std::make_unique<FakeEncoder>(log));
    };
    ASSERT_TRUE(h.run(false, std::make_unique<FakeEncoder>(log), factory).has_value());
    // Base 1,500,000 (the floor for a small screen): -30 %, then the 800,000
    // floor; after the stall three calm periods raise it by 15 % each time.
    ASSERT_GE(log->bitrates.size(), 4u);
    EXPECT_EQ(log->bitrates[0], 1'050'000u);
    // 70 % of 1,050,000 is 735,000, which lies below the floor.
    EXPECT_EQ(log->bitrates[1], 800'000u);
    // trunc(800,000 * 1.15) in binary floating point.
    EXPECT_EQ(log->bitrates[2], 919'999u);
    EXPECT_EQ(log->bitrates[3], 1'057'998u);
    const std::vector<double> video = times_of<VideoFrame>(h.viewer.messages);
    const auto in = [&](double a, double b) {
        return std::count_if(video.begin(), video.end(), [&](double t) { return t >= a && t < b; });
    };
    EXPECT_NEAR(static_cast<double>(in(4.5, 6.0)), 15.0, 2.0);  // 10 fps, not below
    EXPECT_NEAR(static_cast<double>(in(15.0, 16.0)), 25.0, 2.0);  // up a step every three calm periods
    EXPECT_EQ(log->forced.front(), true);
    // Only the opening frame was forced to be a key frame; changes of bitrate and frame rate reuse
    // the running encoder without asking for another.
    EXPECT_EQ(std::count(log->forced.begin(), log->forced.end(), true), 1);
    // The loop started with the encoder handed to run(), and the capturer was not replaced, so the
    // factory had no reason to be called.
    EXPECT_EQ(log->made, 0);
}

TEST(StreamLoop, CapturerReplacementMakesANewEncoderAndForcesAKeyFrame) {
    Harness h;
    auto log = std::make_shared<EncoderLog>();
    h.platform.scene->changing = true;
    h.stop_at = 2;
    h.each_sleep = [&](double now) {
        if (now >= 1.0) h.platform.monitors = {{0, 0, 1920, 1080, true}};
    };
    // Holds the bitrate passed to each factory call, so its length is also the number of encoders
    // made.
    std::vector<std::uint32_t> made_at;
    EncoderFactory factory = [&](std::int32_t, std::int32_t, std::uint32_t b) -> Result<std::unique_ptr<FrameEncoder>> {
        made_at.push_back(b);
        return std::unique_ptr<FrameEncoder>(std::make_unique<FakeEncoder>(log));
    };
    ASSERT_TRUE(h.run(false, std::make_unique<FakeEncoder>(log), factory).has_value());
    EXPECT_EQ(made_at, (std::vector<std::uint32_t>{6'000'000}));
    // One key frame opens the stream and one follows the replacement; both encoders record into
    // the same log.
    EXPECT_EQ(std::count(log->forced.begin(), log->forced.end(), true), 2);
}

TEST(CodecChoice, TilesOnlyWhenAskedForInAnyCase) {
    struct Case {
        std::optional<std::string> value;
        bool h264;
    };
    // The whole word has to match: a shorter or longer one such as "tile" or "tiles2" leaves H.264
    // on, just like an unset variable.
    const Case cases[] = {{std::nullopt, true}, {"tiles", false}, {"TILES", false}, {"Tiles", false},
                          {"tile", true},       {"tiles2", true}, {"", true},        {"h264", true}};
    for (const Case& c : cases) {
        EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            return name == "KIVRA_CODEC" ? c.value : std::nullopt;
        };
        EXPECT_EQ(codec_wants_h264(env), c.h264) << c.value.value_or("(unset)");
    }
}

}  // namespace
}  // namespace vantrel
