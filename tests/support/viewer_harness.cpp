/*
 * Runs the viewer's real receive loop on a thread without a window and lets a test wait for what
 * it has done. connect() opens the session and starts the loop with a read callback that passes
 * decrypted bytes through a FrameTap, which notes each frame's type in the ViewerRecord. The
 * record's mutex and condition variable link the loop thread to the waiting test. A frame counts
 * as handled only when the loop comes back to read past it.
 */
#include "support/viewer_harness.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "viewer/receive.h"

namespace vantrel::testing {

void ViewerRecord::post(ViewerPost what) {
    std::lock_guard l(m);
    posts.push_back(what);
    if (what == ViewerPost::Close) closed = true;
    changed.notify_all();
}

void ViewerRecord::repaint() {
    std::lock_guard l(m);
    ++repaints;
    changed.notify_all();
}

void ViewerRecord::chat_notice(std::uint8_t kind, const std::string& text) {
    std::lock_guard l(m);
    notices.emplace_back(kind, text);
    changed.notify_all();
}

// Does not wake waiters: the header has been seen, but the loop has not yet acted on the frame.
void ViewerRecord::saw(std::uint8_t wire_type) {
    std::lock_guard l(m);
    kinds.push_back(wire_type);
}

void ViewerRecord::all_handled() {
    std::lock_guard l(m);
    // Each type recorded so far belongs to a frame the loop has finished, because this is called
    // just before it reads a new one.
    handled = kinds.size();
    changed.notify_all();
}

namespace {

// Follows the frame boundaries of the decrypted stream the loop reads and
// reports each frame's wire type once its header is complete.
class FrameTap {
public:
    explicit FrameTap(ViewerRecord& record) : record_(record) {}
    // Works for any split of the input, as header_, have_ and skip_ carry a partly read frame over
    // to the next call.
    void feed(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            if (skip_ > 0) {
                const std::size_t n = std::min<std::size_t>(skip_, bytes.size());
                skip_ -= n;
                bytes = bytes.subspan(n);
                continue;
            }
            header_[have_++] = bytes[0];
            bytes = bytes.subspan(1);
            if (have_ == FRAME_HEADER_LEN) {
                have_ = 0;
                // The header is the type byte followed by a little-endian payload length. A length
                // of 0 leaves skip_ at 0, so the tap is at a boundary again at once.
                skip_ = read_u32_le_at(header_, 1);
                record_.saw(header_[0]);
            }
        }
    }

    // Bytes up to the end of the current header or payload.
    std::size_t until_boundary() const { return skip_ > 0 ? skip_ : FRAME_HEADER_LEN - have_; }
    bool at_boundary() const { return skip_ == 0 && have_ == 0; }

private:
    ViewerRecord& record_;
    std::array<std::uint8_t, FRAME_HEADER_LEN> header_{};
    std::size_t have_ = 0;
    // Payload bytes still to pass over; while it is above 0, have_ is 0.
    std::size_t skip_ = 0;
};

}  // namespace

Result<std::unique_ptr<ViewerHarness>> ViewerHarness::connect(const std::string& target,
                                                              const std::optional<std::string>& password,
                                                              std::uint8_t request, const std::string& name,
                                                              const ViewerTimeouts& timeouts) {
    auto session = viewer_connect(target, password, request, name, timeouts);
    if (!session) return fail(session.error());
    std::unique_ptr<ViewerHarness> h(new ViewerHarness());
    h->record_ = std::make_shared<ViewerRecord>();
    h->label_ = session->host_label;
    const auto id = parse_device_id(target);
    h->shared_ = make_viewer_shared(*session, id.has_value(), id.value_or(0), h->record_);
    auto reader = std::make_shared<SecureReader>(std::move(session->reader));
    auto tap = std::make_shared<FrameTap>(*h->record_);
    // A plain pointer is enough because the destructor joins the thread before shared_ is
    // released.
    ViewerShared* shared = h->shared_.get();
    const bool acks = session->frames_shown_wanted;
    const std::uint8_t codec = session->codec;
    h->thread_ = std::thread([shared, reader, tap, label = h->label_, acks, codec] {
        viewer_receive_loop_over(
            *shared,
            // Reads stop at frame boundaries, so the loop asks for more only
            // after it has acted on every frame read so far.
            [reader, tap, record = shared->events.get()](std::span<std::uint8_t> out) -> Result<std::size_t> {
                // Being asked for bytes at a boundary shows that the loop is done with the
                // previous frame. The cast relies on events being the ViewerRecord given to
                // make_viewer_shared.
                if (tap->at_boundary()) static_cast<ViewerRecord*>(record)->all_handled();
                // Capping the read at the boundary stops the loop from buffering part of a later
                // frame, which would make the handled count wrong.
                auto n = reader->read(out.first(std::min(out.size(), tap->until_boundary())));
                if (n) tap->feed(out.first(*n));
                return n;
            },
            [shared](const Message& m) { return viewer_send(*shared, m); }, label, acks, codec);
    });
    return h;
}

ViewerHarness::~ViewerHarness() {
    (void)send(Bye{});
    // Shutting the socket down ends a read the loop may be blocked in; without it the join could
    // wait forever.
    shared_->socket.shutdown();
    if (thread_.joinable()) thread_.join();
}

// n is the total since the connection began, not the number still to come. A closed session ends
// the wait early and gives false, even if n frames had arrived.
bool ViewerHarness::wait_frame_ends(std::uint32_t n, Millis timeout) {
    std::unique_lock l(record_->m);
    return record_->changed.wait_for(l, timeout, [&] {
        // Counts only up to handled, so a FrameEnd whose header has just been read is not taken
        // for a finished picture.
        const auto end = record_->kinds.begin() + static_cast<std::ptrdiff_t>(record_->handled);
        return record_->closed ||
               static_cast<std::uint32_t>(std::count(record_->kinds.begin(), end, FrameEnd::WIRE_TYPE)) >= n;
    }) && !record_->closed;
}

std::optional<std::string> ViewerHarness::wait_end(Millis timeout) {
    {
        std::unique_lock l(record_->m);
        // Returns nullopt if the session is still open when the time is up. The record's lock is
        // released before end_lock is taken, so the two are not held together here.
        if (!record_->changed.wait_for(l, timeout, [&] { return record_->closed; })) return std::nullopt;
    }
    std::lock_guard l(shared_->end_lock);
    return shared_->end_reason;
}

ViewerFrame ViewerHarness::snapshot() {
    // The copy is made under the lock, so the receive thread cannot change the picture halfway
    // through it.
    std::lock_guard l(shared_->frame_lock);
    return shared_->frame;
}

// Passing the number of types seen earlier gives just the newer ones, including frames not yet
// handled.
std::vector<std::uint8_t> ViewerHarness::kinds_since(std::size_t from) {
    std::lock_guard l(record_->m);
    if (from >= record_->kinds.size()) return {};
    return {record_->kinds.begin() + static_cast<std::ptrdiff_t>(from), record_->kinds.end()};
}

}  // namespace vantrel::testing
