// The parts of the socket layer common to both systems; each system's calls
// stay behind net_sys.h in net_posix.cpp and net_win.cpp.
#include "transport/net.h"

#include "transport/net_sys.h"

namespace vantrel {

// Finds where the host ends, by bracket or by single colon, then checks both parts the same way.
// Error texts quote the whole input, so the user sees what was rejected.
Result<HostPort> split_host_port(const std::string& host_port) {
    std::string host;
    std::string port_text;
    if (!host_port.empty() && host_port.front() == '[') {
        const auto close = host_port.find(']');
        // The bracket must be followed directly by a colon; "[::1]" and "[::1]7821" both fail
        // here.
        if (close == std::string::npos || close + 1 >= host_port.size() || host_port[close + 1] != ':')
            return fail(ErrorKind::InvalidData, "η διεύθυνση «" + host_port + "» δεν έχει θύρα");
        // For "[::1]:7821" close is 4, so the host is the 3 characters from index 1 and the port
        // text starts at index 6.
        host = host_port.substr(1, close - 1);
        port_text = host_port.substr(close + 2);
    } else {
        const auto colon = host_port.rfind(':');
        if (colon == std::string::npos)
            return fail(ErrorKind::InvalidData, "η διεύθυνση «" + host_port + "» δεν έχει θύρα");
        // Several colons without brackets is a bare IPv6 literal, where the
        // port cannot be told from the address.
        if (host_port.find(':') != colon)
            return fail(ErrorKind::InvalidData, "η διεύθυνση IPv6 «" + host_port + "» γράφεται σε αγκύλες πριν από τη θύρα, π.χ. [::1]:7821");
        host = host_port.substr(0, colon);
        port_text = host_port.substr(colon + 1);
    }
    if (host.empty()) return fail(ErrorKind::InvalidData, "η διεύθυνση «" + host_port + "» δεν έχει υπολογιστή πριν από τη θύρα");
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before the
    // range check.
    if (port_text.empty() || port_text.size() > 5)
        return fail(ErrorKind::InvalidData, "μη έγκυρη θύρα στη διεύθυνση «" + host_port + "»");
    unsigned value = 0;
    for (char c : port_text) {
        // Signs and spaces are refused too, since only the digits 0 to 9 pass.
        if (c < '0' || c > '9') return fail(ErrorKind::InvalidData, "μη έγκυρη θύρα στη διεύθυνση «" + host_port + "»");
        // "7821" grows as 7, 78, 782, 7821.
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return fail(ErrorKind::InvalidData, "μη έγκυρη θύρα στη διεύθυνση «" + host_port + "»");
    return HostPort{std::move(host), static_cast<std::uint16_t>(value)};
}

std::string join_host_port(const std::string& host, std::uint16_t port) {
    // A colon in the host marks an IPv6 literal; the brackets let split_host_port read the result
    // back.
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

// ---- TcpStream ------------------------------------------------------------

TcpStream& TcpStream::operator=(TcpStream&& o) noexcept {
    // Without this test, assigning a stream to itself would close its own socket and lose the
    // handle.
    if (this != &o) {
        net_sys::close_socket(sock_);
        sock_ = o.sock_;
        // Emptying the source leaves one owner, so the handle is not closed twice.
        o.sock_ = kInvalidSocket;
    }
    return *this;
}

TcpStream::~TcpStream() { net_sys::close_socket(sock_); }

Result<TcpStream> TcpStream::connect(const std::string& host_port, Millis timeout) {
    auto hp = split_host_port(host_port);
    if (!hp) return fail(hp.error());
    return connect(hp->host, hp->port, timeout);
}

// Keeps reading into the unfilled tail until the span is full. An empty span succeeds without
// touching the socket. After a failure, the first bytes of out may already be overwritten.
Status TcpStream::read_exact(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto n = read(out.subspan(done));
        if (!n) return fail(n.error());
        if (*n == 0)
            return fail(ErrorKind::UnexpectedEnd, "η σύνδεση έκλεισε μετά από " + std::to_string(done) + " από τα " +
                                                      std::to_string(out.size()) + " byte");
        done += *n;
    }
    return {};
}

// Asks the system on each call, so an unconnected or empty stream gives an empty string, not an
// error.
std::string TcpStream::peer_address() const {
    const auto name = net_sys::peer_name(sock_);
    return name ? join_host_port(name->ip, name->port) : std::string{};
}

std::string TcpStream::peer_ip() const {
    const auto name = net_sys::peer_name(sock_);
    return name ? name->ip : std::string{};
}

std::uint16_t TcpStream::local_port() const {
    const auto name = net_sys::local_name(sock_);
    return name ? name->port : 0;
}

// ---- TcpListener ----------------------------------------------------------

TcpListener& TcpListener::operator=(TcpListener&& o) noexcept {
    if (this != &o) {
        // close() also resets sock_, and it must run before the new handle is stored or the old
        // socket would leak.
        close();
        sock_ = o.sock_;
        o.sock_ = kInvalidSocket;
    }
    return *this;
}

TcpListener::~TcpListener() { close(); }

// After a bind to port 0 this tells which port the system chose; 0 means the name could not be
// read.
std::uint16_t TcpListener::local_port() const {
    const auto name = net_sys::local_name(sock_);
    return name ? name->port : 0;
}

// ---- UdpSocket ------------------------------------------------------------

UdpSocket& UdpSocket::operator=(UdpSocket&& o) noexcept {
    // Same ownership transfer as TcpStream: close the old socket, take the new one, empty the
    // source.
    if (this != &o) {
        net_sys::close_socket(sock_);
        sock_ = o.sock_;
        o.sock_ = kInvalidSocket;
    }
    return *this;
}

UdpSocket::~UdpSocket() { net_sys::close_socket(sock_); }

std::uint16_t UdpSocket::local_port() const {
    const auto name = net_sys::local_name(sock_);
    return name ? name->port : 0;
}

std::string UdpSocket::local_ip() const {
    const auto name = net_sys::local_name(sock_);
    return name ? name->ip : std::string{};
}

}  // namespace vantrel
