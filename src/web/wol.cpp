/*
 * Fetches wake-up tasks from the web service and sends magic packets into the local network. The
 * task's address texts arrive here unparsed: `parse_mac_address` must first turn the hardware
 * address into the six bytes that `send_wake_on_lan` takes, while the IP text may be malformed and
 * then merely adds no destination. Sending combines the sources, the destinations and both ports,
 * and counts the successes.
 */
#include "web/wol.h"

#include <algorithm>

#include "transport/net.h"

namespace vantrel {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four numbers of a dotted IPv4 address, each 0..255 with 1-3 digits.
std::optional<std::array<unsigned, 4>> parse_ipv4(std::string_view s) {
    std::array<unsigned, 4> out{};
    std::size_t part = 0;
    std::size_t digits = 0;
    unsigned value = 0;
    for (const char c : s) {
        if (c == '.') {
            // A dot needs digits before it and may close only the first three numbers, which rules
            // out "1..2.3" and keeps `out[part++]` off the last slot.
            if (digits == 0 || part == 3) return std::nullopt;
            out[part++] = value;
            value = 0;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 3) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 255) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // The last number has no dot after it, so it is checked and stored here; "1.2.3." fails for
    // lack of digits.
    if (digits == 0 || part != 3) return std::nullopt;
    out[3] = value;
    return out;
}

std::optional<std::string> network_broadcast(std::string_view ip) {
    const auto a = parse_ipv4(ip);
    if (!a) return std::nullopt;
    return std::to_string((*a)[0]) + "." + std::to_string((*a)[1]) + "." + std::to_string((*a)[2]) + ".255";
}

}  // namespace

bool is_dotted_ipv4(std::string_view text) { return parse_ipv4(text).has_value(); }

Result<std::vector<WolTask>> fetch_wol_tasks(const HttpsTransport& transport, const std::string& token) {
    auto r = web_json_request(transport, "GET", "/api/app/tasks", std::nullopt, token);
    if (!r) return fail(std::move(r.error()));
    std::vector<WolTask> out;
    if (r->status != 200) return out;
    const JsonValue& tasks = r->value.member("tasks");
    for (const JsonValue& t : tasks.elements()) {
        if (!t.is_object()) continue;
        const JsonValue& type = t.member("type");
        // Tasks of other types are skipped, not treated as errors, so they do not hide the "wol"
        // ones.
        if (!type.is_string() || type.text() != "wol") continue;
        out.push_back({t.member("mac").text(), t.member("ip").text(), t.member("name").text()});
    }
    return out;
}

Result<std::vector<WolTask>> fetch_wol_tasks(const std::string& token) { return fetch_wol_tasks(system_https(), token); }

std::optional<MacAddress> parse_mac_address(std::string_view text) {
    MacAddress mac{};
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == ' ' || c == '-' || c == ':') continue;
        const int v = hex_value(c);
        // Refusing a thirteenth digit here keeps `digits / 2` within the six bytes.
        if (v < 0 || digits == 12) return std::nullopt;
        // Two digits share a byte, the high half first: "3C" stores 0x03, then 0x03 << 4 | 0x0C =
        // 0x3C.
        mac[digits / 2] = static_cast<std::uint8_t>(mac[digits / 2] << 4 | v);
        ++digits;
    }
    if (digits != 12) return std::nullopt;
    if (mac == MacAddress{} || mac == MacAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}) return std::nullopt;
    return mac;
}

std::array<std::uint8_t, MAGIC_PACKET_SIZE> magic_packet(const MacAddress& mac) {
    std::array<std::uint8_t, MAGIC_PACKET_SIZE> p{};
    std::fill(p.begin(), p.begin() + 6, 0xFF);
    // Copy i starts at 6 + 6 * i; the last one starts at 96 and ends exactly at the packet's 102
    // bytes.
    for (std::size_t i = 0; i < 16; ++i) std::copy(mac.begin(), mac.end(), p.begin() + 6 + 6 * i);
    return p;
}

std::vector<std::string> wol_destinations(const std::optional<std::string>& task_ip,
                                          const std::vector<std::string>& local_addresses) {
    std::vector<std::string> out{"255.255.255.255"};
    if (task_ip)
        if (auto b = network_broadcast(*task_ip)) out.push_back(*b);
    for (const auto& ip : local_addresses) {
        auto b = network_broadcast(ip);
        if (b && std::find(out.begin(), out.end(), *b) == out.end()) out.push_back(*b);
    }
    return out;
}

std::vector<std::string> wol_sources(const std::vector<std::string>& local_addresses) {
    std::vector<std::string> out = local_addresses;
    // The wildcard address leaves the choice of interface to the system and keeps one source when
    // no local address is known.
    out.push_back("0.0.0.0");
    return out;
}

std::size_t send_wake_on_lan(const MacAddress& mac, const std::optional<std::string>& task_ip,
                             const std::vector<std::string>& local_addresses) {
    const auto packet = magic_packet(mac);
    const auto destinations = wol_destinations(task_ip, local_addresses);
    std::size_t sent = 0;
    for (const auto& source : wol_sources(local_addresses)) {
        // Port 0 lets the system pick a free local port. Broadcasting is enabled before the first
        // send because a socket may not send to a broadcast address without it. Two local
        // addresses and three destinations give at most 3 * 3 * 2 = 18 datagrams.
        auto sock = UdpSocket::bind(source, 0);
        if (!sock) continue;
        (void)sock->set_broadcast(true);
        for (const auto& d : destinations)
            for (const std::uint16_t port : WOL_PORTS)
                if (sock->send_to(packet, d, port)) ++sent;
    }
    return sent;
}

}  // namespace vantrel
