/*
 * Runs the phone side of a call over one connection. Voice and keep-alives go out through a writer
 * whose lock keeps each frame whole, while a separate loop reads the host's messages and applies
 * them to the call state. Whatever ends the loop, the call is ended after it.
 */
#include "comms/phone.h"

#include <thread>
#include <variant>

#include "transport/session_io.h"

namespace vantrel {

void phone_send_message(PhoneWriter& writer, const Message& message) {
    std::lock_guard lock(writer.lock);
    (void)write_message(writer.writer, message);
}

void phone_keepalive(const std::shared_ptr<PhoneWriter>& writer, std::chrono::milliseconds period) {
    for (;;) {
        std::this_thread::sleep_for(period);
        // Taken only after the sleep, so other senders are not held up for a whole period.
        std::lock_guard lock(writer->lock);
        if (!write_message(writer->writer, KeepAlive{})) return;
    }
}

void phone_receive_loop(SecureReader reader, const std::shared_ptr<CallState>& call) {
    for (;;) {
        auto message = read_message(reader);
        if (!message) break;
        if (std::holds_alternative<CallAccepted>(*message)) {
            (void)call_accept(call, false, 0);
        } else if (std::holds_alternative<CallDeclined>(*message) || std::holds_alternative<HangUp>(*message)) {
            (void)call_end(call);
        } else if (const auto* audio = std::get_if<CallAudio>(&*message)) {
            decode_adpcm_packet(*call, audio->data);
        } else if (std::holds_alternative<Bye>(*message)) {
            break;
        }
    }
    (void)call_end(call);
}

}  // namespace vantrel
