// Winsock behind the socket layer.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "drawing/wide.h"
#include "transport/net.h"
#include "transport/net_sys.h"
#include "ground/syserr.h"

namespace vantrel {
namespace {

std::string socket_error_text(int code) {
    const auto c = static_cast<unsigned long>(code);
    // Some systems (Wine among them) carry no message for some Winsock codes;
    // the common network failures have texts of their own in any case.
    if (!net_failure_of_system_code(c) && system_message(c).empty()) {
        switch (code) {
            case WSAECONNABORTED: return "η σύνδεση ματαιώθηκε";
            case WSAEADDRINUSE: return "η διεύθυνση χρησιμοποιείται ήδη";
            case WSAEADDRNOTAVAIL: return "η διεύθυνση δεν είναι διαθέσιμη";
            case WSAENOTCONN: return "δεν υπάρχει σύνδεση";
            case WSAESHUTDOWN: return "η σύνδεση έχει κλείσει";
            case WSAEACCES: return "δεν επιτρέπεται η πρόσβαση";
            default: break;
        }
    }
    return system_error_text(c);
}

// Folds several Winsock codes into one ErrorKind; WSAECONNABORTED and WSAESHUTDOWN, for instance,
// both become Aborted. Unlisted codes become Other, and socket_error keeps the raw number beside
// the kind.
ErrorKind kind_of(int code) {
    switch (code) {
        case WSAECONNREFUSED: return ErrorKind::Refused;
        case WSAECONNRESET:
        case WSAENETRESET: return ErrorKind::Reset;
        case WSAECONNABORTED:
        case WSAESHUTDOWN: return ErrorKind::Aborted;
        // A wait that outlasts the limit from set_timeout ends recv, recvfrom or send with
        // WSAETIMEDOUT, so it reaches callers as TimedOut.
        case WSAETIMEDOUT:
        case WSAEWOULDBLOCK: return ErrorKind::TimedOut;  // every socket here blocks
        case WSAEADDRINUSE: return ErrorKind::AddrInUse;
        case WSAEADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
        case WSAENOTCONN: return ErrorKind::NotConnected;
        case WSAEINTR: return ErrorKind::Interrupted;
        case WSAEACCES: return ErrorKind::PermissionDenied;
        case WSAEAFNOSUPPORT:
        case WSAEPROTONOSUPPORT:
        case WSAEOPNOTSUPP: return ErrorKind::Unsupported;
        // GetAddrInfoW reports an unknown host name with this same Winsock value, which is why
        // resolve can pass its return code through here.
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA: return ErrorKind::NotFound;
        default: return ErrorKind::Other;
    }
}

// The code is passed in rather than read here, because some codes never reach WSAGetLastError:
// GetAddrInfoW returns its own, and a failed background connect leaves its code in SO_ERROR.
Error socket_error(const std::string& call, int code) {
    return Error::of(kind_of(code), call + ": " + socket_error_text(code), code);
}

SOCKET sock_of(NativeSocket s) { return static_cast<SOCKET>(s); }

// Gives the numeric address without the port. An address family other than IPv4 or IPv6, or a
// failed conversion, gives an empty string, which SocketName relies on.
std::string ip_text(const sockaddr_storage& ss) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
        if (inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf)) return buf;
    } else if (ss.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
        if (inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf)) return buf;
    }
    return {};
}

// The port sits in network byte order in both address types, so it must pass through ntohs: the
// bytes 01 BB become 443. Other families give 0.
std::uint16_t port_of(const sockaddr_storage& ss) {
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

// `len` goes in as the room available and comes back as the size used, so it must be set before
// the call. False means the system gave no name, as for a socket that is not yet bound.
bool own_name(NativeSocket s, sockaddr_storage& ss) {
    int len = sizeof ss;
    return ::getsockname(sock_of(s), reinterpret_cast<sockaddr*>(&ss), &len) == 0;
}

// Owns the list that resolve fills and frees it on every way out of the caller. It must be passed
// by reference: a copy would free the same list twice.
struct AddrInfoList {
    ADDRINFOW* head = nullptr;
    ~AddrInfoList() {
        if (head) FreeAddrInfoW(head);
    }
};

// Turns host and port into a list of addresses in `out`, which must come in empty because its head
// is overwritten. With AI_NUMERICHOST in `flags` only a literal address is accepted and no name
// lookup takes place.
Status resolve(const std::string& host, std::uint16_t port, int socktype, int flags, int family,
               AddrInfoList& out) {
    ensure_network_started();
    ADDRINFOW hints{};
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    hints.ai_flags = flags;
    const std::wstring whost = to_wide(host);
    // The port travels as the service name; digits are taken as the port number itself.
    const std::wstring service = std::to_wstring(port);
    const int rc = GetAddrInfoW(host.empty() ? nullptr : whost.c_str(), service.c_str(), &hints, &out.head);
    // The error is the function's return value, not WSAGetLastError.
    if (rc != 0) return std::unexpected(socket_error("getaddrinfo " + host, rc));
    return {};
}

// The overlapped flag is what WSASocketW needs for a socket that behaves like one from socket().
// The caller owns the returned handle.
Result<NativeSocket> open_socket(int family, int type, int protocol) {
    ensure_network_started();
    // Not inherited: the program starts other processes, which must not keep
    // its connections open.
    SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // A system that does not know the no-inherit flag answers WSAEINVAL, so the second try leaves
    // out just that flag. Other errors are final.
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL)
        s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) return fail(socket_error("WSASocketW", WSAGetLastError()));
    return static_cast<NativeSocket>(s);
}

