// libFuzzer target for the record reader of the secure channel.
//
// The input is either the raw record stream (first byte even) or a script
// (first byte odd) that builds records with the session's real key, so that
// the fuzzer also reaches past the tag check: sealed records with the right
// counter, with a wrong counter, empty records and raw bytes. Whatever the
// input, the reader must hand out exactly the plaintext of the records that
// precede the first foreign byte, and then fail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "transport/secure.h"

namespace {

using namespace vantrel;
using Bytes = std::vector<std::uint8_t>;

class FuzzSource final : public ByteSource {
public:
    FuzzSource(const Bytes& data, std::size_t chunk) : data_(data), chunk_(chunk) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        const std::size_t n = std::min({out.size(), chunk_, data_.size() - at_});
        if (n > 0) std::memcpy(out.data(), data_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    const Bytes& data_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

// The viewer-to-host key of a fixed handshake, as a host would read it.
const SessionKeys& fixed_keys() {
    static const SessionKeys keys = [] {
        Key32 viewer{}, identity{}, host{};
        for (std::size_t i = 0; i < 32; ++i) {
            viewer[i] = static_cast<std::uint8_t>(i + 1);
            identity[i] = static_cast<std::uint8_t>(0x40 + i);
            host[i] = static_cast<std::uint8_t>(0x80 + i);
        }
        const Key32 ve = x25519_public_key(viewer);
        const Key32 hi = x25519_public_key(identity);
        const Key32 he = x25519_public_key(host);
        const Digest t = transcript_hash(ve, hi, he);
        auto k = session_keys_from_dh(t, x25519(viewer, he), x25519(viewer, hi));
        if (!k) __builtin_trap();
        return std::move(*k);
    }();
    return keys;
}

void append_record(Bytes& out, std::uint64_t counter, std::span<const std::uint8_t> plain) {
    Bytes body(plain.begin(), plain.end());
    const Tag16 tag = aead_seal(fixed_keys().viewer_to_host.bytes(), record_nonce(counter), body);
    const std::uint32_t len = static_cast<std::uint32_t>(body.size() + 16);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), tag.begin(), tag.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    std::span<const std::uint8_t> in(data + 1, size - 1);

    Bytes stream;
    Bytes expected;  // plaintext the reader must deliver
    bool clean = true;  // nothing foreign in the stream yet
    if ((mode & 1) == 0) {
        stream.assign(in.begin(), in.end());
    } else {
        std::uint64_t counter = 0;
        std::size_t at = 0;
        while (at < in.size()) {
            const std::uint8_t op = in[at++];
            const std::size_t len = std::min<std::size_t>(op >> 2, in.size() - at);
            const auto piece = in.subspan(at, len);
            at += len;
            switch (op & 3) {
                case 0:  // raw bytes
                    stream.insert(stream.end(), piece.begin(), piece.end());
                    if (!piece.empty()) clean = false;
                    break;
                case 1:  // a good record
                    append_record(stream, counter++, piece);
                    if (clean) expected.insert(expected.end(), piece.begin(), piece.end());
                    break;
                case 2:  // a record with a counter from elsewhere
                    append_record(stream, counter + 1 + len, piece);
                    clean = false;
                    break;
                case 3:  // an empty record
                    append_record(stream, counter++, {});
                    break;
            }
        }
    }

    const std::size_t chunk = 1 + ((mode >> 1) & 7) * 37;
    SecureReader reader(std::make_unique<FuzzSource>(stream, chunk), fixed_keys().viewer_to_host.bytes());
    Bytes got;
    Bytes buf(4096);
    const std::size_t asks[] = {1, 3, 64, 4096, 17};
    for (std::size_t i = 0;; ++i) {
        const std::size_t ask = asks[(i + (mode >> 4)) % std::size(asks)];
        auto r = secure_read(reader, std::span(buf).first(ask));
        if (!r) {
            if (r.error().kind != ErrorKind::InvalidData && r.error().kind != ErrorKind::UnexpectedEnd) {
                __builtin_trap();
            }
            if (secure_read(reader, std::span(buf).first(1))) __builtin_trap();  // stays failed
            break;
        }
        if (*r == 0 || *r > ask) __builtin_trap();
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*r));
    }
    if ((mode & 1) == 1 && got != expected) __builtin_trap();
    return 0;
}
