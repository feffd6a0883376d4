// The secure channel: a two-message greeting in the clear (fresh X25519 keys
// on both sides, the host's identity key authenticated by dh2), then
// ChaCha20-Poly1305 records, one key and one counter per direction.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "transport/crypto.h"
#include "ground/error.h"
#include "transport/identity.h"
#include "transport/net.h"

namespace vantrel {

// Wire constants shared by reader and writer.
inline constexpr std::array<std::uint8_t, 8> kSecureMagic = {'V', 'E', 'L', 'K', 's', 'e', 'c', '1'};
inline constexpr std::size_t kGreetingSize = 40;  // magic, viewer ephemeral key
inline constexpr std::size_t kReplySize = 72;     // magic, host identity key, host ephemeral key
inline constexpr std::string_view kSessionKeysInfo = "kivra v1 session keys";
inline constexpr std::size_t MAX_RECORD_PLAINTEXT = 0x100000;
inline constexpr std::uint32_t kMinRecordLength = 16;  // length field = ciphertext + tag
inline constexpr std::uint32_t kMaxRecordLength = MAX_RECORD_PLAINTEXT + 16;

// Where a SecureReader gets its bytes. read() returns 0 only at end of
// stream. TcpStream in the program; an in-memory source in tests and fuzzing.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

// Where a SecureWriter sends its records.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Status write_all(std::span<const std::uint8_t> data) = 0;
};

// One owned TcpStream as a source and a sink.
class TcpEndpoint final : public ByteSource, public ByteSink {
public:
    explicit TcpEndpoint(TcpStream s) : stream_(std::move(s)) {}
    // With a deadline set, every read waits at most until then (the socket's
    // read time-out is cut to what is left before each read, so a peer that
    // trickles bytes cannot stretch it) and fails with TimedOut after it.
    Result<std::size_t> read(std::span<std::uint8_t> out) override;
    Status write_all(std::span<const std::uint8_t> data) override { return stream_.write_all(data); }
    TcpStream& stream() { return stream_; }

    // Empty: reads follow the socket's own read time-out again (which the
    // caller sets anew: the last cut one is still in force).
    void set_read_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }

private:
    TcpStream stream_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

// TimedOut, "ο άλλος υπολογιστής δεν ολοκλήρωσε τη σύνδεση εγκαίρως": a read
// deadline of a TcpEndpoint passed.
Error deadline_passed_error(int os_code = 0);

// A 32-byte key that is wiped when it goes (also when moved from).
class SecretKey {
public:
    SecretKey() = default;
    explicit SecretKey(std::span<const std::uint8_t, 32> k);
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& o) noexcept;
    SecretKey& operator=(SecretKey&& o) noexcept;
    ~SecretKey();
    std::span<const std::uint8_t, 32> bytes() const { return key_; }

private:
    Key32 key_{};
};

// The incoming half: decrypts records into plaintext. One thread at a time.
class SecureReader {
public:
    SecureReader() = default;  // empty: usable only once a real one is moved in
    SecureReader(std::unique_ptr<ByteSource> source, std::span<const std::uint8_t, 32> key);
    // Over a TcpStream, which socket() then exposes (time-outs, shutdown).
    SecureReader(TcpStream socket, std::span<const std::uint8_t, 32> key);
    SecureReader(SecureReader&&) noexcept = default;
    SecureReader& operator=(SecureReader&&) noexcept = default;

    // Buffered plaintext first, else the next record(s). Never 0 for a
    // non-empty buffer: end of stream is an UnexpectedEnd error. A bad
    // length or tag fails this and every later call (no resynchronisation);
    // a time-out can be retried and resumes the record where it stopped.
    Result<std::size_t> read(std::span<std::uint8_t> out);
    // Fills `out` completely; end of stream before that is UnexpectedEnd.
    Status read_exact(std::span<std::uint8_t> out);

    // The socket under this half, or nullptr over another source.
    TcpStream* socket();
    TcpEndpoint* endpoint();
    std::uint64_t counter() const { return counter_; }
    // Records whose plaintext would be longer than `max_plaintext` are
    // refused from their length field alone, before any of their bytes is
    // buffered ("άκυρο μέγεθος κρυπτογραφημένης εγγραφής"). For a peer that
    // has proved nothing yet; MAX_RECORD_PLAINTEXT (the default) lifts it.
    void set_record_limit(std::size_t max_plaintext) { max_record_len_ = max_plaintext + kTagSize; }
    // Bytes held for records: grows as record bytes arrive, up to the
    // largest record seen, and is kept for the next ones.
    std::size_t buffer_size() const { return buf_.size(); }

private:
    Status next_record();
    Status fill(std::uint8_t* dst, std::size_t want, std::size_t& have, bool grow);

    std::unique_ptr<ByteSource> source_;
    SecretKey key_;
    std::uint64_t counter_ = 0;
    std::vector<std::uint8_t> buf_;  // ciphertext and tag; plaintext in place after opening
    std::size_t plain_len_ = 0;
    std::size_t pos_ = 0;
    std::array<std::uint8_t, 4> header_{};
    std::size_t header_have_ = 0;
    std::uint32_t record_len_ = 0;  // non-zero while the body of a record is being read
    std::size_t max_record_len_ = kMaxRecordLength;
    std::size_t body_have_ = 0;
    std::unique_ptr<Error> failed_;  // set by a damaged stream; every later read returns it
};

