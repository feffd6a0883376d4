/*
 * Checks the host's sending limits with fixed numbers: a bitrate and frame rate that follow screen
 * size, quality mode and stalls, and a window that decides whether another frame may go out. The
 * window tests pass hand-made times to frame_sent, accept and check, so nothing sleeps.
 * Acknowledgements are cumulative counts, and the round trip they yield sets the limit that check
 * compares with the frames in flight. Order matters within a test, because later calls build on
 * the state left by earlier ones.
 */
#include "host/ratecontrol.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using time_point = AckWindow::time_point;

TEST(RateControlTest, BaseBitrateAndCapFromTheScreenSize) {
    struct Case {
        std::int32_t w, h;
        std::uint32_t base, cap;
    };
    // Sizes scale by pixel count from 1920x1080: 1280x720 has 4/9 of the pixels, so 2,666,666
    // after truncation, and the cap is four times that. 800x600 would get 1,388,888 and is lifted
    // to 1,500,000; 3840x2160 would get 24,000,000 and stops at 20,000,000, with its cap held at
    // 40,000,000.
    const Case cases[] = {
        {1920, 1080, 6'000'000, 24'000'000},
        {1280, 720, 2'666'666, 10'666'664},
        {800, 600, 1'500'000, 6'000'000},
        {3840, 2160, 20'000'000, 40'000'000},
    };
    for (const Case& c : cases) {
        const RateControl r(c.w, c.h);
        EXPECT_EQ(r.base_bitrate, c.base) << c.w;
        EXPECT_EQ(r.bitrate_cap, c.cap) << c.w;
        EXPECT_EQ(r.bitrate, c.base) << c.w;
        EXPECT_EQ(r.fps, 30u);
    }
}