// FIONBIO asks the reverse question: a non-zero value switches blocking off.
Status set_blocking(SOCKET s, bool blocking) {
    u_long nonblocking = blocking ? 0 : 1;
    if (::ioctlsocket(s, FIONBIO, &nonblocking) != 0) return fail(socket_error("ioctlsocket", WSAGetLastError()));
    return {};
}

// Connects one socket, giving up after `timeout` (zero or less: no limit).
Status connect_within(SOCKET s, const sockaddr* addr, int len, Millis timeout, const std::string& what) {
    // A blocking connect offers no time limit of its own, so the socket goes non-blocking for the
    // attempt and select does the waiting.
    if (auto st = set_blocking(s, false); !st) return st;
    if (::connect(s, addr, len) != 0) {
        const int e = WSAGetLastError();
        // These codes mean that the attempt is under way and its outcome still has to be awaited;
        // others are immediate failures. A connect that succeeds at once skips the whole block.
        if (e != WSAEWOULDBLOCK && e != WSAEINPROGRESS && e != WSAEINTR)
            return fail(socket_error("connect " + what, e));
        const bool limited = timeout.count() > 0;
        // A fixed deadline keeps the total within `timeout` even when select is interrupted and
        // started again. The steady clock is not moved by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            timeval tv{};
            if (limited) {
                const auto left =
                    std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count();
                // Less than a whole millisecond left rounds down to 0 and counts as expired.
                if (left <= 0) return fail(ErrorKind::TimedOut, "connect " + what + ": έληξε ο χρόνος αναμονής", WSAETIMEDOUT);
                // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
                tv = {static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
            }
            // select overwrites both sets with its result, so they are built anew on each pass.
            fd_set w;
            fd_set x;
            FD_ZERO(&w);
            FD_ZERO(&x);
            FD_SET(s, &w);
            FD_SET(s, &x);  // Windows reports a failed connect here, not as writable
            // Winsock ignores the first argument. A null timeout waits without limit.
            const int rc = ::select(0, nullptr, &w, &x, limited ? &tv : nullptr);
            if (rc == SOCKET_ERROR) {
                const int se = WSAGetLastError();
                if (se == WSAEINTR) continue;
                return fail(socket_error("select", se));
            }
            // Nothing became ready; the next pass finds the deadline reached and returns TimedOut.
            if (rc == 0) continue;
            break;
        }
        // select only tells that the attempt is over. SO_ERROR tells how: 0 for a connection,
        // otherwise the code of the failure.
        int err = 0;
        int elen = sizeof err;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &elen) != 0)
            return fail(socket_error("getsockopt", WSAGetLastError()));
        if (err != 0) return fail(socket_error("connect " + what, err));
    }
    // The reads and writes of TcpStream expect a blocking socket, so the mode must be put back
    // before the stream is handed out.
    return set_blocking(s, true);
}

// Shared by the read and write limits; `option` chooses SO_RCVTIMEO or SO_SNDTIMEO. Winsock takes
// the limit as a DWORD of milliseconds, and 0 means wait forever, which is what an absent, zero or
// negative `t` gives.
Status set_timeout(NativeSocket s, int option, std::optional<Millis> t) {
    DWORD ms = 0;
    // Clamped before the cast, which would otherwise wrap: 5000000000 ms becomes 4294967294, not
    // about 705 million.
    if (t && t->count() > 0) ms = t->count() >= static_cast<long long>(MAXDWORD) ? MAXDWORD - 1
                                                                               : static_cast<DWORD>(t->count());
    if (::setsockopt(sock_of(s), SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms) != 0)
        return fail(socket_error("setsockopt", WSAGetLastError()));
    return {};
}

