/*
 * Streams the screen to the viewer in repeated passes until the stop flag is set or an error ends
 * the loop. A pass follows the desktop and the monitor choice, takes the viewer's
 * acknowledgements, and captures only if the window of frames in flight allows it. Changed
 * pictures go out as tiles, or as packets when an encoder was given, and the time spent blocked
 * feeds the rate control. Keyframe requests and the monitor choice arrive through the shared
 * SessionValues atomics, while the clock and system calls come through StreamPlatform.
 */
#include "host/stream.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "ground/switches.h"
#include "host/codec.h"
#include "host/ratecontrol.h"

namespace vantrel {

using namespace std::chrono_literals;
using time_point = CaptureClock::time_point;

namespace {

// Steady time keeps the loop's periods right when the wall clock is changed.
class SteadyStreamClock final : public StreamClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

bool layout_changed(const ScreenCapturer& capturer, const std::vector<MonitorRect>& monitors) {
    if (monitors.size() != capturer.monitor_count()) return true;
    // The index must be checked before it is used below: the capturer may still name a monitor
    // that the new list lacks.
    if (capturer.monitor_index() >= monitors.size()) return true;
    const MonitorRect& m = monitors[capturer.monitor_index()];
    return m.x != capturer.origin_x() || m.y != capturer.origin_y() || m.width != capturer.width() ||
           m.height != capturer.height();
}

// The view borrows the frame's pixels, so it holds only while that vector is neither resized nor
// freed.
FrameView view_of(const Frame& f) {
    return {f.pixels.data(), static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height),
            static_cast<std::size_t>(f.width)};
}

// The loop's state between passes; one per run_screen_stream call.
class StreamLoop {
public:
    // Members are initialised in declaration order: clock_ must stay declared before acks_ and the
    // time points, and desktop_checked_at_ before the two that copy it.
    StreamLoop(ScreenCapturer& capturer, SessionWriter& writer, SessionValues& values, bool lists_wanted,
               std::unique_ptr<FrameEncoder> encoder, EncoderFactory make_encoder, StreamPlatform& platform)
        : capturer_(capturer),
          writer_(writer),
          values_(values),
          lists_wanted_(lists_wanted),
          encoder_(std::move(encoder)),
          make_encoder_(std::move(make_encoder)),
          platform_(platform),
          clock_(platform.clock()),
          rate_(capturer.width(), capturer.height()),
          acks_(clock_.now()),
          desktop_checked_at_(clock_.now()),
          last_sent_at_(desktop_checked_at_),
          rate_checked_at_(desktop_checked_at_) {}

    Status run() {
        if (auto s = send_display_list(lists_wanted_, writer_, capturer_.monitor_index(), last_list_, platform_); !s)
            return s;
        // The viewer has no picture yet, so the first one must be complete.
        values_.keyframe_request.store(true);
        while (!values_.stop.load()) {
            const time_point pass_start = clock_.now();
            bool replace = false;
            check_desktop(replace);
            if (auto s = check_monitors(replace); !s) return s;
            take_acknowledgements();
            bool waited = false;
            if (auto s = wait_for_window(waited); !s) return s;
            // Starting the pass over rechecks the stop flag and the monitor choice during a long
            // wait, instead of blocking until the viewer catches up.
            if (waited) continue;
            bool sent = false;
            if (auto s = capture_and_send(sent); !s) return s;
            if (!sent) {
                if (auto s = keep_alive(); !s) return s;
            }
            follow_quality();
            rate_check();
            pace(pass_start);
        }
        return {};
    }

private:
    // Follows the desktop the computer shows; a sign-in or UAC desktop
    // gets the viewer a hint at most every 20 s.
    void check_desktop(bool& replace) {
        const time_point now = clock_.now();
        if (now - desktop_checked_at_ < 250ms) return;
        desktop_checked_at_ = now;
        if (platform_.agent_mode()) {
            notice_sent_at_.reset();
            if (platform_.follow_input_desktop()) replace = true;
            return;
        }
        const std::optional<std::string> name = platform_.input_desktop_name();
        // A desktop whose name cannot be read counts as a sign-in desktop. Leaving it clears the
        // hint's time, so the next switch is announced at once rather than after the rest of the
        // 20 s.
        if (name && is_default_desktop(*name)) {
            notice_sent_at_.reset();
            return;
        }
        if (notice_sent_at_ && now - *notice_sent_at_ < 20s) return;
        // The viewer only misses a hint when this fails; the stream's own writes report a dead channel.
        (void)writer_.send(Notice{SIGN_IN_NOTICE_TEXT});
        notice_sent_at_ = now;
    }

