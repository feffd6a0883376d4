/*
 * Orders monitors and derives their bounding box, keeps the last published geometry behind a
 * mutex, and chooses between desktop duplication and GDI for each frame. A ScreenCapturer asks its
 * DxgiSchedule whether to attempt duplication, at construction and again at the start of
 * capture_frame. Whichever path fills the device's capture picture, finish_frame then moves it
 * into the caller's Frame. A failed grab drops the duplication and falls through to GDI within the
 * same call. The geometry may be read from other threads; the capturer itself takes no lock.
 */
#include "host/capture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "ground/env.h"

namespace vantrel {

void sort_monitors(std::vector<MonitorRect>& monitors) {
    // A primary at x = 0 sorts before a secondary at x = -1280, so index 0 is the primary whenever
    // the list has one. Entries with equal keys keep their enumeration order.
    std::stable_sort(monitors.begin(), monitors.end(), [](const MonitorRect& a, const MonitorRect& b) {
        if (a.primary != b.primary) return a.primary;
        if (a.x != b.x) return a.x < b.x;
        return a.y < b.y;
    });
}

MonitorRect fallback_monitor(std::int32_t screen_width, std::int32_t screen_height) {
    return {0, 0, screen_width < 2 ? 1 : screen_width, screen_height < 2 ? 1 : screen_height, true};
}

std::uint8_t choose_monitor_index(std::uint8_t requested, std::size_t count) {
    // With a count of 0 this still gives 0, so the caller must make sure the list is not empty
    // before indexing it.
    return requested < count ? requested : 0;
}

namespace {

std::int32_t clamp_to_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

VirtualDesktop virtual_desktop_of(std::span<const MonitorRect> monitors) {
    if (monitors.empty()) return {};
    std::int64_t left = monitors[0].x, top = monitors[0].y;
    // Edges are summed in 64 bits because x + width can exceed the 32-bit range. Monitors {0, 0,
    // 1920, 1080} and {-1280, 0, 1280, 1024} give left -1280 and right 1920, hence a desktop 3200
    // wide and 1080 high.
    std::int64_t right = std::int64_t{monitors[0].x} + monitors[0].width;
    std::int64_t bottom = std::int64_t{monitors[0].y} + monitors[0].height;
    for (const MonitorRect& m : monitors) {
        left = std::min<std::int64_t>(left, m.x);
        top = std::min<std::int64_t>(top, m.y);
        right = std::max(right, std::int64_t{m.x} + m.width);
        bottom = std::max(bottom, std::int64_t{m.y} + m.height);
    }
    // The distance between two 32-bit edges may not fit in 32 bits, so it is clamped rather than
    // wrapped.
    return {clamp_to_i32(left), clamp_to_i32(top), clamp_to_i32(std::max<std::int64_t>(right - left, 1)),
            clamp_to_i32(std::max<std::int64_t>(bottom - top, 1))};
}

CaptureGeometry capture_geometry_of(std::span<const MonitorRect> monitors, std::size_t index) {
    return {monitors[index], virtual_desktop_of(monitors)};
}

namespace {

std::mutex geometry_lock;
std::optional<CaptureGeometry> geometry;  // guarded by geometry_lock

}  // namespace

void publish_capture_geometry(const CaptureGeometry& g) {
    std::lock_guard lock(geometry_lock);
    geometry = g;
}

std::optional<CaptureGeometry> current_capture_geometry() {
    std::lock_guard lock(geometry_lock);
    // The copy is made before the lock is released, so a reader never sees a half-written
    // geometry.
    return geometry;
}

bool use_dxgi_capture(const EnvLookup& env) {
    std::optional<std::string> value = env("KIVRA_CAPTURE");
    // The length test keeps the indexing below in bounds and rejects longer values that merely
    // start with the word.
    if (!value || value->size() != 3) return true;
    static constexpr char kGdi[] = "gdi";
    for (std::size_t i = 0; i < 3; ++i) {
        char c = (*value)[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kGdi[i]) return true;
    }
    return false;
}

std::optional<std::string> process_env(std::string_view name) { return get_env(std::string(name)); }

bool use_dxgi_capture() { return use_dxgi_capture(process_env); }

void copy_pixels_clear_top(const void* src, std::size_t src_pitch, std::int32_t width, std::int32_t height,
                           std::uint32_t* dst, std::size_t dst_stride) {
    const auto* row = static_cast<const unsigned char*>(src);
    for (std::int32_t y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(row);
        // The destination advances in pixels while the source advances in bytes, so padded source
        // rows work: width 3 with a pitch of 16 reads 12 bytes and skips 4.
        std::uint32_t* out = dst + static_cast<std::size_t>(y) * dst_stride;
        for (std::int32_t x = 0; x < width; ++x) out[x] = in[x] & 0x00FFFFFFu;
        row += src_pitch;
    }
}

// An interval of 33 ms waits 33 ms; one of 500 ms waits 100 ms.
std::uint32_t dxgi_wait_ms(std::uint32_t frame_interval_ms) { return std::min(frame_interval_ms, kMaxDxgiWaitMs); }

namespace {

class SteadyCaptureClock final : public CaptureClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

CaptureClock& system_capture_clock() {
    static SteadyCaptureClock clock;
    return clock;
}

// layout_checked_at is declared first and so is initialised first, which lets schedule_ reuse it
// as its retry instant; the attempt in the body therefore passes the time check. Only the clock's
// address is kept, so the clock must outlive the capturer.
ScreenCapturer::ScreenCapturer(std::unique_ptr<CaptureDevice> device, const MonitorRect& monitor,
                               std::uint8_t monitor_index, std::size_t monitor_count, bool dxgi_wanted,
                               const CaptureClock& clock)
    : layout_checked_at(clock.now()),
      device_(std::move(device)),
      clock_(&clock),
      monitor_(monitor),
      monitor_index_(monitor_index),
      monitor_count_(monitor_count),
      schedule_(dxgi_wanted, layout_checked_at) {
    start_desktop_duplication();
}

void ScreenCapturer::start_desktop_duplication() {
    const CaptureClock::time_point now = clock_->now();
    if (!schedule_.should_attempt(now)) return;
    // The reason is dropped on purpose: the capturer simply stays on GDI.
    if (device_->start_duplication()) {
        schedule_.attempt_succeeded();
    } else {
        // The clock is read again so that the 3000 ms pause counts from the end of the attempt,
        // however long that took.
        schedule_.attempt_failed(clock_->now());
    }
}

CaptureOutcome ScreenCapturer::capture_frame(std::uint32_t frame_interval_ms, Frame& out) {
    start_desktop_duplication();
    if (schedule_.active()) {
        Result<DxgiGrab> grab = device_->grab_duplication(dxgi_wait_ms(frame_interval_ms));
        // Returning before finish_frame leaves `out` untouched, and GDI is not used as a
        // substitute for an unchanged screen.
        if (grab && *grab == DxgiGrab::NoNewFrame) return CaptureOutcome::NoNewFrame;
        if (grab) {
            device_->finish_frame(out);
            return CaptureOutcome::Captured;
        }
        // A lost duplication (mode change, secure desktop, ...) is expected:
        // this frame goes through GDI and DXGI is tried again a little later.
        device_->drop_duplication();
        // This also clears the active flag. A loss at 5000 ms keeps frames on GDI until the first
        // call at or after 6000 ms.
        schedule_.frame_failed(clock_->now());
    }
    if (!device_->grab_gdi()) return CaptureOutcome::Failed;
    device_->finish_frame(out);
    return CaptureOutcome::Captured;
}

}  // namespace vantrel
