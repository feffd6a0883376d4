/*
 * Turns the viewer's acknowledgements and the time spent blocked into how much the stream may
 * send. AckWindow pairs send times with the viewer's running count, derives round trips and a
 * display rate from them, and limits the frames in flight through flow_window. Its round trips
 * also feed period_stall_share, whose result RateControl::end_period uses to move bitrate and
 * frame rate. Time is passed in by the caller, and nothing here locks.
 */
#include "host/ratecontrol.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

using namespace std::chrono_literals;

std::uint32_t base_bitrate_for(std::int32_t width, std::int32_t height) {
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    const double raw = pixels / 2'073'600.0 * 6'000'000.0;
    // Converting a double outside the range of uint32 is undefined, so both ends are caught first.
    // 1280 x 720 gives 2,666,666.
    const std::uint32_t truncated = raw <= 0 ? 0 : raw >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(raw);
    return std::clamp<std::uint32_t>(truncated, 1'500'000, 20'000'000);
}

std::uint32_t default_bitrate_cap(std::uint32_t base) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(4ull * base, 40'000'000));
}

void RateControl::reset(std::int32_t width, std::int32_t height) {
    base_bitrate = base_bitrate_for(width, height);
    bitrate_cap = default_bitrate_cap(base_bitrate);
    bitrate = base_bitrate;
    fps = STREAM_MAX_FPS;
    last_quality = 0;
    good_periods = 0;
}

bool RateControl::apply_quality(std::uint8_t quality) {
    const std::uint32_t before = bitrate;
    const std::uint64_t base = base_bitrate;
    switch (quality) {
    case 1:
        // Lifts the bitrate at once to at least twice the base: base 6,000,000 gives cap
        // 48,000,000 and bitrate 12,000,000 or more.
        bitrate_cap = static_cast<std::uint32_t>(std::min<std::uint64_t>(8 * base, 60'000'000));
        bitrate = std::min(bitrate_cap, std::max(bitrate, static_cast<std::uint32_t>(std::min<std::uint64_t>(2 * base, 0xFFFFFFFFu))));
        break;
    case 2:
        // The smallest base, 1,500,000, would halve to 750,000; the floor makes it 800,000.
        bitrate_cap = std::max<std::uint32_t>(base_bitrate / 2, STREAM_MIN_BITRATE);
        bitrate = std::min(bitrate, bitrate_cap);
        fps = STREAM_MAX_FPS;
        break;
    default:
        bitrate_cap = default_bitrate_cap(base_bitrate);
        // Lowers only; a bitrate under the cap has to climb through end_period.
        bitrate = std::min(bitrate, bitrate_cap);
        break;
    }
    last_quality = quality;
    return bitrate != before;
}

bool RateControl::end_period(double stall_share) {
    const std::uint32_t before = bitrate;
    if (stall_share > 0.25) {
        // One bad period is enough to step down: 6,000,000 falls to about 4,200,000 and 30 fps to
        // 25.
        bitrate = std::max(static_cast<std::uint32_t>(static_cast<double>(bitrate) * 0.7), STREAM_MIN_BITRATE);
        fps = std::max(fps - STREAM_FPS_STEP, STREAM_MIN_FPS);
        good_periods = 0;
    } else if (stall_share < 0.05) {
        // Stepping up takes three good periods in a row; a middling one starts the count again.
        if (++good_periods >= 3) {
            fps = std::min(fps + STREAM_FPS_STEP, STREAM_MAX_FPS);
            const double raised = static_cast<double>(bitrate) * 1.15;
            const std::uint32_t truncated = raised >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(raised);
            bitrate = std::min(bitrate_cap, truncated);
            good_periods = 0;
        }
    } else {
        good_periods = 0;
    }
    return bitrate != before;
}

double period_stall_share(std::chrono::nanoseconds stall, std::chrono::nanoseconds period, bool acks_active,
                          std::optional<std::chrono::nanoseconds> min_rtt,
                          std::optional<std::chrono::nanoseconds> srtt) {
    double share = period.count() > 0 ? static_cast<double>(stall.count()) / static_cast<double>(period.count()) : 0.0;
    // 0.3 lies above the 0.25 limit of end_period, so a growing queue forces a step down.
    if (acks_active && min_rtt && srtt && *srtt > *min_rtt + 200ms) share = std::max(share, 0.3);
    return share;
}