    // A changed monitor layout or another chosen monitor gets a new capturer.
    Status check_monitors(bool replace) {
        const time_point now = clock_.now();
        if (now - capturer_.layout_checked_at >= 500ms) {
            capturer_.layout_checked_at = now;
            if (layout_changed(capturer_, platform_.list_monitors())) replace = true;
        }
        std::uint8_t requested = values_.requested_monitor.load();
        // A pass with the same layout and the same choice ends here; everything below runs only
        // for a new capturer.
        if (!replace && requested == capturer_.monitor_index()) return {};

        Result<ScreenCapturer> made = platform_.create_capturer(platform_.use_dxgi(), requested);
        if (!made) return fail(made.error());
        // capturer_ is a reference, so this replaces the caller's capturer too.
        capturer_ = std::move(*made);
        // Written back only if the receive thread did not ask again meanwhile.
        if (capturer_.monitor_index() != requested)
            values_.requested_monitor.compare_exchange_strong(requested, capturer_.monitor_index());
        // Must come before the encoder is made, which starts from the base bitrate for the new
        // size.
        rate_.reset(capturer_.width(), capturer_.height());
        if (encoder_) {
            // The old one goes first: hardware encoders allow few sessions at a time.
            encoder_.reset();
            if (!make_encoder_) return fail(ErrorKind::Other, "ο H.264 encoder δεν ξεκίνησε");
            auto fresh = make_encoder_(capturer_.width(), capturer_.height(), rate_.base_bitrate);
            if (!fresh) return fail(fresh.error());
            encoder_ = std::move(*fresh);
        }
        const ScreenSize size{static_cast<std::uint32_t>(capturer_.width()), static_cast<std::uint32_t>(capturer_.height())};
        // Only queued, not flushed: the shared buffer keeps it ahead of the first picture of the
        // new size.
        if (auto s = writer_.with_lock([&](BufferedWriter& w) { return queue_message(w, size); }); !s) return s;
        values_.keyframe_request.store(true);
        if (auto s = send_display_list(lists_wanted_, writer_, capturer_.monitor_index(), last_list_, platform_); !s)
            return s;
        // Forgetting the old picture keeps a keyframe request from resending the former monitor's
        // image when the new capturer has no frame yet.
        previous_.pixels.clear();
        previous_.width = previous_.height = 0;
        return {};
    }

    // The viewer's count of frames shown opens the window of frames in flight.
    void take_acknowledgements() {
        // Until the viewer has sent its first count the window stays inactive, and frames are
        // never held back for it.
        if (!values_.feedback.acks_seen.load()) return;
        acks_.activate();
        acks_.accept(values_.feedback.frames_shown.load(), clock_.now());
    }

    // Too many frames in flight: waits a little; `waited` when the pass ends here.
    Status wait_for_window(bool& waited) {
        if (!acks_.active() || acks_.in_flight() == 0) return {};
        switch (acks_.check(rate_.fps, clock_.now())) {
        case AckWindow::Gate::Send:
            return {};
        case AckWindow::Gate::CaughtUp:
            // The gate lets the stream go on, but from a complete picture rather than from
            // differences.
            values_.keyframe_request.store(true);
            return {};
        case AckWindow::Gate::Wait:
            break;
        }
        const time_point before = clock_.now();
        clock_.sleep_for(3ms);
        // The measured time is used, not the nominal 3 ms, since a sleep can overrun. It counts as
        // stall, so a slow viewer lowers the share that rate control works from.
        stall_ += clock_.now() - before;
        // run() skips its own rate check after a wait, so without this call the rate could not
        // adapt during a long stall.
        rate_check();
        waited = true;
        return {};
    }

