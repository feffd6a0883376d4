/*
 * Turns a TCP stream into an encrypted, authenticated byte channel between viewer and host. The
 * viewer sends a greeting with a one-time public key, the host replies with its identity key and
 * its own one-time key, and both derive two direction keys from two Diffie-Hellman results and a
 * hash of the public keys exchanged. From then on SecureWriter cuts data into sealed records and
 * SecureReader opens them in the same order, each side counting records to build the nonce. A
 * lost, repeated or reordered record therefore fails to open, and such a failure is final for that
 * reader. The password proof is tied to the same hash, so it belongs to one handshake.
 */
#include "transport/secure.h"

#include <algorithm>
#include <cstring>

namespace vantrel {
namespace {

constexpr const char* kBadReplyMagic =
    "ο άλλος υπολογιστής δεν μιλά το πρωτόκολλο Vantrel (παλιά έκδοση;)";
constexpr const char* kBadGreetingMagic = "ο viewer δεν μιλά το πρωτόκολλο Vantrel (παλιά έκδοση;)";
constexpr const char* kWrongId =
    "ο υπολογιστής που απάντησε δεν έχει το ID που ζητήσατε — η σύνδεση σταμάτησε";
constexpr const char* kZeroKey = "άκυρο κλειδί από την άλλη πλευρά";
constexpr const char* kBadRecordLength = "άκυρο μέγεθος κρυπτογραφημένης εγγραφής";
constexpr const char* kBadTag = "αλλοιωμένα κρυπτογραφημένα δεδομένα";
// Used when the peer closes before the first byte of a record header or during the greeting; a
// close after a record has begun gets kClosedInRecord.
constexpr const char* kClosed = "η σύνδεση έκλεισε";
constexpr const char* kClosedInRecord = "η σύνδεση έκλεισε στη μέση κρυπτογραφημένης εγγραφής";
constexpr const char* kTooSlow = "ο άλλος υπολογιστής δεν ολοκλήρωσε τη σύνδεση εγκαίρως";

// The record buffer grows by at least this much as bytes arrive, so an
// unauthenticated length alone never makes it allocate the whole record.
constexpr std::size_t kGrowStep = 64 * 1024;

// Built from single bytes, so the result does not depend on the machine's byte order or on
// alignment. Bytes 74 00 00 00 (hex) give 0x74 = 116.
std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// The input is a shared secret, so the comparison must not take a time that depends on where the
// first non-zero byte is.
bool all_zero(std::span<const std::uint8_t, 32> k) {
    static constexpr Key32 kZero{};
    return constant_time_equal(k, kZero);
}

// The caller must pass at least kSecureMagic.size() bytes; no length is checked here. Both callers
// pass full fixed-size arrays.
bool has_magic(std::span<const std::uint8_t> bytes) {
    return std::equal(kSecureMagic.begin(), kSecureMagic.end(), bytes.begin());
}

Key32 key_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    Key32 k{};
    std::memcpy(k.data(), bytes.data() + offset, 32);
    return k;
}

}  // namespace

// --- TcpEndpoint ---------------------------------------------------------------

Error deadline_passed_error(int os_code) { return Error::of(ErrorKind::TimedOut, kTooSlow, os_code); }

// Without a deadline the stream's own timeout setting is left alone. With one, the time left is
// worked out again before each read, so a peer that trickles single bytes cannot stretch the
// total: with 2000 ms left, a read that takes 1500 ms leaves 500 ms for the next.
Result<std::size_t> TcpEndpoint::read(std::span<std::uint8_t> out) {
    if (!deadline_) return stream_.read(out);
    // Rounded up, so 0.3 ms left becomes a 1 ms timeout. Rounding down would give 0 and report the
    // deadline as passed too early.
    const auto left =
        std::chrono::ceil<Millis>(*deadline_ - std::chrono::steady_clock::now());
    if (left <= Millis(0)) return fail(deadline_passed_error());
    if (auto st = stream_.set_read_timeout(left); !st) return fail(std::move(st.error()));
    auto got = stream_.read(out);
    // A timeout of the socket here means the deadline ran out, so it gets the same message as the
    // check above but keeps the system's error code.
    if (!got && got.error().kind == ErrorKind::TimedOut) return fail(deadline_passed_error(got.error().os_code));
    return got;
}

