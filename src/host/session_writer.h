// The host session's one writer: every sender of a session (the streaming
// loop, the receive and clipboard threads, calls, file transfers) shares it,
// and whole frames are appended under its lock so that frames of different
// senders never interleave.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ground/fair_lock.h"
#include "transport/protocol.h"
#include "transport/secure.h"

namespace vantrel {

inline constexpr std::size_t SESSION_BUFFER_SIZE = 0x80000;  // 512 KiB

// A buffered writer over the channel's writing half. Not thread-safe by
// itself: reach it through SessionWriter.
class BufferedWriter {
public:
    explicit BufferedWriter(SecureWriter out, std::size_t capacity = SESSION_BUFFER_SIZE);

    // Sends what is buffered (nothing when empty).
    Status flush();
    std::size_t buffered() const { return buf_.size(); }
    std::size_t capacity() const { return capacity_; }
    SecureWriter& channel() { return out_; }

private:
    friend Status queue_message(BufferedWriter& w, const Message& message);
    SecureWriter out_;
    std::size_t capacity_;
    std::vector<std::uint8_t> buf_;
};

// Appends one frame without flushing; a frame that does not fit in the free
// space flushes the buffer first, and one larger than the whole buffer then
// goes straight to the channel.
Status queue_message(BufferedWriter& w, const Message& message);

class SessionWriter {
public:
    explicit SessionWriter(SecureWriter out, std::size_t capacity = SESSION_BUFFER_SIZE)
        : writer_(std::move(out), capacity) {}

    // Runs f(BufferedWriter&) under the lock; the streaming loop queues a
    // whole picture this way and flushes once.
    template <class F>
    auto with_lock(F&& f) {
        std::lock_guard lock(mutex_);
        return f(writer_);
    }

    // Queues one message and flushes, under the lock.
    Status send(const Message& message);

private:
    FairLock mutex_;
    BufferedWriter writer_;
};

// session_writer_new: the shared writer of a new session.
inline std::shared_ptr<SessionWriter> session_writer_new(SecureWriter out) {
    return std::make_shared<SessionWriter>(std::move(out));
}

// The call signal sender of a session: sends and drops any error.
void host_send_message(const std::shared_ptr<SessionWriter>& writer, const Message& message);

}  // namespace vantrel
