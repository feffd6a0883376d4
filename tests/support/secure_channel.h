// Helpers of the secure-channel tests: in-memory byte sources and sinks,
// loopback socket pairs and hex conversion.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transport/secure.h"

namespace vantrel::secure_testing {

using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(const std::string& hex);
std::string to_hex(std::span<const std::uint8_t> bytes);
Bytes bytes_of(std::string_view s);
// A recognisable pattern, different at every offset of a record.
Bytes pattern(std::size_t n, std::uint32_t seed = 1);

// Collects everything written; the test reads `data`.
class MemorySink final : public ByteSink {
public:
    explicit MemorySink(std::shared_ptr<Bytes> out) : out_(std::move(out)) {}
    Status write_all(std::span<const std::uint8_t> data) override;

private:
    std::shared_ptr<Bytes> out_;
};

// Hands out scripted steps: a run of bytes (given out at most `chunk` at a
// time) or an error; then end of stream. `consumed` counts bytes taken.
class MemorySource final : public ByteSource {
public:
    struct Step {
        Bytes bytes;
        std::optional<Error> error;
    };
    explicit MemorySource(Bytes all, std::size_t chunk = SIZE_MAX);
    MemorySource(std::deque<Step> steps, std::size_t chunk, std::shared_ptr<std::size_t> consumed);
    Result<std::size_t> read(std::span<std::uint8_t> out) override;

private:
    std::deque<Step> steps_;
    std::size_t chunk_;
    std::size_t at_ = 0;
    std::shared_ptr<std::size_t> consumed_;
};

// One sealed record as it goes on the wire: length, ciphertext, tag.
Bytes seal_record(std::span<const std::uint8_t, 32> key, std::uint64_t counter,
                  std::span<const std::uint8_t> plaintext);
// A fixed key for record tests.
Key32 test_key(std::uint8_t first = 0x42);

// Two connected loopback sockets (client, accepted server side).
std::pair<TcpStream, TcpStream> loopback_pair();

// Reads one raw record (length field included) off a socket.
Result<Bytes> read_raw_record(TcpStream& s);

}  // namespace vantrel::secure_testing
