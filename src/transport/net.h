// TCP and UDP sockets over Winsock and POSIX with one error model: system
// codes map to the same `ErrorKind` on both platforms, so everything above
// runs natively in tests and for real in the Windows program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "transport/error.h"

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
    // turn, each within `timeout`.
    static Result<TcpStream> connect(const std::string& host, std::uint16_t port, Millis timeout);
    // "host:port" (or "[v6]:port") form.
    static Result<TcpStream> connect(const std::string& host_port, Millis timeout);

    // Reads up to out.size() bytes; 0 means the peer closed. A read time-out
    // is an error of kind TimedOut.
    Result<std::size_t> read(std::span<std::uint8_t> out);
    // Reads exactly out.size() bytes; an early close is UnexpectedEnd.
    Status read_exact(std::span<std::uint8_t> out);
    // Writes every byte; a time-out is TimedOut, a zero-length write WriteZero.
    Status write_all(std::span<const std::uint8_t> data);

    // nullopt (or zero) means no time-out.
    Status set_read_timeout(std::optional<Millis> t);
    Status set_write_timeout(std::optional<Millis> t);
    Status set_nodelay(bool on);

    // A second owner of the same connection, so that one thread reads while
    // another writes.
    Result<TcpStream> try_clone() const;

    // Shuts down both directions (wakes a reader blocked on the other half).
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
    // with AddrInUse.
    static Result<TcpListener> bind(const std::string& address, std::uint16_t port);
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

    static Result<UdpSocket> bind(const std::string& address, std::uint16_t port);
    Status set_broadcast(bool on);
    Status set_read_timeout(std::optional<Millis> t);
    Status send_to(std::span<const std::uint8_t> data, const std::string& ip, std::uint16_t port);
    struct Datagram {
        std::size_t size;
        std::string from_ip;
        std::uint16_t from_port;
    };
    Result<Datagram> recv_from(std::span<std::uint8_t> out);
    std::uint16_t local_port() const;
    bool valid() const { return sock_ != kInvalidSocket; }

private:
    NativeSocket sock_ = kInvalidSocket;
};

}  // namespace vantrel