std::once_flag wsa_once;

}  // namespace

// May be called from any thread and any number of times: the first call starts Winsock, and calls
// made meanwhile wait for it. resolve and open_socket call it, so the methods that create a socket
// from nothing need no setup.
void ensure_network_started() {
    std::call_once(wsa_once, [] {
        WSADATA data;
        // The failure code is the return value, since WSAGetLastError cannot be relied on before
        // Winsock has started.
        const int rc = WSAStartup(MAKEWORD(2, 2), &data);
        if (rc != 0) fatal("WSAStartup: " + socket_error_text(rc));
    });
}

// Must run right after the failed call and on the same thread, because the code is kept per thread
// and a later socket call may replace it.
Error last_socket_error(const char* call) { return socket_error(call, WSAGetLastError()); }

// Addresses come out in the order the resolver gives them. Asking for SOCK_STREAM alone avoids one
// entry per socket type for the same address, and port 0 merely fills the service field.
Result<std::vector<std::string>> resolve_ip_addresses(const std::string& host) {
    AddrInfoList list;
    if (auto st = resolve(host, 0, SOCK_STREAM, 0, AF_UNSPEC, list); !st) return fail(st.error());
    std::vector<std::string> out;
    for (const ADDRINFOW* ai = list.head; ai; ai = ai->ai_next) {
        // ip_text reads a sockaddr_storage, so the shorter address is copied into a zeroed one.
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
    // Returned as it stands only if the list holds no address; otherwise the latest failure
    // replaces it.
    Error last = Error::of(ErrorKind::NotFound, "connect " + what + ": δεν βρέθηκε καμία διεύθυνση");
    // Addresses are tried one after another and the first that connects wins. `timeout` applies to
    // each separately: two silent addresses with 5 seconds each can take about 10.
    for (const ADDRINFOW* ai = list.head; ai; ai = ai->ai_next) {
        auto s = open_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (!s) {
            last = s.error();
            continue;
        }
        TcpStream stream(*s);
        auto st = connect_within(sock_of(*s), ai->ai_addr, static_cast<int>(ai->ai_addrlen), timeout, what);
        if (st) return stream;
        last = st.error();
    }
    return fail(std::move(last));
}

// Returns as soon as some bytes have arrived, possibly fewer than fit. Zero for a non-empty `out`
// means the end of the stream.
Result<std::size_t> TcpStream::read(std::span<std::uint8_t> out) {
    // recv counts in int, so a larger buffer is offered only up to INT_MAX bytes.
    const int len = out.size() > INT_MAX ? INT_MAX : static_cast<int>(out.size());
    for (;;) {
        const int n = ::recv(sock_of(sock_), reinterpret_cast<char*>(out.data()), len, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        const int e = WSAGetLastError();
        if (e == WSAEINTR) continue;
        // After our own shutdown() (which cancels a pending receive) POSIX
        // reads the end of the stream; so do we.
        if (e == WSAESHUTDOWN || e == WSA_OPERATION_ABORTED) return std::size_t{0};
        return fail(socket_error("recv", e));
    }
}

// Loops because send may take only part of the data. After an error some bytes may already be on
// their way, and the caller is not told how many. Empty data succeeds without a call.
Status TcpStream::write_all(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t left = data.size() - done;
        const int len = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        const int n = ::send(sock_of(sock_), reinterpret_cast<const char*>(data.data() + done), len, 0);
        if (n == SOCKET_ERROR) {
            const int e = WSAGetLastError();
            if (e == WSAEINTR) continue;
            return fail(socket_error("send", e));
        }
        // Without this a send that takes nothing would repeat forever, as `done` would not
        // advance.
        if (n == 0) return fail(ErrorKind::WriteZero, "send: δεν στάλθηκε τίποτα");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status TcpStream::set_read_timeout(std::optional<Millis> t) { return set_timeout(sock_, SO_RCVTIMEO, t); }
Status TcpStream::set_write_timeout(std::optional<Millis> t) { return set_timeout(sock_, SO_SNDTIMEO, t); }

// Switching it on turns off Nagle's algorithm, so small writes go out at once instead of waiting
// to be combined.
Status TcpStream::set_nodelay(bool on) {
    const BOOL v = on ? TRUE : FALSE;
    if (::setsockopt(sock_of(sock_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v) != 0)
        return fail(socket_error("setsockopt TCP_NODELAY", WSAGetLastError()));
    return {};
}

// Makes a second handle to the same connection, each to be closed on its own. The connection is
// shared, so options set through one handle and shutdown() act on both.
Result<TcpStream> TcpStream::try_clone() const {
    WSAPROTOCOL_INFOW info{};
    // Winsock duplicates a socket by describing it for a target process; naming the current
    // process makes the copy usable here.
    if (WSADuplicateSocketW(sock_of(sock_), GetCurrentProcessId(), &info) != 0)
        return fail(socket_error("WSADuplicateSocketW", WSAGetLastError()));
    SOCKET s = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL)
        s = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) return fail(socket_error("WSASocketW", WSAGetLastError()));
    return TcpStream(static_cast<NativeSocket>(s));
}

void TcpStream::shutdown() {
    if (sock_ == kInvalidSocket) return;
    ::shutdown(sock_of(sock_), SD_BOTH);
    // shutdown() alone leaves a receive that is already blocked waiting (on
    // Wine always); cancelling the socket's pending I/O wakes it, on this
    // handle and on its duplicates from try_clone().
    CancelIoEx(reinterpret_cast<HANDLE>(sock_of(sock_)), nullptr);
}

// ---- TcpListener ----------------------------------------------------------

Result<TcpListener> TcpListener::bind(const std::string& address, std::uint16_t port) {
    // An empty address listens on all IPv4 interfaces.
    const std::string host = address.empty() ? "0.0.0.0" : address;
    const std::string what = join_host_port(host, port);
    AddrInfoList list;
    if (auto st = resolve(host, port, SOCK_STREAM, AI_PASSIVE | AI_NUMERICHOST, AF_UNSPEC, list); !st)
        return fail(st.error());
    // A successful lookup has at least one entry, and a literal address needs no choice between
    // several, so the first is taken.
    const ADDRINFOW* ai = list.head;
    auto s = open_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (!s) return fail(s.error());
    TcpListener listener;
    listener.sock_ = *s;
    // Without it another process could bind the same port with SO_REUSEADDR
    // and take over connections meant for this one.
    const BOOL one = TRUE;
    ::setsockopt(sock_of(*s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    // Port 0 lets the system choose a free port; net_sys::local_name can read it afterwards.
    if (::bind(sock_of(*s), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0)
        return fail(socket_error("bind " + what, WSAGetLastError()));
    if (::listen(sock_of(*s), SOMAXCONN) != 0) return fail(socket_error("listen " + what, WSAGetLastError()));
    return listener;
}

Result<TcpStream> TcpListener::accept() {
    for (;;) {
        // The peer's address is not collected here; net_sys::peer_name can ask for it later.
        const SOCKET s = ::accept(sock_of(sock_), nullptr, nullptr);
        if (s != INVALID_SOCKET) {
            // Accepted sockets do not take the listener's no-inherit flag.
            SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            return TcpStream(static_cast<NativeSocket>(s));
        }
        const int e = WSAGetLastError();
        if (e == WSAEINTR) continue;
        return fail(socket_error("accept", e));
    }
}

// Resetting the handle makes a second close() harmless, and keeps it from closing an unrelated
// socket that was given the same number since.
void TcpListener::close() {
    net_sys::close_socket(sock_);
    sock_ = kInvalidSocket;
}

// ---- UdpSocket ------------------------------------------------------------

Result<UdpSocket> UdpSocket::bind(const std::string& address, std::uint16_t port) {
    const std::string host = address.empty() ? "0.0.0.0" : address;
    const std::string what = join_host_port(host, port);
    AddrInfoList list;
    if (auto st = resolve(host, port, SOCK_DGRAM, AI_PASSIVE | AI_NUMERICHOST, AF_UNSPEC, list); !st)
        return fail(st.error());
    const ADDRINFOW* ai = list.head;
    auto s = open_socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (!s) return fail(s.error());
    UdpSocket sock;
    sock.sock_ = *s;
    // Windows would otherwise fail the next recvfrom with WSAECONNRESET after
    // a datagram to a closed port; POSIX reports nothing there, so neither do we.
    BOOL report = FALSE;
    DWORD ignored = 0;
    WSAIoctl(sock_of(*s), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &ignored, nullptr, nullptr);
    // The steps follow TcpListener::bind without listen: a datagram socket can receive once it is
    // bound.
    if (::bind(sock_of(*s), ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0)
        return fail(socket_error("bind " + what, WSAGetLastError()));
    return sock;
}

// Until this is on, the system refuses sends to a broadcast address with WSAEACCES.
Status UdpSocket::set_broadcast(bool on) {
    const BOOL v = on ? TRUE : FALSE;
    if (::setsockopt(sock_of(sock_), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&v), sizeof v) != 0)
        return fail(socket_error("setsockopt SO_BROADCAST", WSAGetLastError()));
    return {};
}

Status UdpSocket::set_read_timeout(std::optional<Millis> t) { return set_timeout(sock_, SO_RCVTIMEO, t); }

namespace {
// Looks the target up in the socket's own address family, since an IPv4 socket cannot send to an
// IPv6 address; such a mismatch already fails in resolve. If the socket has no name yet, either
// family is accepted.
Status udp_target(NativeSocket s, const std::string& ip, std::uint16_t port, AddrInfoList& list) {
    sockaddr_storage own{};
    const int family = own_name(s, own) ? own.ss_family : AF_UNSPEC;
    return resolve(ip, port, SOCK_DGRAM, AI_NUMERICHOST, family, list);
}
}  // namespace

// Sends nothing: it fixes the default target, and from then on the socket receives only datagrams
// from that address and port.
Status UdpSocket::connect(const std::string& ip, std::uint16_t port) {
    AddrInfoList list;
    if (auto st = udp_target(sock_, ip, port, list); !st) return st;
    for (;;) {
        if (::connect(sock_of(sock_), list.head->ai_addr, static_cast<int>(list.head->ai_addrlen)) == 0) return {};
        const int e = WSAGetLastError();
        if (e == WSAEINTR) continue;
        return fail(socket_error("connect " + join_host_port(ip, port), e));
    }
}

// `ip` must be a literal address, and it is parsed again on each call. A datagram goes out whole
// or not at all, so there is no loop over the rest as in write_all.
Status UdpSocket::send_to(std::span<const std::uint8_t> data, const std::string& ip, std::uint16_t port) {
    if (data.size() > INT_MAX) return fail(ErrorKind::InvalidData, "sendto: πολύ μεγάλο πακέτο");
    AddrInfoList list;
    if (auto st = udp_target(sock_, ip, port, list); !st) return st;
    for (;;) {
        const int n = ::sendto(sock_of(sock_), reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()),
                               0, list.head->ai_addr, static_cast<int>(list.head->ai_addrlen));
        if (n != SOCKET_ERROR) return {};
        const int e = WSAGetLastError();
        if (e == WSAEINTR) continue;
        return fail(socket_error("sendto " + join_host_port(ip, port), e));
    }
}

// Takes one datagram per call, together with its sender. A size of 0 is a valid empty datagram,
// not an end of stream.
Result<UdpSocket::Datagram> UdpSocket::recv_from(std::span<std::uint8_t> out) {
    const int len = out.size() > INT_MAX ? INT_MAX : static_cast<int>(out.size());
    for (;;) {
        sockaddr_storage from{};
        int flen = sizeof from;
        const int n = ::recvfrom(sock_of(sock_), reinterpret_cast<char*>(out.data()), len, 0,
                                 reinterpret_cast<sockaddr*>(&from), &flen);
        if (n != SOCKET_ERROR) return Datagram{static_cast<std::size_t>(n), ip_text(from), port_of(from)};
        const int e = WSAGetLastError();
        if (e == WSAEINTR) continue;
        // The datagram did not fit and its tail is lost, so it is reported as InvalidData instead
        // of being handed over cut short.
        if (e == WSAEMSGSIZE)
            return fail(ErrorKind::InvalidData,
                        "recvfrom: πακέτο μεγαλύτερο από τον χώρο των " + std::to_string(out.size()) + " byte", e);
        return fail(socket_error("recvfrom", e));
    }
}

// ---- What net.cpp builds on ----------------------------------------------

namespace net_sys {

void close_socket(NativeSocket s) {
    if (s != kInvalidSocket) ::closesocket(sock_of(s));
}

std::optional<SocketName> local_name(NativeSocket s) {
    sockaddr_storage ss{};
    if (!own_name(s, ss)) return std::nullopt;
    return SocketName{ip_text(ss), port_of(ss)};
}

// nullopt also covers a socket that is not connected.
std::optional<SocketName> peer_name(NativeSocket s) {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getpeername(sock_of(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return SocketName{ip_text(ss), port_of(ss)};
}

}  // namespace net_sys

}  // namespace vantrel
