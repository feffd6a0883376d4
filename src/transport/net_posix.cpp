// POSIX sockets behind the socket layer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/net.h"
#include "transport/net_sys.h"
#include "ground/syserr.h"

namespace vantrel {
namespace {

// Several system codes share one kind, so callers can branch on the kind without knowing errno
// values. Codes not listed become Other; socket_error still keeps the number.
ErrorKind kind_of(int code) {
    switch (code) {
        case ECONNREFUSED: return ErrorKind::Refused;
        case ECONNRESET:
        case ENETRESET: return ErrorKind::Reset;
        case ECONNABORTED:
        case EPIPE:
        case ESHUTDOWN: return ErrorKind::Aborted;
        case ETIMEDOUT:
        case EAGAIN:  // only after SO_RCVTIMEO/SO_SNDTIMEO: every socket here blocks
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return ErrorKind::TimedOut;
        case EADDRINUSE: return ErrorKind::AddrInUse;
        case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
        case ENOTCONN: return ErrorKind::NotConnected;
        case EINTR: return ErrorKind::Interrupted;
        case EACCES:
        case EPERM: return ErrorKind::PermissionDenied;
        case EAFNOSUPPORT:
        case EPROTONOSUPPORT:
        case EOPNOTSUPP: return ErrorKind::Unsupported;
        default: return ErrorKind::Other;
    }
}

// The code is passed in, not read from errno, because connect_within also reports codes obtained
// through SO_ERROR.
Error socket_error(const std::string& call, int code) {
    return Error::of(kind_of(code), call + ": " + system_error_text(code), code);
}

int fd_of(NativeSocket s) { return static_cast<int>(s); }

// Gives the numeric address without port or brackets, or an empty string for a family other than
// IPv4 and IPv6.
std::string ip_text(const sockaddr_storage& ss) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        if (inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf)) return buf;
    } else if (ss.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf)) return buf;
    }
    return {};
}

// Ports are stored in network byte order, so ntohs is needed before the number is used.
std::uint16_t port_of(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

bool own_name(NativeSocket s, sockaddr_storage& ss) {
    socklen_t len = sizeof ss;
    return ::getsockname(fd_of(s), reinterpret_cast<sockaddr*>(&ss), &len) == 0;
}

// Owns the list from getaddrinfo and frees it on every return path. Pointers into the list are
// valid only while this object lives.
struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head) ::freeaddrinfo(head);
    }
};

Error resolve_error(const std::string& host, int rc) {
    if (rc == EAI_SYSTEM) return socket_error("getaddrinfo " + host, errno);
    const ErrorKind kind = (rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_ADDRFAMILY) ? ErrorKind::NotFound
                                                                                          : ErrorKind::Other;
    return Error::of(kind, "getaddrinfo " + host + ": " + resolver_error_text(rc), rc);
}

// Shared lookup for TCP and UDP. Callers passing AI_NUMERICHOST never query the name service. On
// success the list has at least one entry, which is why they may use out.head without a null
// check.
Status resolve(const std::string& host, std::uint16_t port, int socktype, int flags, int family,
               AddrInfoList& out) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    hints.ai_flags = flags;
    const std::string service = std::to_string(port);
    // An empty host is passed as null, which getaddrinfo reads as "no host given" and answers
    // according to the flags.
    const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &out.head);
    if (rc != 0) return std::unexpected(resolve_error(host, rc));
    return {};
}

Result<NativeSocket> open_socket(int family, int type, int protocol) {
    // SOCK_CLOEXEC sets close-on-exec as the socket is created, so a program started by another
    // thread in between cannot inherit it.
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return fail(socket_error("socket", errno));
    return static_cast<NativeSocket>(fd);
}

// Reads the current flags first and changes only O_NONBLOCK, so other flags on the descriptor
// survive.
Status set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return fail(socket_error("fcntl", errno));
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, wanted) < 0) return fail(socket_error("fcntl", errno));
    return {};
}