// --- SecretKey ---------------------------------------------------------------

SecretKey::SecretKey(std::span<const std::uint8_t, 32> k) { std::memcpy(key_.data(), k.data(), 32); }
// Moving an array only copies it, so the source is wiped by hand to avoid leaving a second copy of
// the key.
SecretKey::SecretKey(SecretKey&& o) noexcept : key_(o.key_) { secure_wipe(o.key_); }
SecretKey& SecretKey::operator=(SecretKey&& o) noexcept {
    // Without this test a self-move would wipe the key it is meant to keep.
    if (this != &o) {
        key_ = o.key_;
        secure_wipe(o.key_);
    }
    return *this;
}
SecretKey::~SecretKey() { secure_wipe(key_); }

// --- SecureReader ------------------------------------------------------------

SecureReader::SecureReader(std::unique_ptr<ByteSource> source, std::span<const std::uint8_t, 32> key)
    : source_(std::move(source)), key_(key) {}

SecureReader::SecureReader(TcpStream socket, std::span<const std::uint8_t, 32> key)
    : SecureReader(std::make_unique<TcpEndpoint>(std::move(socket)), key) {}

// Null when the source is not a TcpEndpoint, for example another ByteSource given to the first
// constructor. The reader keeps ownership.
TcpEndpoint* SecureReader::endpoint() { return dynamic_cast<TcpEndpoint*>(source_.get()); }

TcpStream* SecureReader::socket() {
    TcpEndpoint* e = endpoint();
    return e ? &e->stream() : nullptr;
}

// Reads into dst[have..want) until full. End of stream is final; any other
// error leaves `have` as it is so a later call resumes.
Status SecureReader::fill(std::uint8_t* dst, std::size_t want, std::size_t& have, bool grow) {
    while (have < want) {
        std::size_t room = want - have;
        if (grow) {
            // The buffer grows only once it is full of received bytes. From an empty buffer with
            // want = 150000 the sizes are 65536, 131072, then 150000. A buffer left larger by an
            // earlier record is reused as it is.
            if (buf_.size() == have) {
                buf_.resize(std::min(want, std::max(buf_.size() * 2, have + kGrowStep)));
            }
            // Taken again on every pass because resize may move the storage. The room is capped at
            // want, so bytes of the next record stay in the source.
            dst = buf_.data();
            room = std::min(buf_.size(), want) - have;
        }
        auto got = source_->read(std::span(dst + have, room));
        if (!got) {
            if (got.error().kind == ErrorKind::Interrupted) continue;
            return fail(std::move(got.error()));
        }
        if (*got == 0) {
            // grow is false only for the header, so this is true just when the stream ends between
            // two records.
            const bool at_boundary = !grow && have == 0;
            failed_ = std::make_unique<Error>(
                Error::unexpected_end(at_boundary ? kClosed : kClosedInRecord));
            return fail(*failed_);
        }
        have += *got;
    }
    return {};
}