    // Captures and, when the picture changed or a key frame is due, sends it
    // as one frame under the writer's lock.
    Status capture_and_send(bool& sent) {
        // Taking the request in one atomic step means that one arriving during the capture stays
        // set for the next pass. The paths below that send nothing put it back.
        const bool key = values_.keyframe_request.exchange(false);
        const CaptureOutcome outcome = capturer_.capture_frame(rate_.frame_interval_ms(), current_);
        switch (outcome) {
        case CaptureOutcome::NoNewFrame:
            if (key && !previous_.pixels.empty()) {
                // A still screen yields no new frame, so the last sent picture is repeated to
                // answer the request. It is copied because previous_ must stay intact if the send
                // does not happen.
                current_ = previous_;
                break;
            }
            if (key) values_.keyframe_request.store(true);
            return {};
        case CaptureOutcome::Failed:
            if (key) values_.keyframe_request.store(true);
            return {};
        case CaptureOutcome::Captured:
            // An identical picture is dropped here, which leaves an idle screen to the keep-alive.
            if (!key && current_.pixels.size() == previous_.pixels.size() && current_.pixels == previous_.pixels)
                return {};
            break;
        }
        // Pictures with different pixel counts cannot be compared tile by tile, so the new one
        // goes out whole.
        const bool full = key || current_.pixels.size() != previous_.pixels.size();
        // The lock is held from the first tile or packet to the flush, so another sender's message
        // cannot land inside the picture.
        Status s = writer_.with_lock([&](BufferedWriter& w) -> Status {
            if (auto q = encoder_ ? queue_packets(w, full) : queue_tiles(w, full); !q) return q;
            const time_point before = clock_.now();
            Status f = w.flush();
            stall_ += clock_.now() - before;
            return f;
        });
        if (!s) return s;
        last_sent_at_ = clock_.now();
        // The sent picture becomes the base for the next comparison, and the old buffer is reused
        // by the next capture. This must follow a successful write, or the differences would start
        // from a picture the viewer never got.
        std::swap(previous_, current_);
        sent = true;
        return {};
    }

    Status queue_tiles(BufferedWriter& w, bool full) {
        const FrameView cur = view_of(current_);
        // An empty previous view asks for the full picture, with nothing to compare against.
        const std::vector<TileRect> tiles = find_changed_tiles(full ? FrameView{} : view_of(previous_), cur);
        const time_point before = clock_.now();
        Tile tile;
        for (const TileRect& r : tiles) {
            extract_tile(cur, r, tile_pixels_);
            tile.x = static_cast<std::uint16_t>(r.x);
            tile.y = static_cast<std::uint16_t>(r.y);
            tile.w = static_cast<std::uint16_t>(r.w);
            tile.h = static_cast<std::uint16_t>(r.h);
            tile.data.clear();
            encode_tile_body(tile_pixels_, tile.data);
            if (auto q = queue_message(w, tile); !q) return q;
        }
        // Closes the picture even when few tiles changed; the whole picture then counts as one
        // frame in flight.
        if (auto q = queue_message(w, FrameEnd{}); !q) return q;
        // This time covers extracting and encoding the tiles as well as any flush that
        // queue_message had to make.
        stall_ += clock_.now() - before;
        acks_.frame_sent(clock_.now());
        return {};
    }

    Status queue_packets(BufferedWriter& w, bool force_key) {
        Result<std::vector<EncodedPacket>> packets = encoder_->encode(current_, force_key, rate_.frame_interval_ms());
        if (!packets) return fail(packets.error());
        // One picture may give several packets, and each counts as a frame in flight, unlike the
        // tile path's one per picture. Only the queueing is timed as stall, not the encoding
        // above.
        for (EncodedPacket& p : *packets) {
            const time_point before = clock_.now();
            if (auto q = queue_message(w, VideoFrame{p.key_frame, std::move(p.data)}); !q) return q;
            stall_ += clock_.now() - before;
            acks_.frame_sent(clock_.now());
        }
        return {};
    }

    // Nothing sent for 10 s: a keep-alive.
    Status keep_alive() {
        const time_point now = clock_.now();
        if (now - last_sent_at_ < 10s) return {};
        if (auto s = writer_.send(KeepAlive{}); !s) return s;
        last_sent_at_ = now;
        return {};
    }

    // The viewer's quality choice moves the frame rate and the bitrate.
    void follow_quality() {
        const std::uint8_t quality = values_.feedback.quality.load();
        if (quality == rate_.last_quality) return;
        // The encoder is touched only when apply_quality reports a change; in tile mode there is
        // none to adjust.
        if (rate_.apply_quality(quality) && encoder_) (void)encoder_->set_bitrate(rate_.bitrate);
    }

    // Once a second, the share of time spent stalled sets the next rate.
    void rate_check() {
        const time_point now = clock_.now();
        if (now - rate_checked_at_ < 1s) return;
        // Divides by the time really elapsed, since a slow pass can stretch the period well past
        // one second.
        const double share = period_stall_share(stall_, now - rate_checked_at_, acks_.active(), acks_.min_rtt(),
                                                acks_.srtt());
        // A refused bitrate keeps the encoder at its old one; the next period tries again.
        if (rate_.end_period(share) && encoder_) (void)encoder_->set_bitrate(rate_.bitrate);
        rate_checked_at_ = now;
        stall_ = {};
    }

