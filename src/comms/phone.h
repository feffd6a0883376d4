// The connection of the `call` command beside its call window: one writer
// shared under a lock, a keep-alive thread and the receive loop that turns
// the host's messages into call-state changes and voice. None of the
// threads is joined; each holds what it uses.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "comms/call.h"
#include "transport/secure.h"

namespace vantrel {

struct PhoneWriter {
    std::mutex lock;
    SecureWriter writer;
};

// One whole frame under the lock; any error is dropped (a dead link shows as
// the end of the receive loop).
void phone_send_message(PhoneWriter& writer, const Message& message);

inline constexpr std::chrono::seconds PHONE_KEEPALIVE_PERIOD{10};
// Every `period` a KeepAlive; returns at the first failed write.
void phone_keepalive(const std::shared_ptr<PhoneWriter>& writer,
                     std::chrono::milliseconds period = PHONE_KEEPALIVE_PERIOD);

// Reads the host's messages until the link ends (a read error or time-out,
// a frame over the size limit, a bad message, Bye), then ends the call. The
// reader and its own socket go with it; the writer's socket is not touched.
void phone_receive_loop(SecureReader reader, const std::shared_ptr<CallState>& call);

}  // namespace vantrel
