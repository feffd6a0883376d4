// Values one host session shares between its thread, its receive and
// clipboard threads and the streaming loop: single atomic words, read and
// written without locks (no ordering between them is relied on).
#pragma once

#include <atomic>
#include <cstdint>

namespace vantrel {

// What the viewer told the host about itself.
struct ViewerFeedback {
    std::atomic<std::uint32_t> frames_shown{0};   // the viewer's running count
    std::atomic<std::uint8_t> quality{0};         // 0 automatic, 1 better image, 2 faster response
    std::atomic<bool> clipboard_sharing{true};
    std::atomic<bool> display_mode_changed{false};
    std::atomic<bool> acks_seen{false};           // set on the first FramesShown, stays set
};

struct SessionValues {
    explicit SessionValues(bool screen_session) : screen_active(screen_session) {}

    std::atomic<bool> stop{false};
    std::atomic<bool> keyframe_request{true};
    std::atomic<bool> screen_active;
    std::atomic<bool> screen_requested{false};
    std::atomic<std::uint8_t> requested_monitor{0};
    ViewerFeedback feedback;
};

}  // namespace vantrel
