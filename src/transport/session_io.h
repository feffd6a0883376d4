// Session messages over the secure channel's halves.
#pragma once

#include "transport/protocol.h"
#include "transport/secure.h"

namespace vantrel {

// Reads one frame from the channel and decodes it.
inline Result<Message> read_message(SecureReader& reader) { return read_message_from(reader); }

// Encodes one frame and sends it as one or more records.
inline Status write_message(SecureWriter& writer, const Message& message) { return write_message_to(writer, message); }

}  // namespace vantrel
