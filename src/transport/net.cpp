// The parts of the socket layer that need no system call.
#include "transport/net.h"

namespace vantrel {

Result<HostPort> split_host_port(const std::string& host_port) {
    std::string host;
    std::string port_text;
    if (!host_port.empty() && host_port.front() == '[') {
        const auto close = host_port.find(']');
        if (close == std::string::npos || close + 1 >= host_port.size() || host_port[close + 1] != ':')
            return fail(ErrorKind::InvalidData, "address without a port: " + host_port);
        host = host_port.substr(1, close - 1);
        port_text = host_port.substr(close + 2);
    } else {
        const auto colon = host_port.rfind(':');
        if (colon == std::string::npos)
            return fail(ErrorKind::InvalidData, "address without a port: " + host_port);
        // Several colons without brackets is a bare IPv6 literal, where the
        // port cannot be told from the address.
        if (host_port.find(':') != colon)
            return fail(ErrorKind::InvalidData, "IPv6 address needs brackets: " + host_port);
        host = host_port.substr(0, colon);
        port_text = host_port.substr(colon + 1);
    }
    if (host.empty()) return fail(ErrorKind::InvalidData, "address without a host: " + host_port);
    if (port_text.empty() || port_text.size() > 5)
        return fail(ErrorKind::InvalidData, "invalid port in " + host_port);
    unsigned value = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9') return fail(ErrorKind::InvalidData, "invalid port in " + host_port);
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return fail(ErrorKind::InvalidData, "invalid port in " + host_port);
    return HostPort{std::move(host), static_cast<std::uint16_t>(value)};
}

std::string join_host_port(const std::string& host, std::uint16_t port) {
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

Result<TcpStream> TcpStream::connect(const std::string& host_port, Millis timeout) {
    auto hp = split_host_port(host_port);
    if (!hp) return fail(hp.error());
    return connect(hp->host, hp->port, timeout);
}

Status TcpStream::read_exact(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        auto n = read(out.subspan(done));
        if (!n) return fail(n.error());
        if (*n == 0)
            return fail(ErrorKind::UnexpectedEnd, "connection closed after " + std::to_string(done) + " of " +
                                                      std::to_string(out.size()) + " bytes");
        done += *n;
    }
    return {};
}

}  // namespace vantrel