// The outgoing half: encrypts records. One thread at a time.
class SecureWriter {
public:
    SecureWriter() = default;  // empty: usable only once a real one is moved in
    SecureWriter(std::unique_ptr<ByteSink> sink, std::span<const std::uint8_t, 32> key);
    SecureWriter(TcpStream socket, std::span<const std::uint8_t, 32> key);
    SecureWriter(SecureWriter&&) noexcept = default;
    SecureWriter& operator=(SecureWriter&&) noexcept = default;

    // Sends at most MAX_RECORD_PLAINTEXT bytes as one record and returns how
    // many it took; an empty input sends nothing and returns 0. After a send
    // error the stream is broken: every later call fails with that error.
    Result<std::size_t> write(std::span<const std::uint8_t> data);
    // Sends everything, as records of at most MAX_RECORD_PLAINTEXT bytes.
    Status write_all(std::span<const std::uint8_t> data);

    TcpStream* socket();
    std::uint64_t counter() const { return counter_; }

private:
    std::unique_ptr<ByteSink> sink_;
    SecretKey key_;
    std::uint64_t counter_ = 0;
    std::vector<std::uint8_t> buf_;  // length, ciphertext, tag of the record being sent
    std::unique_ptr<Error> failed_;
};

// One session's channel. Dropping it closes both socket handles.
struct SecureChannel {
    SecureReader reader;  // over a duplicate of the connected socket
    SecureWriter writer;  // over the connected socket itself
    Digest transcript{};  // the password proof is bound to it
    Key32 peer_identity{};  // the host's identity key (on the host: its own)
};

struct SessionKeys {
    SecretKey viewer_to_host;
    SecretKey host_to_viewer;
};

// sha256(magic || viewer ephemeral || host identity || host ephemeral).
Digest transcript_hash(std::span<const std::uint8_t, 32> viewer_ephemeral,
                       std::span<const std::uint8_t, 32> host_identity,
                       std::span<const std::uint8_t, 32> host_ephemeral);

// 64 bytes of HKDF-SHA-256 with info "kivra v1 session keys".
std::array<std::uint8_t, 64> derive_session_keys(std::span<const std::uint8_t> salt,
                                                 std::span<const std::uint8_t> ikm);

// Refuses an all-zero dh1 or dh2 ("άκυρο κλειδί από την άλλη πλευρά", kind
// Other); else bytes 0-31 viewer-to-host, 32-63 host-to-viewer.
Result<SessionKeys> session_keys_from_dh(std::span<const std::uint8_t, 32> transcript,
                                         std::span<const std::uint8_t, 32> dh1,
                                         std::span<const std::uint8_t, 32> dh2);

// Builds the channel: the writer keeps `socket`, the reader gets a duplicate.
// When duplicating fails the socket is closed and the system error returned.
Result<SecureChannel> secure_channel_new(TcpStream socket, std::span<const std::uint8_t, 32> outgoing,
                                         std::span<const std::uint8_t, 32> incoming,
                                         const Digest& transcript,
                                         std::span<const std::uint8_t, 32> peer_identity);

// The viewer's side of the greeting. With `check_id` the host's key must
// give `expected_id`. On any error the socket is closed before returning.
// The caller still checks channel.peer_identity against its trust store.
Result<SecureChannel> client_handshake(TcpStream socket, bool check_id, DeviceId expected_id);
// The same with a given ephemeral secret instead of a random one (tests).
Result<SecureChannel> client_handshake_with(TcpStream socket, bool check_id, DeviceId expected_id,
                                            std::span<const std::uint8_t, 32> ephemeral_secret);

// The host's side, in two parts its session calls in turn. The session sets
// TCP_NODELAY and its read time-out first, and drops the socket on any error.
// Reads the 40-byte greeting; returns the viewer's ephemeral key.
Result<Key32> host_read_greeting(TcpStream& socket);
Result<Key32> host_read_greeting(ByteSource& source);
// Sends the reply and builds the channel (the socket is consumed).
Result<SecureChannel> host_answer_greeting(TcpStream socket, const Identity& identity,
                                           std::span<const std::uint8_t, 32> viewer_ephemeral);
Result<SecureChannel> host_answer_greeting_with(TcpStream socket, const Identity& identity,
                                                std::span<const std::uint8_t, 32> viewer_ephemeral,
                                                std::span<const std::uint8_t, 32> ephemeral_secret);
// Both host parts at once.
Result<SecureChannel> host_handshake(TcpStream socket, const Identity& identity);

// The record operations under the names the rest of the program uses.
inline Result<std::size_t> secure_write(SecureWriter& w, std::span<const std::uint8_t> data) {
    return w.write(data);
}
inline Result<std::size_t> secure_read(SecureReader& r, std::span<std::uint8_t> out) {
    return r.read(out);
}

// hmac_sha256(key = password's UTF-8 bytes, nonce || transcript).
Digest password_proof(std::string_view password, std::span<const std::uint8_t, 32> nonce,
                      std::span<const std::uint8_t, 32> transcript);
// Recomputes the proof for `candidate` and compares all 32 bytes in constant time.
bool verify_password_proof(std::span<const std::uint8_t, 32> proof,
                           std::span<const std::uint8_t, 32> nonce,
                           std::span<const std::uint8_t, 32> transcript, std::string_view candidate);
// The same operation; the host uses it for the permanent password.
bool verify_permanent_password_proof(std::span<const std::uint8_t, 32> proof,
                                     std::span<const std::uint8_t, 32> nonce,
                                     std::span<const std::uint8_t, 32> transcript,
                                     std::string_view candidate);

}  // namespace vantrel