// Connects one socket, giving up after `timeout` (zero or less: no limit).
// Always non-blocking underneath, so that an interrupted connect goes on
// waiting instead of being started twice.
Status connect_within(int fd, const sockaddr* addr, socklen_t len, Millis timeout, const std::string& what) {
    if (auto st = set_blocking(fd, false); !st) return st;
    if (::connect(fd, addr, len) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the attempt also
        // goes on in the background, so both cases wait below.
        if (errno != EINPROGRESS && errno != EINTR) return fail(socket_error("connect " + what, errno));
        const bool limited = timeout.count() > 0;
        // A fixed deadline keeps interruptions from extending the limit: if a signal arrives 3 s
        // into an 8 s timeout, the next poll waits only about 5 s.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // A wait of -1 makes poll block without limit, used when the timeout is zero or less.
            int wait_ms = -1;
            if (limited) {
                const auto left =
                    std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0) return fail(ErrorKind::TimedOut, "connect " + what + ": έληξε ο χρόνος αναμονής", ETIMEDOUT);
                wait_ms = static_cast<int>(left);
            }
            pollfd p{fd, POLLOUT, 0};
            const int rc = ::poll(&p, 1, wait_ms);
            if (rc < 0) {
                if (errno == EINTR) continue;
                return fail(socket_error("poll", errno));
            }
            if (rc == 0) continue;  // the deadline check above reports it
            break;
        }
        // poll only tells that the attempt has ended, not how. SO_ERROR holds the outcome, with 0
        // meaning connected.
        int err = 0;
        socklen_t elen = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) != 0)
            return fail(socket_error("getsockopt", errno));
        if (err != 0) return fail(socket_error("connect " + what, err));
    }
    // read and write_all expect a blocking socket, so the mode is restored before success is
    // reported. On the failure paths the socket stays non-blocking, and TcpStream::connect
    // discards it.
    return set_blocking(fd, true);
}

// A zero timeval means no limit, so nullopt, zero and negative values all switch the time-out off.
Status set_timeout(NativeSocket s, int option, std::optional<Millis> t) {
    timeval tv{};
    if (t && t->count() > 0) {
        tv.tv_sec = static_cast<time_t>(t->count() / 1000);
        // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 µs.
        tv.tv_usec = static_cast<suseconds_t>((t->count() % 1000) * 1000);
    }
    if (::setsockopt(fd_of(s), SOL_SOCKET, option, &tv, sizeof tv) != 0)
        return fail(socket_error("setsockopt", errno));
    return {};
}

Status bind_socket(int fd, const sockaddr* addr, socklen_t len, const std::string& what) {
    if (::bind(fd, addr, len) != 0) return fail(socket_error("bind " + what, errno));
    return {};
}

}  // namespace

void ensure_network_started() {}

Error last_socket_error(const char* call) { return socket_error(call, errno); }

Result<std::vector<std::string>> resolve_ip_addresses(const std::string& host) {
    AddrInfoList list;
    // Port 0 is a placeholder, as only the addresses are wanted. Asking for SOCK_STREAM avoids
    // getting the same address once per socket type.
    if (auto st = resolve(host, 0, SOCK_STREAM, 0, AF_UNSPEC, list); !st) return fail(st.error());
    std::vector<std::string> out;
    for (const addrinfo* ai = list.head; ai; ai = ai->ai_next) {
        sockaddr_storage ss{};
        std::memcpy(&ss, ai->ai_addr, ai->ai_addrlen);
        out.push_back(ip_text(ss));
    }
    return out;
}

// ---- TcpStream ------------------------------------------------------------

Result<TcpStream> TcpStream::connect(const std::string& host, std::uint16_t port, Millis timeout) {
    const std::string what = join_host_port(host, port);
    AddrInfoList list;
    if (auto st = resolve(host, port, SOCK_STREAM, 0, AF_UNSPEC, list); !st) return fail(st.error());
    // This error is returned only if the loop makes no attempt; otherwise the last failure
    // replaces it.
    Error last = Error::of(ErrorKind::NotFound, "connect " + what + ": δεν βρέθηκε καμία διεύθυνση");
    for (const addrinfo* ai = list.head; ai; ai = ai->ai_next) {
        auto s = open_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (!s) {
            last = s.error();
            continue;
        }
        // The stream takes ownership before connecting, so a failed attempt closes its socket when
        // the loop moves on. The timeout starts afresh for each address, so the total wait can be
        // several times as long.
        TcpStream stream(*s);
        auto st = connect_within(fd_of(*s), ai->ai_addr, ai->ai_addrlen, timeout, what);
        if (st) return stream;
        last = st.error();
    }
    return fail(std::move(last));
}