// Can be called again after a timeout: record_len_ == 0 means the header is still incomplete, any
// other value means the body is being read, and header_have_ and body_have_ hold the progress in
// each.
Status SecureReader::next_record() {
    if (record_len_ == 0) {
        if (auto st = fill(header_.data(), header_.size(), header_have_, false); !st) return st;
        const std::uint32_t len = load_le32(header_.data());
        // The length is not yet authenticated, so it is checked before any of the body is read.
        // The lower bound must be at least kTagSize, or the subtraction below would wrap.
        if (len < kMinRecordLength || len > kMaxRecordLength || len > max_record_len_) {
            failed_ = std::make_unique<Error>(Error::invalid_data(kBadRecordLength));
            return fail(*failed_);
        }
        record_len_ = len;
        body_have_ = 0;
    }
    if (auto st = fill(buf_.data(), record_len_, body_have_, true); !st) return st;

    const std::size_t plain = record_len_ - kTagSize;
    const std::span<const std::uint8_t, 16> tag(buf_.data() + plain, kTagSize);
    // Decrypts in place, so the plaintext ends up at the start of buf_. A body of 116 bytes is 100
    // bytes of data followed by the 16-byte tag.
    const bool ok = aead_open(key_.bytes(), record_nonce(counter_), std::span(buf_.data(), plain), tag);
    header_have_ = 0;
    record_len_ = 0;
    body_have_ = 0;
    if (!ok) {
        failed_ = std::make_unique<Error>(Error::invalid_data(kBadTag));
        return fail(*failed_);
    }
    // Advances only after a record has opened, in step with the writer's counter; records with no
    // plaintext count too.
    ++counter_;
    plain_len_ = plain;
    pos_ = 0;
    return {};
}

// Hands out at most what is left of the current record, so a short count is normal. The next
// record is fetched only when this one is used up, because it overwrites the same buffer.
Result<std::size_t> SecureReader::read(std::span<std::uint8_t> out) {
    if (failed_) return fail(*failed_);
    if (out.empty()) return 0;
    // A record without plaintext is skipped: loop until there is some.
    while (pos_ >= plain_len_) {
        // Both stay 0 while a record is partly read, so a call after a timeout enters this loop
        // again instead of returning bytes that are not yet decrypted.
        plain_len_ = 0;
        pos_ = 0;
        if (auto st = next_record(); !st) return fail(std::move(st.error()));
    }
    const std::size_t n = std::min(out.size(), plain_len_ - pos_);
    std::memcpy(out.data(), buf_.data() + pos_, n);
    pos_ += n;
    return n;
}

// On failure the number of bytes already placed in `out` is not reported, and they are gone from
// the reader. Callers that want to resume after a timeout need read() instead.
Status SecureReader::read_exact(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto got = read(out.subspan(done));
        if (!got) return fail(std::move(got.error()));
        done += *got;
    }
    return {};
}

// --- SecureWriter ------------------------------------------------------------

SecureWriter::SecureWriter(std::unique_ptr<ByteSink> sink, std::span<const std::uint8_t, 32> key)
    : sink_(std::move(sink)), key_(key) {}

SecureWriter::SecureWriter(TcpStream socket, std::span<const std::uint8_t, 32> key)
    : SecureWriter(std::make_unique<TcpEndpoint>(std::move(socket)), key) {}

TcpStream* SecureWriter::socket() {
    auto* e = dynamic_cast<TcpEndpoint*>(sink_.get());
    return e ? &e->stream() : nullptr;
}

// Sends one record: length u32, ciphertext, tag. Longer data is cut to MAX_RECORD_PLAINTEXT and
// the count taken is returned. Empty data sends nothing and uses no nonce.
Result<std::size_t> SecureWriter::write(std::span<const std::uint8_t> data) {
    if (failed_) return fail(*failed_);
    const std::size_t n = std::min(data.size(), MAX_RECORD_PLAINTEXT);
    if (n == 0) return 0;
    const std::size_t total = 4 + n + kTagSize;
    if (buf_.size() < total) buf_.resize(total);
    // The length covers ciphertext and tag but not its own 4 bytes: for n = 100 it is 116, and 120
    // bytes go out.
    store_le32(buf_.data(), static_cast<std::uint32_t>(n + kTagSize));
    std::memcpy(buf_.data() + 4, data.data(), n);
    const Tag16 tag = aead_seal(key_.bytes(), record_nonce(counter_), std::span(buf_.data() + 4, n));
    std::memcpy(buf_.data() + 4 + n, tag.data(), kTagSize);
    // Advanced before sending, so a nonce is used up even if the write fails. Two records sealed
    // with the same key and nonce would break the encryption.
    ++counter_;
    if (auto st = sink_->write_all(std::span(buf_.data(), total)); !st) {
        // Part of the record may be out: the stream cannot go on.
        failed_ = std::make_unique<Error>(st.error());
        return fail(std::move(st.error()));
    }
    return n;
}