TEST(RateControlTest, QualityModesMoveCapAndBitrate) {
    RateControl r(1920, 1080);
    r.fps = 15;
    EXPECT_TRUE(r.apply_quality(2));
    EXPECT_EQ(r.bitrate_cap, 3'000'000u);
    EXPECT_EQ(r.bitrate, 3'000'000u);
    EXPECT_EQ(r.fps, 30u);
    EXPECT_FALSE(r.apply_quality(0));  // cap back up, the lowered bitrate stays
    EXPECT_EQ(r.bitrate_cap, 24'000'000u);
    EXPECT_EQ(r.bitrate, 3'000'000u);
    EXPECT_TRUE(r.apply_quality(1));
    EXPECT_EQ(r.bitrate_cap, 48'000'000u);
    EXPECT_EQ(r.bitrate, 12'000'000u);
    EXPECT_EQ(r.last_quality, 1);

    RateControl big(3840, 2160);
    big.apply_quality(1);
    EXPECT_EQ(big.bitrate_cap, 60'000'000u);
    RateControl small(640, 480);
    small.apply_quality(2);
    EXPECT_EQ(small.bitrate_cap, 800'000u);  // half the 1,500,000 floor would be lower
    small.apply_quality(7);                   // unknown values act as automatic
    EXPECT_EQ(small.bitrate_cap, 6'000'000u);
}

TEST(RateControlTest, LadderStepsDownOnStallAndUpAfterThreeCalmPeriods) {
    RateControl r(1920, 1080);
    r.fps = 10;
    r.bitrate = 1'000'000;
    EXPECT_FALSE(r.end_period(0.01));
    EXPECT_FALSE(r.end_period(0.01));
    EXPECT_TRUE(r.end_period(0.01));
    EXPECT_EQ(r.fps, 15u);
    // A step up multiplies by 1.15 and a stall by 0.7, giving 1,150,000 and then 805,000. Another
    // cut would give 563,500, so the floor applies; that call still returns true because the
    // bitrate moved.
    EXPECT_EQ(r.bitrate, 1'150'000u);
    EXPECT_TRUE(r.end_period(0.3));
    EXPECT_EQ(r.fps, 10u);
    EXPECT_EQ(r.bitrate, 805'000u);
    EXPECT_TRUE(r.end_period(0.5));  // not below 800,000 or 10 fps
    EXPECT_EQ(r.fps, 10u);
    EXPECT_EQ(r.bitrate, 800'000u);
    EXPECT_FALSE(r.end_period(0.5));
    EXPECT_EQ(r.bitrate, 800'000u);

    // A middling period breaks a calm run.
    r.end_period(0.01);
    r.end_period(0.01);
    r.end_period(0.1);
    r.end_period(0.01);
    EXPECT_EQ(r.fps, 10u);
    // Increases stop at the cap.
    r.bitrate = 23'000'000;
    // The calm period before this already counts as one, so the second pass completes the three,
    // and 23,000,000 * 1.15 = 26,450,000 is held to the cap.
    for (int i = 0; i < 3; ++i) r.end_period(0.0);
    EXPECT_EQ(r.bitrate, 24'000'000u);
}

TEST(RateControlTest, ShareRaisedWhenTheRoundTripGrows) {
    EXPECT_DOUBLE_EQ(period_stall_share(250ms, 1s, true, 40ms, 200ms), 0.25);
    // Growth from 40 ms to 241 ms lifts the share to at least 0.3, while a larger measured share
    // such as 0.5 is kept.
    EXPECT_DOUBLE_EQ(period_stall_share(0ms, 1s, true, 40ms, 241ms), 0.3);
    EXPECT_DOUBLE_EQ(period_stall_share(500ms, 1s, true, 40ms, 241ms), 0.5);
    EXPECT_DOUBLE_EQ(period_stall_share(0ms, 1s, false, 40ms, 241ms), 0.0);
    EXPECT_DOUBLE_EQ(period_stall_share(0ms, 1s, true, std::nullopt, 241ms), 0.0);
}

TEST(FlowWindowTest, RoundTripTimesRatePlusOneWithinThreeToTwelve) {
    EXPECT_EQ(flow_window(40ms, 30), 3u);
    // 0.25 s * 30 + 1 = 8.5 gives 9, while 0.5 s * 30 + 1 = 16 is cut to 12.
    EXPECT_EQ(flow_window(250ms, 30), 9u);
    EXPECT_EQ(flow_window(500ms, 30), 12u);
    EXPECT_EQ(flow_window(std::nullopt, 30), 4u);  // 100 ms assumed
    EXPECT_EQ(flow_window(1ms, 30), 3u);
    EXPECT_EQ(flow_window(250ms, 11), 4u);
}

TEST(AckWindowTest, RateFromAcknowledgementsAtEightFramesASecond) {
    const time_point t0{};
    AckWindow w(t0);
    for (int i = 0; i < 40; ++i) w.frame_sent(t0);
    w.activate();
    // One acknowledgement of one frame every 125 ms for 1 s.
    for (int i = 1; i <= 8; ++i) ASSERT_TRUE(w.accept(static_cast<std::uint32_t>(i), t0 + i * 125ms));
    EXPECT_DOUBLE_EQ(w.ack_rate(30), 11.0);  // min(30, 8 * 1.25 + 1)
    ASSERT_TRUE(w.min_rtt().has_value());
    EXPECT_EQ(*w.min_rtt(), 125ms);  // the first frame, acknowledged after 125 ms
}

TEST(AckWindowTest, AcceptsOnlyCountsWithinWhatWasSent) {
    const time_point t0{};
    AckWindow w(t0);
    for (int i = 0; i < 3; ++i) w.frame_sent(t0);
    EXPECT_FALSE(w.accept(0, t0 + 10ms));  // nothing new
    EXPECT_FALSE(w.accept(4, t0 + 10ms));  // more than was sent
    EXPECT_TRUE(w.accept(2, t0 + 10ms));
    EXPECT_FALSE(w.accept(1, t0 + 20ms));  // going back
    EXPECT_EQ(w.frames_acked(), 2u);
    EXPECT_EQ(w.in_flight(), 1u);
    EXPECT_EQ(w.send_times_size(), 1u);
}

TEST(AckWindowTest, CountsWrapAroundTheTopOfU32) {
    const time_point t0{};
    // The wrapping arithmetic itself: a count that passed 0 is ahead.
    AckWindow v(t0);
    for (int i = 0; i < 5; ++i) v.frame_sent(t0);
    EXPECT_TRUE(v.accept(5, t0 + 1ms));
    EXPECT_FALSE(v.accept(0xFFFFFFFFu, t0 + 2ms));  // "behind" by one, not ahead by 2^32 - 1
}

TEST(AckWindowTest, SilenceOfFourSecondsWithFramesInFlightCatchesUp) {
    const time_point t0{};
    AckWindow w(t0);
    w.activate();
    w.frame_sent(t0);
    ASSERT_TRUE(w.accept(1, t0 + 40ms));
    // Window 3 (40 ms at 30 fps): two in flight may be joined by a third.
    for (int i = 0; i < 2; ++i) w.frame_sent(t0 + 50ms);
    EXPECT_EQ(w.check(30, t0 + 60ms), AckWindow::Gate::Send);
    w.frame_sent(t0 + 60ms);
    EXPECT_EQ(w.check(30, t0 + 70ms), AckWindow::Gate::Wait);  // window full
    w.accept(2, t0 + 80ms);
    EXPECT_EQ(w.check(30, t0 + 90ms), AckWindow::Gate::Send);
    EXPECT_EQ(w.check(30, t0 + 1s), AckWindow::Gate::Wait);  // oldest in flight is stale
    // The silence runs from the acknowledgement at 80 ms, so this is 3999 ms of it and one more
    // millisecond reaches the limit. Catching up then forgets the frames in flight and restarts
    // the clock.
    EXPECT_EQ(w.check(30, t0 + 4079ms), AckWindow::Gate::Wait);
    EXPECT_EQ(w.check(30, t0 + 4080ms), AckWindow::Gate::CaughtUp);
    EXPECT_EQ(w.in_flight(), 0u);
    EXPECT_EQ(w.send_times_size(), 0u);
    EXPECT_EQ(w.last_ack_at(), t0 + 4080ms);
}

TEST(AckWindowTest, FrameAfterAQuietSpellRestartsTheSilenceClock) {
    const time_point t0{};
    AckWindow w(t0);
    w.activate();
    w.frame_sent(t0);
    ASSERT_TRUE(w.accept(1, t0 + 40ms));
    // Nothing in flight for ten seconds, then one frame.
    w.frame_sent(t0 + 10s);
    EXPECT_EQ(w.last_ack_at(), t0 + 10s);
    EXPECT_EQ(w.check(30, t0 + 10s + 500ms), AckWindow::Gate::Wait);
    EXPECT_EQ(w.check(30, t0 + 14s), AckWindow::Gate::CaughtUp);
}

TEST(AckWindowTest, SendTimesKeepAtMost256Entries) {
    const time_point t0{};
    AckWindow w(t0);
    for (int i = 0; i < 300; ++i) w.frame_sent(t0 + i * 1ms);
    EXPECT_EQ(w.send_times_size(), 256u);
}

}  // namespace
}  // namespace vantrel
