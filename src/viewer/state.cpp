/*
 * Sets up the shared state from a session and holds two actions open to any viewer thread, sending
 * a message and showing a banner, each under its own lock.
 */
#include "viewer/state.h"

#include <utility>

#include "transport/session_io.h"
#include "viewer/connect.h"

namespace vantrel {

bool picture_size_allowed(std::uint32_t width, std::uint32_t height) {
    // The side limit isn't enough alone: 16384 x 16384 is four times the allowed pixels, while
    // 16384 x 4096 is exactly the limit and passes.
    return width <= MAX_PICTURE_SIDE && height <= MAX_PICTURE_SIDE &&
           static_cast<std::uint64_t>(width) * height <= MAX_PICTURE_PIXELS;
}

std::unique_ptr<ViewerShared> make_viewer_shared(ViewerSession& session, bool by_id, DeviceId device_id,
                                                 std::shared_ptr<ViewerEvents> events) {
    auto shared = std::make_unique<ViewerShared>();
    shared->by_id = by_id;
    shared->device_id = device_id;
    shared->socket = std::move(session.socket);
    shared->writer = std::move(session.writer);
    shared->calls_supported = session.calls_supported;
    shared->non_screen = session.non_screen;
    shared->pointer_highlight_supported = session.pointer_highlight_supported;
    // A refused size leaves the picture at 0 x 0 with no pixels, so pixels.size() == width *
    // height still holds.
    if (picture_size_allowed(session.width, session.height)) {
        shared->frame.width = session.width;
        shared->frame.height = session.height;
        shared->frame.pixels.assign(static_cast<std::size_t>(session.width) * session.height, 0);
    }
    shared->events = std::move(events);
    return shared;
}

Status viewer_send(ViewerShared& shared, const Message& message) {
    // Held for the whole write, so messages from different threads can't mix in the stream.
    std::lock_guard lock(shared.writer_lock);
    return write_message(shared.writer, message);
}

void post_banner(ViewerShared& shared, const std::string& text) {
    {
        std::lock_guard lock(shared.ui_lock);
        shared.ui.banner = Banner{text, std::chrono::steady_clock::now()};
    }
    if (shared.events) shared.events->post(ViewerPost::BannerChanged);
}

}  // namespace vantrel