Status SecureWriter::write_all(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        auto took = write(data);
        if (!took) return fail(std::move(took.error()));
        // Guards against an endless loop if a write takes nothing.
        if (*took == 0) return fail(ErrorKind::WriteZero, "η εγγραφή δεν δέχτηκε κανένα byte");
        data = data.subspan(*took);
    }
    return {};
}

// --- Key schedule ------------------------------------------------------------

Digest transcript_hash(std::span<const std::uint8_t, 32> viewer_ephemeral,
                       std::span<const std::uint8_t, 32> host_identity,
                       std::span<const std::uint8_t, 32> host_ephemeral) {
    // 8 bytes of magic and three 32-byte keys: 8 + 96 = 104. Both sides must use this order, or
    // their session keys will differ.
    std::array<std::uint8_t, 104> t{};
    std::memcpy(t.data(), kSecureMagic.data(), 8);
    std::memcpy(t.data() + 8, viewer_ephemeral.data(), 32);
    std::memcpy(t.data() + 40, host_identity.data(), 32);
    std::memcpy(t.data() + 72, host_ephemeral.data(), 32);
    return sha256(t);
}

std::array<std::uint8_t, 64> derive_session_keys(std::span<const std::uint8_t> salt,
                                                 std::span<const std::uint8_t> ikm) {
    // The intermediate key and the expanded vector are wiped below; wiping the returned 64 bytes
    // is left to the caller.
    Digest prk = hkdf_extract(salt, ikm);
    const auto* info = reinterpret_cast<const std::uint8_t*>(kSessionKeysInfo.data());
    std::vector<std::uint8_t> okm = hkdf_expand(prk, std::span(info, kSessionKeysInfo.size()), 64);
    std::array<std::uint8_t, 64> out{};
    std::memcpy(out.data(), okm.data(), 64);
    secure_wipe(prk);
    secure_wipe(okm);
    return out;
}

Result<SessionKeys> session_keys_from_dh(std::span<const std::uint8_t, 32> transcript,
                                         std::span<const std::uint8_t, 32> dh1,
                                         std::span<const std::uint8_t, 32> dh2) {
    // A low-order point from the peer makes a result zero and the key
    // predictable to anyone.
    if (all_zero(dh1) || all_zero(dh2)) return fail(ErrorKind::Other, kZeroKey);
    // The order is part of the protocol: first the result of the two one-time keys, then the one
    // with the host's identity key.
    std::array<std::uint8_t, 64> ikm{};
    std::memcpy(ikm.data(), dh1.data(), 32);
    std::memcpy(ikm.data() + 32, dh2.data(), 32);
    std::array<std::uint8_t, 64> okm = derive_session_keys(transcript, ikm);
    // Viewer and host both split the 64 bytes here in the same way; which half is for sending is
    // decided by the argument order at secure_channel_new.
    SessionKeys keys{SecretKey(std::span<const std::uint8_t, 32>(okm.data(), 32)),
                     SecretKey(std::span<const std::uint8_t, 32>(okm.data() + 32, 32))};
    secure_wipe(ikm);
    secure_wipe(okm);
    return keys;
}

// Viewer and host pass the two keys in opposite order, so one side's outgoing key is the other's
// incoming key. Separate keys matter because reader and writer count their nonces independently.
Result<SecureChannel> secure_channel_new(TcpStream socket, std::span<const std::uint8_t, 32> outgoing,
                                         std::span<const std::uint8_t, 32> incoming,
                                         const Digest& transcript,
                                         std::span<const std::uint8_t, 32> peer_identity) {
    TcpStream own = std::move(socket);
    // Reader and writer each own a handle to the same connection. The clone has to be made before
    // the original moves into the writer.
    auto dup = own.try_clone();
    if (!dup) return fail(std::move(dup.error()));
    SecureChannel ch;
    ch.reader = SecureReader(std::move(*dup), incoming);
    ch.writer = SecureWriter(std::move(own), outgoing);
    ch.transcript = transcript;
    std::memcpy(ch.peer_identity.data(), peer_identity.data(), 32);
    return ch;
}