    // Holds the pass to the frame interval.
    void pace(time_point pass_start) {
        const std::chrono::nanoseconds interval = std::chrono::milliseconds(rate_.frame_interval_ms());
        const std::chrono::nanoseconds spent = clock_.now() - pass_start;
        // With a 33 ms interval, a pass that took 12 ms sleeps 21 ms; one that took 40 ms goes
        // straight on, and the lost time is not made up later.
        if (spent < interval) clock_.sleep_for(interval - spent);
    }

    // The references belong to the caller and must outlive the loop.
    ScreenCapturer& capturer_;
    SessionWriter& writer_;
    SessionValues& values_;
    bool lists_wanted_;
    std::unique_ptr<FrameEncoder> encoder_;
    EncoderFactory make_encoder_;
    StreamPlatform& platform_;
    StreamClock& clock_;
    RateControl rate_;
    AckWindow acks_;
    std::chrono::nanoseconds stall_{0};
    time_point desktop_checked_at_;
    std::optional<time_point> notice_sent_at_;
    time_point last_sent_at_;
    time_point rate_checked_at_;
    std::optional<SentMonitorList> last_list_;
    Frame previous_;
    Frame current_;
    std::vector<std::uint32_t> tile_pixels_;
};

class SystemStreamPlatform final : public StreamPlatform {
public:
    StreamClock& clock() override { return system_stream_clock(); }
    // The vantrel:: prefix is needed: the bare name would find this member and call itself without
    // end.
    std::vector<MonitorRect> list_monitors() override { return vantrel::list_monitors(); }
    Result<ScreenCapturer> create_capturer(bool dxgi_wanted, std::uint8_t index) override {
        return create_screen_capturer(dxgi_wanted, index);
    }
    bool use_dxgi() override { return use_dxgi_capture(); }
    bool agent_mode() override { return AGENT_MODE.load(); }
    bool follow_input_desktop() override { return vantrel::follow_input_desktop(); }
    std::optional<std::string> input_desktop_name() override { return vantrel::input_desktop_name(); }
};

}  // namespace

StreamPlatform& system_stream_platform() {
    // Built once on first use and shared by all callers, which works because it keeps no state of
    // its own.
    static SystemStreamPlatform platform;
    return platform;
}

StreamClock& system_stream_clock() {
    static SteadyStreamClock clock;
    return clock;
}

bool is_default_desktop(std::string_view name) { return equals_ignoring_ascii_case(name, "default"); }

Status send_display_list(bool monitor_lists_wanted, SessionWriter& writer, std::uint8_t index,
                         std::optional<SentMonitorList>& last, StreamPlatform& platform) {
    if (!monitor_lists_wanted) return {};
    std::vector<MonitorRect> monitors = platform.list_monitors();
    // The full list is compared, before the cut to MONITOR_LIST_MAX, so a change among the
    // monitors left out also sends the message again.
    if (last && last->index == index && last->monitors == monitors) return {};
    MonitorList message;
    message.current = index;
    for (const MonitorRect& m : monitors) {
        if (message.monitors.size() == MONITOR_LIST_MAX) break;
        message.monitors.push_back({static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height), m.primary});
    }
    if (auto s = writer.send(message); !s) return s;
    // Remembered only after a successful send, so a failed one is not taken for delivered.
    last = SentMonitorList{index, std::move(monitors)};
    return {};
}

Status run_screen_stream(ScreenCapturer& capturer, SessionWriter& writer, SessionValues& values,
                         bool monitor_lists_wanted, std::unique_ptr<FrameEncoder> encoder, EncoderFactory make_encoder,
                         StreamPlatform& platform) {
    StreamLoop loop(capturer, writer, values, monitor_lists_wanted, std::move(encoder), std::move(make_encoder),
                    platform);
    return loop.run();
}

bool codec_wants_h264(const EnvLookup& env) {
    const std::optional<std::string> value = env("KIVRA_CODEC");
    // Unset, or set to anything but "tiles" in any letter case, means H.264: "TILES" gives false,
    // "h265" gives true.
    return !(value && equals_ignoring_ascii_case(*value, "tiles"));
}

bool codec_wants_h264() { return codec_wants_h264(process_env); }

}  // namespace vantrel
