#include "support/web_standin.h"

#include <chrono>
#include <cstdio>

#include "ground/env.h"
#include "ground/text.h"
#include "transport/net.h"

namespace vantrel::testing {

namespace {

std::string hex(std::string_view s) {
    return lower_hex(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

std::string unhex(std::string_view h) {
    std::string out;
    // The bound i + 1 < size() also holds up for an empty string, and it drops an odd last digit:
    // "4a4" gives the single byte 0x4a. std::stoi throws when a pair has no digit to convert, so
    // the input must be hex.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

}  // namespace

std::string standin_fill(std::size_t size, const std::string& prefix, std::optional<std::size_t> flip) {
    std::string out(size, '\0');
    // 251 is prime, so the pattern doesn't line up with power-of-two buffers: offset 256 holds 5,
    // not 0, and a lost or repeated block shows as a mismatch.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 251);
    for (std::size_t i = 0; i < prefix.size() && i < size; ++i) out[i] = prefix[i];
    // Done after the prefix is in place, so the flipped byte may lie inside the prefix. An offset
    // past the end changes nothing.
    if (flip && *flip < size) out[*flip] = static_cast<char>(out[*flip] ^ 0x01);
    return out;
}

std::optional<WebStandin> WebStandin::from_env() {
    auto a = get_env("VANTREL_WEB_STANDIN");
    // A variable that is set but empty counts as unset.
    if (!a || a->empty()) return std::nullopt;
    return WebStandin(*a);
}

Result<std::string> WebStandin::command(const std::string& line) {
    auto s = TcpStream::connect(address_, std::chrono::milliseconds(5000));
    if (!s) return fail(s.error());
    s->set_read_timeout(std::chrono::milliseconds(10000));
    const std::string out = line + "\n";
    if (auto w = s->write_all(std::span(reinterpret_cast<const std::uint8_t*>(out.data()), out.size())); !w)
        return fail(w.error());
    std::string reply;
    std::uint8_t buf[65536];
    for (;;) {
        auto n = s->read(buf);
        if (!n) return fail(n.error());
        // The peer's close marks the end of the reply, which is why it needs no length, and why
        // each command takes a new connection.
        if (*n == 0) break;
        reply.append(reinterpret_cast<const char*>(buf), *n);
    }
    return reply;
}

Status WebStandin::answer(const StandinAnswer& a) {
    std::string line = "SCRIPT status=" + std::to_string(a.status) + " delay=" + std::to_string(a.delay_ms);
    if (a.silence) line += " silence=1";
    if (!a.location.empty()) line += " location=" + hex(a.location);
    // A fill size wins over a body, which is then not sent, and prefix and flip go out only along
    // with a fill. With fill_size 1000 and flip 7 the line is "SCRIPT status=200 delay=0 fill=1000
    // flip=7".
    if (a.fill_size) {
        line += " fill=" + std::to_string(*a.fill_size);
        if (!a.fill_prefix.empty()) line += " prefix=" + hex(a.fill_prefix);
        if (a.flip) line += " flip=" + std::to_string(*a.flip);
    } else if (!a.body.empty()) {
        line += " body=" + hex(a.body);
    }
    auto r = command(line);
    if (!r) return fail(r.error());
    // The comparison includes the newline; whatever else came back becomes the error text.
    if (*r != "OK\n") return fail(ErrorKind::Other, "stand-in: " + *r);
    return {};
}

Status WebStandin::use_untrusted_certificate(bool untrusted) {
    auto r = command(untrusted ? "CERT untrusted" : "CERT trusted");
    if (!r) return fail(r.error());
    return {};
}

Status WebStandin::reset() {
    auto r = command("RESET");
    if (!r) return fail(r.error());
    return {};
}

Result<std::vector<RecordedRequest>> WebStandin::take() {
    auto r = command("TAKE");
    if (!r) return fail(r.error());
    std::vector<RecordedRequest> out;
    std::size_t pos = 0;
    while (pos < r->size()) {
        const std::size_t nl = r->find('\n', pos);
        if (nl == std::string::npos) break;
        const std::string line = r->substr(pos, nl - pos);
        pos = nl + 1;
        if (line.starts_with("REQ ")) {
            // In "REQ GET 2f78" the search from offset 4 finds the space at 7, so the method is
            // the three characters "GET" and the path is the hex from 8 on, "/x".
            const std::size_t sp = line.find(' ', 4);
            out.push_back({line.substr(4, sp - 4), unhex(line.substr(sp + 1)), {}, {}});
        } else if (line.starts_with("H ") && !out.empty()) {
            // Belongs to the request opened by the latest REQ line.
            out.back().header_lines.push_back(unhex(line.substr(2)));
        } else if (line.starts_with("B ") && !out.empty()) {
            out.back().body = unhex(line.substr(2));
        } else if (line == "END") {
            return out;
        }
    }
    // Without END the list may be cut short, so the requests parsed so far are dropped instead of
    // returned.
    return fail(ErrorKind::UnexpectedEnd, "stand-in: no END");
}

Result<std::vector<CapturedDatagram>> WebStandin::take_datagrams() {
    auto r = command("UDP");
    if (!r) return fail(r.error());
    std::vector<CapturedDatagram> out;
    std::size_t pos = 0;
    while (pos < r->size()) {
        const std::size_t nl = r->find('\n', pos);
        if (nl == std::string::npos) break;
        const std::string line = r->substr(pos, nl - pos);
        pos = nl + 1;
        if (line == "END") return out;
        char from[64], to[64];
        unsigned from_port = 0, to_port = 0;
        // As long as the whole line, so the unbounded %s below can't overrun it. The widths of 63
        // leave room for the terminator in the 64-byte arrays.
        std::string data(line.size(), '\0');
        if (std::sscanf(line.c_str(), "D %63s %u %63s %u %s", from, &from_port, to, &to_port, data.data()) != 5)
            return fail(ErrorKind::InvalidData, "stand-in: " + line);
        // c_str() ends the text at the terminator sscanf wrote, which cuts off the zero padding
        // left in the buffer.
        out.push_back({from, static_cast<std::uint16_t>(from_port), to, static_cast<std::uint16_t>(to_port), unhex(data.c_str())});
    }
    return fail(ErrorKind::UnexpectedEnd, "stand-in: no END");
}

// The first line starting with "Accept:", in that exact case, opens the result: Host, Accept,
// Range gives Accept and Range. Without such a line the result is empty.
std::vector<std::string> program_header_lines(const RecordedRequest& r) {
    for (std::size_t i = 0; i < r.header_lines.size(); ++i) {
        if (r.header_lines[i].starts_with("Accept:"))
            return std::vector<std::string>(r.header_lines.begin() + static_cast<std::ptrdiff_t>(i), r.header_lines.end());
    }
    return {};
}

}  // namespace vantrel::testing