// --- Viewer side ---------------------------------------------------------------

Result<SecureChannel> client_handshake_with(TcpStream socket, bool check_id, DeviceId expected_id,
                                            std::span<const std::uint8_t, 32> ephemeral_secret) {
    // Owned here so that every early return closes it.
    TcpStream own = std::move(socket);
    const Key32 own_public = x25519_public_key(ephemeral_secret);

    std::array<std::uint8_t, kGreetingSize> greeting{};
    std::memcpy(greeting.data(), kSecureMagic.data(), 8);
    std::memcpy(greeting.data() + 8, own_public.data(), 32);
    if (auto st = own.write_all(greeting); !st) return fail(std::move(st.error()));

    std::array<std::uint8_t, kReplySize> reply{};
    if (auto st = own.read_exact(reply); !st) return fail(std::move(st.error()));
    if (!has_magic(reply)) return fail(ErrorKind::Other, kBadReplyMagic);
    const Key32 host_identity = key_at(reply, 8);
    const Key32 host_ephemeral = key_at(reply, 40);
    // Checked before any key is derived, so a host with the wrong ID gets no channel. With
    // check_id false any identity is accepted, and the caller can look at peer_identity in the
    // result.
    if (check_id && device_id_from_key(host_identity) != expected_id) {
        return fail(ErrorKind::Other, kWrongId);
    }

    const Digest transcript = transcript_hash(own_public, host_identity, host_ephemeral);
    // The host gets the same two values from its own secrets and the viewer's public key. dh2 ties
    // the channel to the host's identity: without that secret a peer cannot derive the keys, which
    // shows when its records fail to open, not during the handshake.
    Key32 dh1 = x25519(ephemeral_secret, host_ephemeral);
    Key32 dh2 = x25519(ephemeral_secret, host_identity);
    auto keys = session_keys_from_dh(transcript, dh1, dh2);
    secure_wipe(dh1);
    secure_wipe(dh2);
    if (!keys) return fail(std::move(keys.error()));
    return secure_channel_new(std::move(own), keys->viewer_to_host.bytes(),
                              keys->host_to_viewer.bytes(), transcript, host_identity);
}

Result<SecureChannel> client_handshake(TcpStream socket, bool check_id, DeviceId expected_id) {
    Key32 secret{};
    // A fresh secret for each connection, wiped below whether the handshake succeeded or not.
    random_bytes(secret);
    auto ch = client_handshake_with(std::move(socket), check_id, expected_id, secret);
    secure_wipe(secret);
    return ch;
}

// --- Host side -----------------------------------------------------------------

Result<Key32> host_read_greeting(TcpStream& socket) {
    std::array<std::uint8_t, kGreetingSize> greeting{};
    if (auto st = socket.read_exact(greeting); !st) return fail(std::move(st.error()));
    if (!has_magic(greeting)) return fail(ErrorKind::Other, kBadGreetingMagic);
    return key_at(greeting, 8);
}

// Same result as the TcpStream form, for any ByteSource. It never asks for more than the rest of
// the greeting, so later bytes stay in the source. Progress is local: after a timeout the partial
// greeting is lost.
Result<Key32> host_read_greeting(ByteSource& source) {
    std::array<std::uint8_t, kGreetingSize> greeting{};
    std::size_t have = 0;
    while (have < greeting.size()) {
        auto got = source.read(std::span(greeting).subspan(have));
        if (!got) {
            if (got.error().kind == ErrorKind::Interrupted) continue;
            return fail(std::move(got.error()));
        }
        if (*got == 0) return fail(Error::unexpected_end(kClosed));
        have += *got;
    }
    if (!has_magic(greeting)) return fail(ErrorKind::Other, kBadGreetingMagic);
    return key_at(greeting, 8);
}

