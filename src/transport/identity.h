// The computer's long-term X25519 identity, the device ID derived from it and
// the viewer's trust-on-first-use store of host keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "transport/crypto.h"
#include "transport/device_id.h"
#include "ground/error.h"

namespace vantrel {

// One key pair and its ID. Immutable; built only by identity_from_secret.
// The secret is wiped when a copy goes away.
class Identity {
public:
    Identity(const Identity&) = default;
    Identity& operator=(const Identity&) = default;
    ~Identity();

    // Dangerous: the long-term secret. Only the handshake needs it.
    const Key32& secret() const { return secret_; }
    const Key32& public_key() const { return public_key_; }
    DeviceId device_id() const { return device_id_; }

private:
    Identity() = default;
    friend Identity identity_from_secret(std::span<const std::uint8_t, 32> secret);

    Key32 secret_{};
    Key32 public_key_{};
    DeviceId device_id_ = 0;
};

// Public key x25519(secret, 9) and its device ID.
Identity identity_from_secret(std::span<const std::uint8_t, 32> secret);

// Reads `identity.key` of the data folder (a UTF-8 path, as data_dir() gives),
// or makes a new identity when the file is missing or does not hold 64
// hexadecimal digits (written through a temporary file of this call's own
// and a rename). Where no file existed the rename never replaces, so
// processes racing to make the first key all end with the one on disk. A
// file that exists but cannot be read is an error, never replaced:
// replacing it would change the computer's ID.
Result<Identity> load_or_create_identity(const std::string& data_dir);

// First 8 bytes of sha256("KIVRA-ID-v1" || key), little-endian, mod 10^9.
DeviceId device_id_from_key(std::span<const std::uint8_t, 32> public_key);

// 64 lower-case hexadecimal digits.
std::string key_to_hex(std::span<const std::uint8_t, 32> key);
// Exactly 64 hexadecimal digits (either case) -> 32 bytes; anything else nothing.
std::optional<Key32> key_from_hex(std::string_view text);

// Trust on first use against `known_hosts.txt` of the data folder. Success:
// the host is trusted (a new ID is remembered by appending a line; a failure
// to write is ignored). Error of kind Other with the warning text: a line for
// this ID holds another key or none. A store that exists but cannot be read
// or is not UTF-8 is an error too (the host is not trusted).
Status check_known_host(const std::string& data_dir,
                        std::span<const std::uint8_t, 32> host_key);

}  // namespace vantrel
