#include "viewer/video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

#include "host/h264.h"
#include "support/h264_streams.h"
#include "transport/protocol.h"
#include "viewer/receive.h"

namespace vantrel {
namespace {

// Wine decodes H.264 once GStreamer's "bad" plugins are installed.
TEST(ViewerVideoTest, TheProbeFindsTheSystemDecoder) {
    EXPECT_TRUE(warm_up_decoder());
    auto decoders = system_video_decoders();
    ASSERT_NE(decoders, nullptr);
    auto d = decoders->create(1366, 768);
    ASSERT_TRUE(d) << d.error().text;
}

struct LoopRun {
    std::vector<std::uint32_t> picture;
    std::vector<Message> sent;
    int repaints = 0;
    long refreshes() const {
        return static_cast<long>(std::count_if(sent.begin(), sent.end(), [](const Message& m) {
            return std::holds_alternative<RefreshRequest>(m);
        }));
    }
};

class QuietEvents final : public ViewerEvents {
public:
    void post(ViewerPost) override {}
    void repaint() override { ++repaints; }
    void chat_notice(std::uint8_t, const std::string&) override {}
    int repaints = 0;
};

// The receive loop over `frames` then Bye, with the system's decoders, for
// a session of w by h.
LoopRun run_loop(const std::vector<VideoFrame>& frames, std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> bytes;
    for (const auto& f : frames) append_frame(bytes, f);
    append_frame(bytes, Bye{});
    auto events = std::make_shared<QuietEvents>();
    ViewerShared shared;
    shared.events = events;
    shared.video = system_video_decoders();
    shared.frame.width = w;
    shared.frame.height = h;
    shared.frame.pixels.assign(std::size_t{w} * h, 0);
    std::size_t at = 0;
    LoopRun run;
    viewer_receive_loop_over(
        shared,
        [&](std::span<std::uint8_t> out) -> Result<std::size_t> {
            const std::size_t n = std::min(out.size(), bytes.size() - at);
            std::memcpy(out.data(), bytes.data() + at, n);
            at += n;
            return n;
        },
        [&](const Message& m) -> Status {
            run.sent.push_back(m);
            return {};
        },
        "test", false, SESSION_CODEC_H264);
    std::lock_guard lock(shared.frame_lock);
    run.picture = shared.frame.pixels;
    run.repaints = events->repaints;
    return run;
}

VideoFrame frame_of(const std::vector<std::uint8_t>& p) { return VideoFrame{is_key_packet(p), p}; }

// A picture of another size is a decoding error for real: the loop asks
// once for a key frame, makes a new decoder, skips to the key frame and
// shows the stream again.
TEST(ViewerVideoTest, AfterADecodingErrorTheNextKeyFrameShowsAgain) {
    const auto wide = testing::load_h264_stream(VANTREL_H264_STREAMS, "wide");
    const auto small = testing::load_h264_stream(VANTREL_H264_STREAMS, "small");
    ASSERT_EQ(wide.packets.size(), 4u);
    ASSERT_EQ(small.packets.size(), 30u);
    std::vector<VideoFrame> frames;
    for (int i = 0; i < 2; ++i) frames.push_back(frame_of(wide.packets[i]));
    frames.push_back(frame_of(small.packets[0]));  // 320 by 240 into a 1366 by 768 session
    frames.push_back(frame_of(small.packets[1]));
    for (int i = 1; i < 4; ++i) frames.push_back(frame_of(wide.packets[i]));  // skipped: no key frame yet
    for (const auto& p : wide.packets) frames.push_back(frame_of(p));
    const LoopRun run = run_loop(frames, 1366, 768);
    EXPECT_EQ(run.refreshes(), 1);
    EXPECT_LT(testing::mean_rgb_difference(run.picture, testing::h264_source_rgb(wide, 3, 1366, 768)), 4.5);
}

// The receive loop with the system's decoders over an x264 stream whose
// middle is damaged: the picture it ends with is the stream's last one, and
// at most one key frame is asked for.
TEST(ViewerVideoTest, TheReceiveLoopShowsTheStreamAndGetsOverDamage) {
    const auto s = testing::load_h264_stream(VANTREL_H264_STREAMS, "small");
    ASSERT_EQ(s.packets.size(), 30u) << "no H.264 test streams in '" << VANTREL_H264_STREAMS << "'";
    std::mt19937 rng(3);
    std::vector<std::uint8_t> garbage = {0, 0, 0, 1, 0x41};
    for (int i = 0; i < 2000; ++i) garbage.push_back(static_cast<std::uint8_t>(rng()));

    std::vector<VideoFrame> frames;
    for (std::size_t i = 0; i < s.packets.size(); ++i) {
        if (i == 13) {
            frames.push_back(VideoFrame{false, garbage});
            continue;
        }
        std::vector<std::uint8_t> p = s.packets[i];
        if (i == 14) p.resize(p.size() / 3);
        frames.push_back(frame_of(p));
    }
    const LoopRun run = run_loop(frames, 320, 240);
    EXPECT_LE(run.refreshes(), 1);
    const double last = testing::mean_rgb_difference(run.picture, testing::h264_source_rgb(s, 29, 320, 240));
    const double before = testing::mean_rgb_difference(run.picture, testing::h264_source_rgb(s, 28, 320, 240));
    EXPECT_LT(std::min(last, before), 3.0) << last << " " << before;
    EXPECT_GE(run.repaints, 20);
}

}  // namespace
}  // namespace vantrel
