// TCP and UDP sockets over Winsock and POSIX with one error model: system
// codes map to the same `ErrorKind` on both platforms, so everything above
// runs natively in tests and for real in the Windows program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ground/error.h"

namespace vantrel {

using Millis = std::chrono::milliseconds;

// Socket handle type wide enough for both platforms (SOCKET is 64-bit on Win64).
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kInvalidSocket = -1;

// Starts Winsock once per process (no-op natively). Called by every
// constructor below, so callers need not.
void ensure_network_started();

// Builds an error from the last socket error of the calling thread, with the
// call's name in the text.
Error last_socket_error(const char* call);

struct HostPort {
    std::string host;  // without the brackets of an IPv6 literal
    std::uint16_t port = 0;
};

// Splits "host:port" or "[v6]:port". The port must be 1-65535 in decimal;
// an unbracketed text with several colons is refused (InvalidData).
Result<HostPort> split_host_port(const std::string& host_port);
// The reverse: "host:port", or "[host]:port" when host contains a colon.
std::string join_host_port(const std::string& host, std::uint16_t port);

// Every address `host` resolves to, as numeric text, in the resolver's order.
// May query the name service: only for names the program means to reach.
Result<std::vector<std::string>> resolve_ip_addresses(const std::string& host);

// One connected TCP socket, owned. Move-only; closes on destruction.
class TcpStream {
public:
    TcpStream() = default;
    explicit TcpStream(NativeSocket s) : sock_(s) {}
    TcpStream(TcpStream&& o) noexcept : sock_(o.sock_) { o.sock_ = kInvalidSocket; }
    TcpStream& operator=(TcpStream&& o) noexcept;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    ~TcpStream();

    // Resolves `host` (name or IPv4/IPv6 literal) and tries each address in
    // turn, each within `timeout` (zero or less: no limit but the system's).
    // The stream is blocking afterwards, without read or write time-outs.
    static Result<TcpStream> connect(const std::string& host, std::uint16_t port, Millis timeout);
    // "host:port" (or "[v6]:port") form.
    static Result<TcpStream> connect(const std::string& host_port, Millis timeout);

    // Reads up to out.size() bytes; 0 means the peer closed (or shutdown()
    // ran). A read time-out is an error of kind TimedOut.
    Result<std::size_t> read(std::span<std::uint8_t> out);
    // Reads exactly out.size() bytes; an early close is UnexpectedEnd.
    Status read_exact(std::span<std::uint8_t> out);
    // Writes every byte; a time-out is TimedOut, a zero-length write WriteZero.
    // After a time-out part of the data may have left: drop the connection.
    Status write_all(std::span<const std::uint8_t> data);

    // nullopt (or zero) means no time-out.
    Status set_read_timeout(std::optional<Millis> t);
    Status set_write_timeout(std::optional<Millis> t);
    Status set_nodelay(bool on);

    // A second owner of the same connection, so that one thread reads while
    // another writes.
    Result<TcpStream> try_clone() const;

    // Shuts down both directions of the connection (shared with every clone):
    // a read blocked in another thread, on this stream or a clone, returns 0,
    // and so does every later read; writes fail with Aborted.
    void shutdown();

    // "a.b.c.d:port" of the other end, or empty when unknown.
    std::string peer_address() const;
    std::string peer_ip() const;
    std::uint16_t local_port() const;

    bool valid() const { return sock_ != kInvalidSocket; }
    NativeSocket native() const { return sock_; }

private:
    NativeSocket sock_ = kInvalidSocket;
};

// A listening TCP socket, owned.
class TcpListener {
public:
    TcpListener() = default;
    TcpListener(TcpListener&& o) noexcept : sock_(o.sock_) { o.sock_ = kInvalidSocket; }
    TcpListener& operator=(TcpListener&& o) noexcept;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    // One bind attempt; no address reuse on Windows, so a busy port fails
    // with AddrInUse. Numeric address only; empty means every IPv4
    // interface; port 0 lets the system choose (see local_port).
    static Result<TcpListener> bind(const std::string& address, std::uint16_t port);
    // Waits for the next connection (EINTR retried).
    Result<TcpStream> accept();
    std::uint16_t local_port() const;
    void close();
    bool valid() const { return sock_ != kInvalidSocket; }

private:
    NativeSocket sock_ = kInvalidSocket;
};

// A UDP socket, owned.
class UdpSocket {
public:
    UdpSocket() = default;
    UdpSocket(UdpSocket&& o) noexcept : sock_(o.sock_) { o.sock_ = kInvalidSocket; }
    UdpSocket& operator=(UdpSocket&& o) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket();

    // Numeric address only (empty: 0.0.0.0); port 0 lets the system choose.
    static Result<UdpSocket> bind(const std::string& address, std::uint16_t port);
    Status set_broadcast(bool on);
    // Fixes the peer; for UDP this only selects the route, nothing is sent.
    Status connect(const std::string& ip, std::uint16_t port);
    Status set_read_timeout(std::optional<Millis> t);
    // `ip` is numeric; no name is resolved here.
    Status send_to(std::span<const std::uint8_t> data, const std::string& ip, std::uint16_t port);
    struct Datagram {
        std::size_t size;
        std::string from_ip;
        std::uint16_t from_port;
    };
    // Receives one datagram. A time-out is TimedOut; a datagram larger than
    // `out` is dropped and reported as InvalidData on both platforms.
    Result<Datagram> recv_from(std::span<std::uint8_t> out);
    std::uint16_t local_port() const;
    // Numeric local address ("0.0.0.0" until connected or sent from), or
    // empty when unknown.
    std::string local_ip() const;
    bool valid() const { return sock_ != kInvalidSocket; }

private:
    NativeSocket sock_ = kInvalidSocket;
};

}  // namespace vantrel
