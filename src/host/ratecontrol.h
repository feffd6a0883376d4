// Flow and rate control of the screen stream: how many frames may be in
// flight before the viewer acknowledges them, and the ladder of bitrate and
// frame rate the stream climbs down when sending stalls and up when calm.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace vantrel {

inline constexpr std::uint32_t STREAM_MAX_FPS = 30;
inline constexpr std::uint32_t STREAM_MIN_FPS = 10;
inline constexpr std::uint32_t STREAM_FPS_STEP = 5;
inline constexpr std::uint32_t STREAM_MIN_BITRATE = 800'000;
inline constexpr std::size_t STREAM_MAX_SEND_TIMES = 256;
inline constexpr std::uint32_t STREAM_MIN_WINDOW = 3;
inline constexpr std::uint32_t STREAM_MAX_WINDOW = 12;

// clamp(width*height / 2,073,600 * 6,000,000, 1,500,000, 20,000,000),
// computed in floating point and truncated before clamping.
std::uint32_t base_bitrate_for(std::int32_t width, std::int32_t height);
// min(4 * base, 40,000,000): the ceiling of increases in automatic quality.
std::uint32_t default_bitrate_cap(std::uint32_t base);

// Bitrate and frame rate of one stream, and how the viewer's quality choice
// and each one-second rate period move them.
struct RateControl {
    std::uint32_t fps = STREAM_MAX_FPS;
    std::uint32_t base_bitrate = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t bitrate_cap = 0;
    std::uint8_t last_quality = 0;
    std::uint32_t good_periods = 0;

    RateControl(std::int32_t width, std::int32_t height) { reset(width, height); }

    // A new capturer: base and cap from its size, everything else as at start.
    void reset(std::int32_t width, std::int32_t height);
    // Acts on a quality value (0 automatic, 1 better image, 2 faster
    // response, anything else as 0) and remembers it; true when the bitrate changed.
    bool apply_quality(std::uint8_t quality);
    // One rate period with `stall_share` of its time blocked; true when the
    // bitrate changed.
    bool end_period(double stall_share);
    // 1000 / fps milliseconds, integer division.
    std::uint32_t frame_interval_ms() const { return 1000 / fps; }
};

// The share of a rate period spent blocked, raised to 0.3 when the smoothed
// round trip runs more than 200 ms over the smallest one (a queue is
// building up somewhere even though writes do not block).
double period_stall_share(std::chrono::nanoseconds stall, std::chrono::nanoseconds period, bool acks_active,
                          std::optional<std::chrono::nanoseconds> min_rtt,
                          std::optional<std::chrono::nanoseconds> srtt);

// The frames in flight that the viewer's round trip justifies: ceil(rtt in
// seconds * rate) + 1, kept within 3..12. No measured round trip counts as 100 ms.
std::uint32_t flow_window(std::optional<std::chrono::nanoseconds> min_rtt, double rate);

// Tracks sent and acknowledged frames and decides whether the next one may go.
class AckWindow {
public:
    using time_point = std::chrono::steady_clock::time_point;
    using duration = std::chrono::nanoseconds;

    enum class Gate : std::uint8_t {
        Send,      // within the window: capture and send
        CaughtUp,  // silent viewer taken as caught up: send a key frame
        Wait,      // too much in flight: wait 3 ms and look again
    };

    explicit AckWindow(time_point start) : min_rtt_set_at_(start), last_ack_at_(start) {}

    // The viewer said it shows acknowledgements; from now on the window applies.
    void activate() { active_ = true; }
    bool active() const { return active_; }

    // Takes the viewer's running count when it covers at least one frame
    // sent and not yet acknowledged (u32 wrapping); true when accepted.
    bool accept(std::uint32_t ack, time_point now);

    // Frames per second the viewer showed over the last second of
    // acknowledgements (times 1.25 plus 1), at most `fps`; `fps` while the
    // history spans less than 0.3 s.
    double ack_rate(std::uint32_t fps) const;
    std::uint32_t window(std::uint32_t fps) const { return flow_window(min_rtt_, ack_rate(fps)); }

    // Only meaningful while active and frames are in flight.
    Gate check(std::uint32_t fps, time_point now);

    // One frame (a FrameEnd or a VideoFrame) left at `now`.
    void frame_sent(time_point now);

    std::uint32_t frames_sent() const { return frames_sent_; }
    std::uint32_t frames_acked() const { return frames_acked_; }
    std::uint32_t in_flight() const { return frames_sent_ - frames_acked_; }
    std::optional<duration> min_rtt() const { return min_rtt_; }
    std::optional<duration> srtt() const { return srtt_; }
    time_point last_ack_at() const { return last_ack_at_; }
    std::size_t send_times_size() const { return send_times_.size(); }

private:
    bool active_ = false;
    std::uint32_t frames_sent_ = 0;
    std::uint32_t frames_acked_ = 0;
    std::deque<std::pair<std::uint32_t, time_point>> send_times_;
    std::deque<std::pair<time_point, std::uint32_t>> ack_history_;
    std::optional<duration> min_rtt_;
    time_point min_rtt_set_at_;
    std::optional<duration> srtt_;
    time_point last_ack_at_;
};

}  // namespace vantrel
