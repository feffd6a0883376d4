// The relay's proof that a registrant holds the secret key of the ID it
// registers, made without changing the wire: the relay plays a viewer on the
// connection the host opened for the relay's own INCOMING token.
#pragma once

#include <cstddef>

#include "ground/error.h"
#include "transport/crypto.h"
#include "transport/device_id.h"
#include "transport/net.h"
#include "transport/protocol.h"

namespace vantrel::idserver {

// What the host's first record may be at most; its challenge needs under 100.
inline constexpr std::size_t kProbeReadCap = 4096;

// The Hello of the probe. It asks for a call, since a host answers that with
// its challenge even while it serves another session, without taking its
// session lock (a screen Hello would turn a real viewer away meanwhile) and
// without asking anyone; the probe then ends before any proof is sent.
Hello probe_hello();

// Runs the greeting as a viewer (the host's key must be `key`, which gives
// `id`), sends the probe's Hello and reads the host's first record: it
// decrypts only under keys that include the identity key's DH share, so only
// a holder of the secret key can pass. Reads at most kProbeReadCap bytes
// after the greeting. `conn` stays open; the caller bounds the time.
Status prove_key_holder(TcpStream& conn, DeviceId id, const Key32& key);

}  // namespace vantrel::idserver