// Returns whatever has arrived, which may be less than asked for; read_exact builds on this. A
// signal only restarts the call.
Result<std::size_t> TcpStream::read(std::span<std::uint8_t> out) {
    for (;;) {
        const ssize_t n = ::recv(fd_of(sock_), out.data(), out.size(), 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        return fail(socket_error("recv", errno));
    }
}

Status TcpStream::write_all(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE, which
        // by default ends the process. send may take only part of the data, hence the loop.
        const ssize_t n = ::send(fd_of(sock_), data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(socket_error("send", errno));
        }
        if (n == 0) return fail(ErrorKind::WriteZero, "send: δεν στάλθηκε τίποτα");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status TcpStream::set_read_timeout(std::optional<Millis> t) { return set_timeout(sock_, SO_RCVTIMEO, t); }
Status TcpStream::set_write_timeout(std::optional<Millis> t) { return set_timeout(sock_, SO_SNDTIMEO, t); }

Status TcpStream::set_nodelay(bool on) {
    const int v = on ? 1 : 0;
    if (::setsockopt(fd_of(sock_), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0)
        return fail(socket_error("setsockopt TCP_NODELAY", errno));
    return {};
}

Result<TcpStream> TcpStream::try_clone() const {
    // The duplicate has its own descriptor but shares the connection, so each owner closes its own
    // number and shutdown() on one affects both. Socket options such as time-outs are shared as
    // well.
    const int fd = ::fcntl(fd_of(sock_), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(socket_error("dup", errno));
    return TcpStream(static_cast<NativeSocket>(fd));
}

void TcpStream::shutdown() {
    // Only the connection is ended; the descriptor stays open until the destructor, so another
    // thread's blocked read does not find its number reused.
    if (sock_ != kInvalidSocket) ::shutdown(fd_of(sock_), SHUT_RDWR);
}

// ---- TcpListener ----------------------------------------------------------

Result<TcpListener> TcpListener::bind(const std::string& address, std::uint16_t port) {
    const std::string host = address.empty() ? "0.0.0.0" : address;
    const std::string what = join_host_port(host, port);
    AddrInfoList list;
    if (auto st = resolve(host, port, SOCK_STREAM, AI_PASSIVE | AI_NUMERICHOST, AF_UNSPEC, list); !st)
        return fail(st.error());
    // A numeric address needs no fallback loop, so only the first entry is used.
    const addrinfo* ai = list.head;
    auto s = open_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (!s) return fail(s.error());
    TcpListener listener;
    // From here the listener owns the socket, and the error returns below close it. They build the
    // error first, so that close cannot change the errno they report.
    listener.sock_ = *s;
    // Lets a restarted host take its port back while old connections sit in
    // TIME_WAIT; Linux still refuses a second bind while a listener holds it.
    const int one = 1;
    ::setsockopt(fd_of(*s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (auto st = bind_socket(fd_of(*s), ai->ai_addr, ai->ai_addrlen, what); !st) return fail(st.error());
    if (::listen(fd_of(*s), SOMAXCONN) != 0) return fail(socket_error("listen " + what, errno));
    return listener;
}

Result<TcpStream> TcpListener::accept() {
    for (;;) {
        // accept4 marks the new connection close-on-exec in the same step, matching open_socket.
        const int fd = ::accept4(fd_of(sock_), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return TcpStream(static_cast<NativeSocket>(fd));
        if (errno == EINTR) continue;
        return fail(socket_error("accept", errno));
    }
}

void TcpListener::close() {
    // Linux wakes a thread blocked in accept() only on shutdown, not on close.
    if (sock_ != kInvalidSocket) ::shutdown(fd_of(sock_), SHUT_RDWR);
    net_sys::close_socket(sock_);
    // Resetting the handle makes a second close(), or the destructor after it, do nothing.
    sock_ = kInvalidSocket;
}

// ---- UdpSocket ------------------------------------------------------------

Result<UdpSocket> UdpSocket::bind(const std::string& address, std::uint16_t port) {
    // The default is replaced here rather than left empty, so the text in error messages names the
    // real address.
    const std::string host = address.empty() ? "0.0.0.0" : address;
    const std::string what = join_host_port(host, port);
    AddrInfoList list;
    if (auto st = resolve(host, port, SOCK_DGRAM, AI_PASSIVE | AI_NUMERICHOST, AF_UNSPEC, list); !st)
        return fail(st.error());
    const addrinfo* ai = list.head;
    auto s = open_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (!s) return fail(s.error());
    UdpSocket sock;
    sock.sock_ = *s;
    if (auto st = bind_socket(fd_of(*s), ai->ai_addr, ai->ai_addrlen, what); !st) return fail(st.error());
    return sock;
}

Status UdpSocket::set_broadcast(bool on) {
    const int v = on ? 1 : 0;
    if (::setsockopt(fd_of(sock_), SOL_SOCKET, SO_BROADCAST, &v, sizeof v) != 0)
        return fail(socket_error("setsockopt SO_BROADCAST", errno));
    return {};
}

Status UdpSocket::set_read_timeout(std::optional<Millis> t) { return set_timeout(sock_, SO_RCVTIMEO, t); }

namespace {
// Looks the target up in the socket's own address family, so that the address fits the socket. An
// IPv4 target on an IPv6 socket therefore fails in the lookup, before anything is sent. If the
// family cannot be read, either one is accepted.
Status udp_target(NativeSocket s, const std::string& ip, std::uint16_t port, AddrInfoList& list) {
    sockaddr_storage own{};
    const int family = own_name(s, own) ? own.ss_family : AF_UNSPEC;
    return resolve(ip, port, SOCK_DGRAM, AI_NUMERICHOST, family, list);
}
}  // namespace

// Once the peer is fixed, the system has chosen a route, and local_ip() can report the local
// address used for it.
Status UdpSocket::connect(const std::string& ip, std::uint16_t port) {
    AddrInfoList list;
    if (auto st = udp_target(sock_, ip, port, list); !st) return st;
    for (;;) {
        if (::connect(fd_of(sock_), list.head->ai_addr, list.head->ai_addrlen) == 0) return {};
        if (errno == EINTR) continue;
        return fail(socket_error("connect " + join_host_port(ip, port), errno));
    }
}

Status UdpSocket::send_to(std::span<const std::uint8_t> data, const std::string& ip, std::uint16_t port) {
    AddrInfoList list;
    if (auto st = udp_target(sock_, ip, port, list); !st) return st;
    for (;;) {
        const ssize_t n =
            ::sendto(fd_of(sock_), data.data(), data.size(), MSG_NOSIGNAL, list.head->ai_addr, list.head->ai_addrlen);
        // A datagram is sent whole or not at all, so no loop over a remaining part is needed,
        // unlike in write_all.
        if (n >= 0) return {};
        if (errno == EINTR) continue;
        return fail(socket_error("sendto " + join_host_port(ip, port), errno));
    }
}

Result<UdpSocket::Datagram> UdpSocket::recv_from(std::span<std::uint8_t> out) {
    for (;;) {
        sockaddr_storage from{};
        // recvfrom overwrites len with the sender's address size, so it is set again for each try.
        socklen_t len = sizeof from;
        // MSG_TRUNC makes Linux report the datagram's real length.
        const ssize_t n = ::recvfrom(fd_of(sock_), out.data(), out.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(socket_error("recvfrom", errno));
        }
        // With a 1500-byte buffer and a 2000-byte datagram, n is 2000 although only 1500 bytes
        // were stored. The rest is lost, so the datagram is refused. One of exactly 1500 bytes
        // passes.
        if (static_cast<std::size_t>(n) > out.size())
            return fail(ErrorKind::InvalidData, "recvfrom: πακέτο " + std::to_string(n) +
                                                    " byte, μεγαλύτερο από τον χώρο των " + std::to_string(out.size()));
        return Datagram{static_cast<std::size_t>(n), ip_text(from), port_of(from)};
    }
}

// ---- What net.cpp builds on ----------------------------------------------

namespace net_sys {

void close_socket(NativeSocket s) {
    // Skipping the invalid handle lets destructors and move assignments call this on an empty or
    // moved-from object.
    if (s != kInvalidSocket) ::close(fd_of(s));
}

std::optional<SocketName> local_name(NativeSocket s) {
    sockaddr_storage ss{};
    if (!own_name(s, ss)) return std::nullopt;
    return SocketName{ip_text(ss), port_of(ss)};
}

// getpeername fails on a socket without a peer; nullopt then becomes the empty string in
// peer_address() and peer_ip().
std::optional<SocketName> peer_name(NativeSocket s) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd_of(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return SocketName{ip_text(ss), port_of(ss)};
}

}  // namespace net_sys

}  // namespace vantrel
