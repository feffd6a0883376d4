// Screen capture of one monitor: the monitor list, the geometry the input
// injection maps pointer positions with, and the capturer that the streaming
// loop pulls frames from (GDI always, DXGI desktop duplication on top of it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ground/error.h"

namespace vantrel {

// One monitor's rectangle in virtual-screen coordinates.
struct MonitorRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool primary = false;

    bool operator==(const MonitorRect&) const = default;
};

// Sorts stably: the primary monitor first, then by x, then by y. The index
// into the sorted list is the one MonitorList and SelectMonitor carry.
void sort_monitors(std::vector<MonitorRect>& monitors);

// The single entry used when enumeration finds no monitor: primary, at the
// origin, each side below 2 raised to 1.
MonitorRect fallback_monitor(std::int32_t screen_width, std::int32_t screen_height);

// The requested index when it is below `count`, else 0 (the primary).
std::uint8_t choose_monitor_index(std::uint8_t requested, std::size_t count);

// The bounding box of all monitors; each side at least 1.
struct VirtualDesktop {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 1;
    std::int32_t height = 1;

    bool operator==(const VirtualDesktop&) const = default;
};

VirtualDesktop virtual_desktop_of(std::span<const MonitorRect> monitors);

// What the most recently made capturer shows, for the input injection.
struct CaptureGeometry {
    MonitorRect monitor;
    VirtualDesktop desktop;

    bool operator==(const CaptureGeometry&) const = default;
};

// `monitors[index]` and the virtual desktop of all of them; `index` must be
// below the list's length.
CaptureGeometry capture_geometry_of(std::span<const MonitorRect> monitors, std::size_t index);

// The process-wide record behind one lock: absent until the first capturer is
// made, then the values of the most recent one.
void publish_capture_geometry(const CaptureGeometry& geometry);
std::optional<CaptureGeometry> current_capture_geometry();

// Reads one environment variable as UTF-8; nullopt when it is unset or not
// valid Unicode.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment (GetEnvironmentVariableW on Windows).
std::optional<std::string> process_env(std::string_view name);

// False when KIVRA_CAPTURE holds "gdi" in any mix of case; true otherwise
// (unset, empty, anything else, not valid Unicode).
bool use_dxgi_capture(const EnvLookup& env);
bool use_dxgi_capture();

// A 32-bit top-down picture in memory the caller owns; blue in the lowest
// byte. `stride` counts pixels per row (>= width).
struct PixelView {
    std::uint32_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
};

// One captured picture: width*height pixels, top-down, stride = width, each
// pixel 0x00RRGGBB.
struct Frame {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;
};

// Copies `height` rows of `width` pixels from `src` (rows `src_pitch` bytes
// apart, 4-byte aligned) into `dst` (rows `dst_stride` pixels apart),
// clearing the top byte of every pixel.
void copy_pixels_clear_top(const void* src, std::size_t src_pitch, std::int32_t width,
                           std::int32_t height, std::uint32_t* dst, std::size_t dst_stride);

// What one capture_frame call produced. "No new picture" is an ordinary
// outcome (the DXGI wait timed out), not an error.
enum class CaptureOutcome : std::uint8_t {
    Captured,    // the output frame holds a new picture
    NoNewFrame,  // the screen did not change within the wait; output untouched
    Failed,      // the picture could not be read; output untouched
};

// Periods between DXGI attempts.
inline constexpr std::chrono::milliseconds kDxgiRetryAfterFailedStart{3000};
inline constexpr std::chrono::milliseconds kDxgiRetryAfterLostFrame{1000};
// The longest AcquireNextFrame wait, so a quiet screen does not stall the loop.
inline constexpr std::uint32_t kMaxDxgiWaitMs = 100;

// The AcquireNextFrame time-out for a frame interval.
std::uint32_t dxgi_wait_ms(std::uint32_t frame_interval_ms);

// Source of the current instant; tests move a fake by hand.
class CaptureClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~CaptureClock() = default;
    virtual time_point now() const = 0;
};

// The steady clock of the process.
CaptureClock& system_capture_clock();

// When the DXGI path is tried: wanted, absent, and its retry instant passed.
class DxgiSchedule {
public:
    using time_point = CaptureClock::time_point;

    // The first attempt may follow at once (retry instant = now).
    DxgiSchedule(bool wanted, time_point now) : wanted_(wanted), retry_at_(now) {}

