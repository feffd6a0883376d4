/*
 * Opens the connection to a server and exchanges text lines over it. Connecting splits the
 * address, resolves the name and tries the results in order; the two line functions then work on
 * the stream it returned.
 */
#include "transport/idlines.h"

#include <array>

#include "ground/text.h"

namespace vantrel {

Result<TcpStream> connect_server(const std::string& address) {
    auto hp = split_host_port(address);
    if (!hp) return fail(hp.error());
    auto ips = resolve_ip_addresses(hp->host);
    if (!ips) return fail(ips.error());
    if (ips->empty()) return fail(ErrorKind::Other, "δεν βρέθηκε ο server " + address);
    Error last;
    for (const std::string& ip : *ips) {
        auto s = TcpStream::connect(ip, hp->port, std::chrono::seconds(8));
        if (s) {
            (void)s->set_nodelay(true);
            return s;
        }
        last = s.error();
    }
    // The list was not empty, so last holds the error of the final address tried.
    return fail(last);
}

Result<std::string> read_server_line(TcpStream& s) {
    std::string bytes;
    std::array<std::uint8_t, 1> b{};
    for (;;) {
        auto n = s.read(b);
        if (!n) return fail(n.error());
        if (*n == 0) return fail(ErrorKind::UnexpectedEnd, "η σύνδεση έκλεισε");
        if (b[0] == '\n') {
            const std::string text = decode_utf8_lenient(bytes);
            return std::string(trim_white_space(text));
        }
        bytes.push_back(static_cast<char>(b[0]));
        // The line feed is tested first, so 4096 bytes plus a line feed pass, while a 4097th text
        // byte fails.
        if (bytes.size() > MAX_SERVER_LINE) return fail(ErrorKind::InvalidData, "πολύ μεγάλη γραμμή");
    }
}

Status write_server_line(TcpStream& s, std::string_view line) {
    // The copy lets text and line feed leave through one write_all call.
    std::string out(line);
    out.push_back('\n');
    return s.write_all({reinterpret_cast<const std::uint8_t*>(out.data()), out.size()});
}

}  // namespace vantrel