std::uint32_t flow_window(std::optional<std::chrono::nanoseconds> min_rtt, double rate) {
    const std::chrono::nanoseconds rtt = min_rtt.value_or(100ms);
    // rtt in whole nanoseconds times an integral rate is exact in a double,
    // so 100 ms at 30 fps gives exactly 3, not a hair above it.
    const double frames = std::ceil(static_cast<double>(rtt.count()) * rate / 1e9);
    const double window = std::clamp(frames + 1.0, double{STREAM_MIN_WINDOW}, double{STREAM_MAX_WINDOW});
    return static_cast<std::uint32_t>(window);
}

bool AckWindow::accept(std::uint32_t ack, time_point now) {
    // With 10 sent and 7 acknowledged, 9 advances by 2 and is taken, 11 exceeds the 3 in flight,
    // and a stale 6 wraps to a huge advance and is refused.
    const std::uint32_t advance = ack - frames_acked_;
    if (advance == 0 || advance > frames_sent_ - frames_acked_) return false;
    frames_acked_ = ack;
    last_ack_at_ = now;
    // The trimming below keeps two entries, so a slow viewer still leaves a span to measure.
    ack_history_.emplace_back(now, ack);
    while (ack_history_.size() > 2 && now - ack_history_.front().first > 1s) ack_history_.pop_front();

    std::optional<time_point> newest_covered;
    // The signed difference orders counts across the wrap. Only the newest covered frame is timed,
    // as older ones may have waited for this shared acknowledgement.
    while (!send_times_.empty() && static_cast<std::int32_t>(ack - send_times_.front().first) >= 0) {
        newest_covered = send_times_.front().second;
        send_times_.pop_front();
    }
    if (newest_covered) {
        const duration sample = now - *newest_covered;
        // A minimum 20 s old is replaced even by a larger sample, so a path that became slower is
        // noticed.
        if (!min_rtt_ || sample < *min_rtt_ || now - min_rtt_set_at_ >= 20s) {
            min_rtt_ = sample;
            min_rtt_set_at_ = now;
        }
        srtt_ = srtt_ ? (7 * *srtt_ + sample) / 8 : sample;
    }
    return true;
}

double AckWindow::ack_rate(std::uint32_t fps) const {
    const double full = static_cast<double>(fps);
    if (ack_history_.size() < 2) return full;
    const auto span = ack_history_.back().first - ack_history_.front().first;
    if (span < 300ms) return full;
    const std::uint32_t shown = ack_history_.back().second - ack_history_.front().second;
    const double seconds = std::chrono::duration<double>(span).count();
    // 20 frames in one second give 26; the surplus lets the window grow again.
    return std::min(full, static_cast<double>(shown) / seconds * 1.25 + 1.0);
}

AckWindow::Gate AckWindow::check(std::uint32_t fps, time_point now) {
    const bool room = in_flight() < window(fps);
    // Also holds back when the oldest unacknowledged frame is more than 80 ms over the smallest
    // round trip, even with room left.
    const bool fresh = !min_rtt_ || send_times_.empty() || now - send_times_.front().second <= *min_rtt_ + 80ms;
    if (room && fresh) return Gate::Send;
    if (now - last_ack_at_ >= 4s) {
        // Late counts for these frames are refused by accept afterwards, as they no longer
        // advance.
        frames_acked_ = frames_sent_;
        send_times_.clear();
        ack_history_.clear();
        last_ack_at_ = now;
        return Gate::CaughtUp;
    }
    return Gate::Wait;
}

void AckWindow::frame_sent(time_point now) {
    // With nothing in flight the viewer had nothing to acknowledge: its
    // silence so far says nothing, so the 4 s rule counts from this frame.
    if (frames_sent_ == frames_acked_) last_ack_at_ = now;
    ++frames_sent_;
    send_times_.emplace_back(frames_sent_, now);
    // Bounds the queue when no acknowledgement ever empties it.
    if (send_times_.size() > STREAM_MAX_SEND_TIMES) send_times_.pop_front();
}

}  // namespace vantrel