    bool should_attempt(time_point now) const { return wanted_ && !active_ && now >= retry_at_; }
    void attempt_succeeded() { active_ = true; }
    void attempt_failed(time_point now) { retry_at_ = now + kDxgiRetryAfterFailedStart; }
    void frame_failed(time_point now) {
        active_ = false;
        retry_at_ = now + kDxgiRetryAfterLostFrame;
    }

    bool wanted() const { return wanted_; }
    bool active() const { return active_; }
    time_point retry_at() const { return retry_at_; }

private:
    bool wanted_;
    bool active_ = false;
    time_point retry_at_;
};

// What a DXGI frame grab gave.
enum class DxgiGrab : std::uint8_t { Copied, NoNewFrame };

// The platform's two ways of reading one monitor into its capture picture.
// Errors returned here are only ever dropped: they switch a frame to GDI.
class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;
    // Sets up desktop duplication; an error leaves none.
    virtual Status start_duplication() = 0;
    // Waits up to `wait_ms` for a new picture from the duplication and copies
    // it into the capture picture. Only called while a duplication exists.
    virtual Result<DxgiGrab> grab_duplication(std::uint32_t wait_ms) = 0;
    // Releases every DXGI object (staging texture, duplication, context, device).
    virtual void drop_duplication() = 0;
    // Reads the screen into the capture picture by BitBlt; false when it fails.
    virtual bool grab_gdi() = 0;
    // Draws the pointer into the capture picture and copies it into `out`
    // (resized to width*height), top byte cleared.
    virtual void finish_frame(Frame& out) = 0;
};

// The capture of one monitor, owned by the streaming loop's thread; one at a
// time. Destroying it is close_capturer: the DXGI objects go first, then the
// GDI ones. A moved-from capturer may only be destroyed or assigned to.
class ScreenCapturer {
public:
    // `monitor` is the captured monitor, `monitor_index` its index in the
    // sorted list of `monitor_count` entries. Tries DXGI at once when wanted.
    ScreenCapturer(std::unique_ptr<CaptureDevice> device, const MonitorRect& monitor,
                   std::uint8_t monitor_index, std::size_t monitor_count, bool dxgi_wanted,
                   const CaptureClock& clock = system_capture_clock());
    ScreenCapturer(ScreenCapturer&&) noexcept = default;
    ScreenCapturer& operator=(ScreenCapturer&&) noexcept = default;

    // Tries DXGI when wanted, absent and its retry instant passed; reports
    // nothing. capture_frame calls it before every frame.
    void start_desktop_duplication();

    // One frame into `out` (resized to width*height pixels): DXGI when
    // present, and GDI for this same frame when DXGI fails or is absent.
    CaptureOutcome capture_frame(std::uint32_t frame_interval_ms, Frame& out);

    std::int32_t width() const { return monitor_.width; }
    std::int32_t height() const { return monitor_.height; }
    std::int32_t origin_x() const { return monitor_.x; }
    std::int32_t origin_y() const { return monitor_.y; }
    const MonitorRect& monitor() const { return monitor_; }
    std::uint8_t monitor_index() const { return monitor_index_; }
    std::size_t monitor_count() const { return monitor_count_; }
    bool dxgi_wanted() const { return schedule_.wanted(); }
    // True while frames come from desktop duplication.
    bool dxgi_active() const { return schedule_.active(); }
    CaptureClock::time_point dxgi_retry_at() const { return schedule_.retry_at(); }

    // The streaming loop's last monitor check; starts at creation.
    CaptureClock::time_point layout_checked_at;

private:
    std::unique_ptr<CaptureDevice> device_;
    const CaptureClock* clock_;
    MonitorRect monitor_;
    std::uint8_t monitor_index_;
    std::size_t monitor_count_;
    DxgiSchedule schedule_;
};

// The monitors, sorted (see sort_monitors); never empty. Makes the calling
// thread per-monitor DPI aware first, where the system allows it.
std::vector<MonitorRect> list_monitors();

// Follows the input desktop, lists the monitors, selects `requested_index`
// (or 0 when beyond the list), publishes CaptureGeometry and makes the
// capturer. Fails only when the GDI objects cannot be made
// ("αποτυχία δημιουργίας bitmap για λήψη οθόνης"); DXGI problems never fail it.
Result<ScreenCapturer> create_screen_capturer(bool dxgi_wanted, std::uint8_t requested_index);

// In the agent role only: moves the calling thread to the current input
// desktop when it differs from the thread's. True when the thread moved.
bool follow_input_desktop();

// Makes the calling thread per-monitor DPI aware (version 2) when the system
// has SetThreadDpiAwarenessContext; the receive thread calls it at its start.
void make_thread_per_monitor_dpi_aware();

}  // namespace vantrel
