/*
 * Gathers whole frames in a buffer and writes them to the secure channel when a sender flushes or
 * the next frame would not fit.
 */
#include "host/session_writer.h"

namespace vantrel {

BufferedWriter::BufferedWriter(SecureWriter out, std::size_t capacity) : out_(std::move(out)), capacity_(capacity) {
    buf_.reserve(capacity_);
}

Status BufferedWriter::flush() {
    if (buf_.empty()) return {};
    auto r = out_.write_all(buf_);
    // Cleared on failure too, so a later flush never repeats these bytes.
    buf_.clear();
    return r;
}

Status queue_message(BufferedWriter& w, const Message& message) {
    const std::size_t len = frame_len(message);
    if (w.buf_.size() + len > w.capacity_) {
        if (auto r = w.flush(); !r) return r;
    }
    // The buffer is empty by now, so writing directly keeps the frames in order.
    if (len > w.capacity_) return write_message_to(w.out_, message);
    append_frame(w.buf_, message);
    return {};
}

Status SessionWriter::send(const Message& message) {
    return with_lock([&](BufferedWriter& w) -> Status {
        if (auto r = queue_message(w, message); !r) return r;
        return w.flush();
    });
}

void host_send_message(const std::shared_ptr<SessionWriter>& writer, const Message& message) {
    if (writer) (void)writer->send(message);
}

}  // namespace vantrel
