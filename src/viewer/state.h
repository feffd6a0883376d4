// The viewer's process-wide shared state and the seams through which the
// receive loop reaches the window, calls, file transfer and the H.264
// decoder. The window (or a test) implements the seams.
//
// Lock order: frame_lock is the outermost; while holding it only
// title_lock, the call state's lock and ui_lock are taken, one after
// another. Every other section takes one lock at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "transport/device_id.h"
#include "ground/error.h"
#include "ground/fair_lock.h"
#include "transport/net.h"
#include "transport/protocol.h"
#include "transport/secure.h"

namespace vantrel {

struct ViewerSession;

// The largest picture the viewer allocates: the host chooses the size, so a
// side over 16384 or more than 64 Mpx is refused as corrupt picture data.
inline constexpr std::uint32_t MAX_PICTURE_SIDE = 16384;
inline constexpr std::uint64_t MAX_PICTURE_PIXELS = 64ull * 1024 * 1024;
bool picture_size_allowed(std::uint32_t width, std::uint32_t height);

// What the receive loop posts to the window (WM_APP+n in the program).
enum class ViewerPost : std::uint8_t {
    StatusChanged = 0x01,  // status line and title changed
    HostClipboard = 0x10,  // host_clipboard holds text for the UI thread
    BannerChanged = 0x11,
    Close,                 // WM_CLOSE: the session is over
};

// The window's side. Called from the receive thread (and other viewer
// threads); an implementation only posts or invalidates, never blocks.
class ViewerEvents {
public:
    virtual ~ViewerEvents() = default;
    virtual void post(ViewerPost what) = 0;
    // Repaint the whole window without erasing.
    virtual void repaint() = 0;
    // A chat-window line: kind 1 from the other side, kind 2 a status notice.
    virtual void chat_notice(std::uint8_t kind, const std::string& text) = 0;
};

// The viewer side of voice calls (a later part of the program).
struct CallStatus {
    enum class Phase : std::uint8_t { None, Ringing, InCall };
    Phase phase = Phase::None;
    std::uint64_t seconds = 0;  // duration of a call in progress
};
class ViewerCalls {
public:
    virtual ~ViewerCalls() = default;
    // Read under the call state's own lock.
    virtual CallStatus status() = 0;
    // CallAccepted, CallDeclined, HangUp, CallAudio and SoundData.
    virtual void on_message(const Message& message) = 0;
};

// Files received from the host (a later part of the program).
class ViewerFiles {
public:
    virtual ~ViewerFiles() = default;
    // Any kind the loop does not handle itself; returns the status text of a
    // transfer event when there is one (shown as a chat notice, kind 2).
    virtual std::optional<std::string> on_message(const Message& message) = 0;
    // The session is over: close open files and remove partial ones.
    virtual void close_all() = 0;
};

// One H.264 decoder for one picture size.
class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    // Decodes `data` into `pixels` (width x height entries). True when a new
    // picture was written.
    virtual Result<bool> decode(std::span<const std::uint8_t> data, std::vector<std::uint32_t>& pixels,
                                std::uint32_t width, std::uint32_t height) = 0;
};
class VideoDecoders {
public:
    virtual ~VideoDecoders() = default;
    virtual Result<std::unique_ptr<VideoDecoder>> create(std::uint32_t width, std::uint32_t height) = 0;
};

// The receive loop's clock (the once-a-second status line).
class ViewerClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~ViewerClock() = default;
    virtual time_point now() = 0;
};
class SteadyViewerClock final : public ViewerClock {
public:
    time_point now() override { return std::chrono::steady_clock::now(); }
};

// The picture, guarded by frame_lock: pixels.size() == width * height
// always; zero width or height means no picture.
struct ViewerFrame {
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Banner {
    std::string text;
    std::chrono::steady_clock::time_point shown_at;
};

struct SavedPlacement {
    std::uint32_t style = 0;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct ToolbarHit {
    std::uint8_t button = 0;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// What the window shows besides the picture, guarded by ui_lock. The
// window's font handles live with the window.
struct ViewerUi {
    std::optional<SavedPlacement> saved_placement;
    std::vector<ToolbarHit> toolbar_hits;
    std::string status_line;
    std::vector<MonitorEntry> monitors;
    std::optional<std::string> host_clipboard;
    std::optional<Banner> banner;
    std::uint32_t requested_width = 0, requested_height = 0;  // 0, 0 = the host's own mode
    std::int32_t pointer_x = 0, pointer_y = 0;
    float scale = 1.0f;
    std::uint32_t clipboard_seq = 0;
    std::uint8_t view_mode = 0;  // 0 fit to the window, 1 actual size
    bool full_screen = false;
    bool toolbar_revealed = false;
    bool clipboard_sharing = true;
    bool highlight_on = false;
    std::uint8_t hover = 255;
    std::uint8_t quality_mode = 0;
    std::uint8_t current_monitor = 0;
};

struct HeldKey {
    std::uint16_t virtual_key = 0;
    std::uint16_t scan_code = 0;
    bool extended = false;
    auto operator<=>(const HeldKey&) const = default;
};

// One per viewer process, complete before the first viewer thread starts.
struct ViewerShared {
    std::mutex frame_lock;
    ViewerFrame frame;

    std::mutex ui_lock;
    ViewerUi ui;

    std::mutex title_lock;
    std::string title;

    std::mutex end_lock;
    std::optional<std::string> end_reason;

    FairLock writer_lock;
    SecureWriter writer;

    std::mutex keys_lock;
    std::set<HeldKey> held_keys;

    // Set once, before the threads start.
    bool by_id = false;
    DeviceId device_id = 0;
    TcpStream socket;  // shut down when the viewer ends
    bool calls_supported = false;
    bool non_screen = false;
    bool pointer_highlight_supported = false;

    std::atomic<std::uint32_t> last_pointer{0xFFFFFFFF};
    std::atomic<bool> screen_asked{false};
    std::atomic<std::uint32_t> next_transfer_id{1};

    // Seams, set once. `events` is required; the others may stay empty (call
    // and file messages are then dropped, and H.264 cannot start).
    std::shared_ptr<ViewerEvents> events;
    std::shared_ptr<ViewerCalls> calls;
    std::shared_ptr<ViewerFiles> files;
    std::shared_ptr<VideoDecoders> video;
    std::shared_ptr<ViewerClock> clock = std::make_shared<SteadyViewerClock>();
};

// Builds the shared state from an accepted session: takes its writer and
// socket (the reader stays for the receive loop) and sizes the picture from
// SessionInfo (viewer_connect has checked it against the limit).
std::unique_ptr<ViewerShared> make_viewer_shared(ViewerSession& session, bool by_id, DeviceId device_id,
                                                 std::shared_ptr<ViewerEvents> events);

// Sends one message under writer_lock: the only way the viewer sends.
Status viewer_send(ViewerShared& shared, const Message& message);

// Stores the banner with the current instant and posts BannerChanged.
void post_banner(ViewerShared& shared, const std::string& text);

}  // namespace vantrel