Result<SecureChannel> host_answer_greeting_with(TcpStream socket, const Identity& identity,
                                                std::span<const std::uint8_t, 32> viewer_ephemeral,
                                                std::span<const std::uint8_t, 32> ephemeral_secret) {
    TcpStream own = std::move(socket);
    const Key32 own_public = x25519_public_key(ephemeral_secret);

    std::array<std::uint8_t, kReplySize> reply{};
    std::memcpy(reply.data(), kSecureMagic.data(), 8);
    std::memcpy(reply.data() + 8, identity.public_key().data(), 32);
    std::memcpy(reply.data() + 40, own_public.data(), 32);
    // The reply goes out before the viewer's key is tested, so the viewer may finish its side even
    // when the host then refuses the key.
    if (auto st = own.write_all(reply); !st) return fail(std::move(st.error()));

    const Digest transcript = transcript_hash(viewer_ephemeral, identity.public_key(), own_public);
    // Mirrors the viewer's dh1 and dh2, and must stay in the same order: one-time secret first,
    // identity secret second.
    Key32 dh1 = x25519(ephemeral_secret, viewer_ephemeral);
    Key32 dh2 = x25519(identity.secret(), viewer_ephemeral);
    auto keys = session_keys_from_dh(transcript, dh1, dh2);
    secure_wipe(dh1);
    secure_wipe(dh2);
    if (!keys) return fail(std::move(keys.error()));
    return secure_channel_new(std::move(own), keys->host_to_viewer.bytes(),
                              keys->viewer_to_host.bytes(), transcript, identity.public_key());
}

Result<SecureChannel> host_answer_greeting(TcpStream socket, const Identity& identity,
                                           std::span<const std::uint8_t, 32> viewer_ephemeral) {
    Key32 secret{};
    random_bytes(secret);
    auto ch = host_answer_greeting_with(std::move(socket), identity, viewer_ephemeral, secret);
    secure_wipe(secret);
    return ch;
}

// Runs both host steps in one call. They are also available separately, so a caller can read the
// greeting first and answer it later.
Result<SecureChannel> host_handshake(TcpStream socket, const Identity& identity) {
    TcpStream own = std::move(socket);
    auto viewer_ephemeral = host_read_greeting(own);
    if (!viewer_ephemeral) return fail(std::move(viewer_ephemeral.error()));
    return host_answer_greeting(std::move(own), identity, *viewer_ephemeral);
}

// --- Password proof ------------------------------------------------------------

Digest password_proof(std::string_view password, std::span<const std::uint8_t, 32> nonce,
                      std::span<const std::uint8_t, 32> transcript) {
    std::array<std::uint8_t, 64> message{};
    std::memcpy(message.data(), nonce.data(), 32);
    std::memcpy(message.data() + 32, transcript.data(), 32);
    const auto* key = reinterpret_cast<const std::uint8_t*>(password.data());
    return hmac_sha256(std::span(key, password.size()), message);
}

bool verify_password_proof(std::span<const std::uint8_t, 32> proof,
                           std::span<const std::uint8_t, 32> nonce,
                           std::span<const std::uint8_t, 32> transcript, std::string_view candidate) {
    Digest expected = password_proof(candidate, nonce, transcript);
    // Compared in constant time, so the duration does not tell how many leading bytes of a guessed
    // proof were right.
    const bool same = constant_time_equal(expected, proof);
    secure_wipe(expected);
    return same;
}

bool verify_permanent_password_proof(std::span<const std::uint8_t, 32> proof,
                                     std::span<const std::uint8_t, 32> nonce,
                                     std::span<const std::uint8_t, 32> transcript,
                                     std::string_view candidate) {
    return verify_password_proof(proof, nonce, transcript, candidate);
}

}  // namespace vantrel
