// Session messages over the secure channel's halves.
#pragma once

#include "transport/protocol.h"
#include "transport/secure.h"

namespace vantrel {

// Reads one frame from the channel and decodes it; a frame announcing more
// than `max_payload` bytes is refused before its payload is read.
inline Result<Message> read_message(SecureReader& reader, std::uint32_t max_payload = MAX_MESSAGE_LEN) {
    return read_message_from(reader, max_payload);
}

// Encodes one frame and sends it as one or more records.
inline Status write_message(SecureWriter& writer, const Message& message) { return write_message_to(writer, message); }

}  // namespace vantrel
