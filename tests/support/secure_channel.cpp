/*
 * Supplies the secure-channel tests with predictable data and with both ends of a byte stream, in
 * memory or over loopback. MemorySink and MemorySource stand in for a socket, the source replaying
 * scripted bytes and errors in order. seal_record builds a record independently of the channel's
 * writer, and read_raw_record takes one off a socket still sealed, so tests can examine or alter
 * exact wire bytes.
 */
#include "support/secure_channel.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vantrel::secure_testing {

Bytes from_hex(const std::string& hex) {
    auto v = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes out;
    // Takes digits in pairs, so an odd last digit is ignored: "abc" gives the single byte 0xAB.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(v(hex[i]) << 4 | v(hex[i + 1])));
    }
    return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char d[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes pattern(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    // A linear congruential generator with unsigned wrap-around: the same seed gives the same
    // bytes, and a shorter pattern is a prefix of a longer one.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return out;
}

Status MemorySink::write_all(std::span<const std::uint8_t> data) {
    out_->insert(out_->end(), data.begin(), data.end());
    return {};
}

MemorySource::MemorySource(Bytes all, std::size_t chunk)
    : chunk_(chunk), consumed_(std::make_shared<std::size_t>(0)) {
    steps_.push_back(Step{std::move(all), std::nullopt});
}

MemorySource::MemorySource(std::deque<Step> steps, std::size_t chunk,
                           std::shared_ptr<std::size_t> consumed)
    : steps_(std::move(steps)), chunk_(chunk), consumed_(std::move(consumed)) {}

Result<std::size_t> MemorySource::read(std::span<std::uint8_t> out) {
    while (!steps_.empty()) {
        Step& s = steps_.front();
        // An error step is reported once and then removed, so the next read goes on with the step
        // after it. Any bytes in the same step are not delivered.
        if (s.error) {
            Error e = *s.error;
            steps_.pop_front();
            return fail(std::move(e));
        }
        // A used-up or empty step is skipped here rather than returned as 0 bytes, which would
        // look like end of stream.
        if (at_ == s.bytes.size()) {
            steps_.pop_front();
            at_ = 0;
            continue;
        }
        // One read does not cross into the next step. Ten bytes with a chunk of 4 and a large
        // buffer come out as 4, 4 and 2.
        const std::size_t n = std::min({out.size(), chunk_, s.bytes.size() - at_});
        std::memcpy(out.data(), s.bytes.data() + at_, n);
        at_ += n;
        *consumed_ += n;
        return n;
    }
    return 0;
}

Bytes seal_record(std::span<const std::uint8_t, 32> key, std::uint64_t counter,
                  std::span<const std::uint8_t> plaintext) {
    Bytes body(plaintext.begin(), plaintext.end());
    // body is encrypted in place, so from here on it holds the ciphertext.
    const Tag16 tag = aead_seal(key, record_nonce(counter), body);
    // The length covers ciphertext and tag but not its own four bytes: 5 plaintext bytes give 21,
    // written 15 00 00 00, in a record of 25 bytes.
    const std::uint32_t len = static_cast<std::uint32_t>(body.size() + 16);
    Bytes out(4 + len);
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(len >> (8 * i));
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!body.empty()) std::memcpy(out.data() + 4, body.data(), body.size());
    std::memcpy(out.data() + 4 + body.size(), tag.data(), 16);
    return out;
}

Key32 test_key(std::uint8_t first) {
    Key32 k{};
    // Consecutive bytes: the default key runs from 0x42 to 0x61.
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
    return k;
}

std::pair<TcpStream, TcpStream> loopback_pair() {
    auto listener = TcpListener::bind("127.0.0.1", 0);
    if (!listener) throw std::runtime_error("bind: " + listener.error().text);
    // Connecting before accepting works on one thread because the system completes the connection
    // in the listener's backlog.
    auto client = TcpStream::connect("127.0.0.1", listener->local_port(), Millis(5000));
    if (!client) throw std::runtime_error("connect: " + client.error().text);
    auto server = listener->accept();
    if (!server) throw std::runtime_error("accept: " + server.error().text);
    return {std::move(*client), std::move(*server)};
}

Result<Bytes> read_raw_record(TcpStream& s) {
    Bytes rec(4);
    if (auto st = s.read_exact(rec); !st) return fail(st.error());
    // The top byte is widened to unsigned first, since shifting 0x80 or more by 24 would overflow
    // an int.
    const std::uint32_t len = rec[0] | rec[1] << 8 | rec[2] << 16 | static_cast<std::uint32_t>(rec[3]) << 24;
    rec.resize(4 + len);
    if (auto st = s.read_exact(std::span(rec).subspan(4)); !st) return fail(st.error());
    return rec;
}

}  // namespace vantrel::secure_testing
