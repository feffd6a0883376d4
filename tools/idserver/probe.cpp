/*
 * Plays the viewer's side of the secure greeting to learn whether a host owns its key.
 * prove_key_holder() sends a fresh public key, checks the reply's magic, ID and key, derives
 * session keys from two DH results, then writes probe_hello() encrypted and reads back through a
 * decrypting reader. The two adapters lend the caller's connection to that reader and writer, so
 * `conn` must outlive them.
 */
#include "probe.h"

#include <array>
#include <cstring>
#include <memory>

#include "transport/identity.h"
#include "transport/secure.h"
#include "transport/session_io.h"

namespace vantrel::idserver {

namespace {

// The probe's connection for the channel's halves, without owning it; once
// `cap` bytes were read every further read fails.
class CappedSource final : public ByteSource {
public:
    CappedSource(TcpStream& s, std::size_t cap) : s_(s), left_(cap) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (left_ == 0) return fail(ErrorKind::InvalidData, "πάρα πολλά δεδομένα από τον host");
        // The request is cut to what is left of the cap: after 4000 of 4096 bytes, a read for 200
        // asks for 96, and once those have come the next one fails.
        auto n = s_.read(out.first(std::min(out.size(), left_)));
        if (n) left_ -= *n;
        return n;
    }

private:
    TcpStream& s_;
    std::size_t left_;
};

class StreamSink final : public ByteSink {
public:
    explicit StreamSink(TcpStream& s) : s_(s) {}
    Status write_all(std::span<const std::uint8_t> data) override { return s_.write_all(data); }

private:
    TcpStream& s_;
};

}  // namespace

Hello probe_hello() {
    Hello h;
    h.version = PROTOCOL_VERSION;
    h.flags = HELLO_FLAGS_CALL_COMMAND;
    h.name = std::string(1, HELLO_CALL_TICKET_SEPARATOR) + "T:";  // no caller name, no ticket
    return h;
}

Status prove_key_holder(TcpStream& conn, DeviceId id, const Key32& key) {
    Key32 secret{};
    random_bytes(secret);
    const Key32 own_public = x25519_public_key(secret);
    std::array<std::uint8_t, kGreetingSize> greeting{};
    std::memcpy(greeting.data(), kSecureMagic.data(), kSecureMagic.size());
    // Magic first, then the 32-byte public key at offset 8; the reply has the host's identity key
    // at 8 and its ephemeral key at 40.
    std::memcpy(greeting.data() + 8, own_public.data(), 32);
    if (auto s = conn.write_all(greeting); !s) {
        secure_wipe(secret);
        return s;
    }
    std::array<std::uint8_t, kReplySize> reply{};
    if (auto s = conn.read_exact(reply); !s) {
        secure_wipe(secret);
        return s;
    }
    Key32 host_identity{};
    Key32 host_ephemeral{};
    std::memcpy(host_identity.data(), reply.data() + 8, 32);
    std::memcpy(host_ephemeral.data(), reply.data() + 40, 32);
    if (std::memcmp(reply.data(), kSecureMagic.data(), kSecureMagic.size()) != 0) {
        secure_wipe(secret);
        return fail(ErrorKind::Other, "ο άλλος υπολογιστής δεν μιλά το πρωτόκολλο Vantrel (παλιά έκδοση;)");
    }
    // The ID alone has only about 30 bits: the key itself must be the one
    // that was registered.
    if (device_id_from_key(host_identity) != id || host_identity != key) {
        secure_wipe(secret);
        return fail(ErrorKind::Other, "ο υπολογιστής που απάντησε δεν έχει το ID που ζητήσατε — η σύνδεση σταμάτησε");
    }
    const Digest transcript = transcript_hash(own_public, host_identity, host_ephemeral);
    Key32 dh1 = x25519(secret, host_ephemeral);
    // This share needs the host's identity secret; the ephemeral one above can be made by whoever
    // answered.
    Key32 dh2 = x25519(secret, host_identity);
    secure_wipe(secret);
    auto keys = session_keys_from_dh(transcript, dh1, dh2);
    // Wiped before the result is looked at, so a failed derivation leaves no shares behind either.
    secure_wipe(dh1);
    secure_wipe(dh2);
    if (!keys) return fail(keys.error());

    SecureWriter writer(std::make_unique<StreamSink>(conn), keys->viewer_to_host.bytes());
    if (auto s = write_message(writer, probe_hello()); !s) return s;
    // The cap starts here: the greeting's reply was read from `conn` directly and does not count.
    SecureReader reader(std::make_unique<CappedSource>(conn, kProbeReadCap), keys->host_to_viewer.bytes());
    std::uint8_t first = 0;
    if (auto n = reader.read({&first, 1}); !n) return fail(n.error());
    return {};
}

}  // namespace vantrel::idserver
