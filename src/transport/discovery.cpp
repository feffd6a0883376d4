// LAN announcements: the datagram, its parser and the map of hosts heard.
#include "transport/discovery.h"

#include <algorithm>
#include <utility>

#include "ground/text.h"

namespace vantrel {

namespace {

bool is_dropped_from_name(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Drops the forbidden characters and keeps at most 64 of the rest.
// Precondition: `name` is valid UTF-8.
std::string clean_valid_name(std::string_view name) {
    std::string out;
    std::size_t kept = 0;
    std::size_t pos = 0;
    while (pos < name.size() && kept < DISCOVERY_NAME_MAX_CHARS) {
        const std::size_t start = pos;
        const char32_t c = next_code_point(name, pos);
        if (is_dropped_from_name(c)) continue;
        out.append(name.substr(start, pos - start));
        ++kept;
    }
    return out;
}

// Decimal digits with an optional leading "+", nothing else; nullopt when
// the value is not below `limit` or the form is wrong.
std::optional<std::uint64_t> parse_plus_decimal(std::string_view s, std::uint64_t limit) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v >= limit) return std::nullopt;  // also keeps v from overflowing
    }
    return v;
}

// The next piece of `rest` up to a line feed (or the end); `rest` moves past
// the line feed. `had_lf` tells whether one ended the piece.
std::string_view next_piece(std::string_view& rest, bool& had_lf) {
    const std::size_t lf = rest.find('\n');
    std::string_view piece = rest.substr(0, lf);
    had_lf = lf != std::string_view::npos;
    rest = had_lf ? rest.substr(lf + 1) : std::string_view{};
    return piece;
}

}  // namespace

// ---- datagram ----------------------------------------------------------

std::string clean_discovery_name(std::string_view name) {
    if (is_valid_utf8(name)) return clean_valid_name(name);
    return clean_valid_name(decode_utf8_lenient(name));
}

std::string encode_discovery_datagram(std::string_view computer_name, DeviceId id, std::uint16_t port) {
    std::string out(DISCOVERY_MAGIC);
    out += '\n';
    out += std::to_string(port);
    out += '\n';
    out += clean_discovery_name(computer_name);
    out += '\n';
    out += device_id_decimal(id);
    return out;
}

std::optional<DiscoveryAnnouncement> parse_discovery_datagram(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    std::string_view rest = bytes;
    bool had_lf = false;
    if (next_piece(rest, had_lf) != DISCOVERY_MAGIC || !had_lf) return std::nullopt;

    const auto port = parse_plus_decimal(next_piece(rest, had_lf), 65536);
    if (!port || *port == 0) return std::nullopt;

    DiscoveryAnnouncement a;
    a.port = static_cast<std::uint16_t>(*port);
    a.name = clean_valid_name(had_lf ? next_piece(rest, had_lf) : std::string_view{});
    if (a.name.empty()) a.name = DISCOVERY_NAME_FALLBACK;
    if (had_lf) {
        if (auto id = parse_plus_decimal(trim_white_space(next_piece(rest, had_lf)), DEVICE_ID_LIMIT)) a.id = *id;
    }
    return a;
}

std::optional<DiscoveryAnnouncement> parse_discovery_datagram(std::span<const std::uint8_t> bytes) {
    return parse_discovery_datagram(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// ---- what the listener found ---------------------------------------------

bool discovery_entry_fresh(const DiscoveryEntry& entry, DiscoveryTime now) {
    return now - entry.last_seen <= DISCOVERY_SHOWN_FOR;
}

bool DiscoveredHosts::record(const std::string& source_ip, DiscoveryEntry entry) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(source_ip); it != entries_.end()) {
        it->second = std::move(entry);
        return true;
    }
    if (entries_.size() >= DISCOVERY_MAX_HOSTS) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.last_seen < b.second.last_seen;
        });
        if (entry.last_seen - oldest->second.last_seen < DISCOVERY_SHOWN_FOR) return false;
        entries_.erase(oldest);
    }
    entries_.emplace(source_ip, std::move(entry));
    return true;
}

std::map<std::string, DiscoveryEntry> DiscoveredHosts::snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::map<std::string, DiscoveryEntry> DiscoveredHosts::fresh(DiscoveryTime now) const {
    std::map<std::string, DiscoveryEntry> out;
    std::lock_guard lock(mutex_);
    for (const auto& [ip, entry] : entries_)
        if (discovery_entry_fresh(entry, now)) out.emplace(ip, entry);
    return out;
}

// ---- what the listener accepts --------------------------------------------

bool handle_discovery_datagram(std::span<const std::uint8_t> bytes, const std::string& from_ip,
                               const std::vector<std::string>& own_addresses, DeviceId own_id,
                               DiscoveredHosts& hosts, DiscoveryTime now) {
    if (std::find(own_addresses.begin(), own_addresses.end(), from_ip) != own_addresses.end()) return false;
    auto a = parse_discovery_datagram(bytes);
    if (!a) return false;
    if (own_id != 0 && a->id == own_id) return false;
    return hosts.record(from_ip, DiscoveryEntry{a->id, std::move(a->name), a->port, now});
}

bool discovery_receive_error_skippable(const Error& e) {
    switch (e.kind) {
        case ErrorKind::InvalidData:  // a datagram too large for the buffer
        case ErrorKind::Reset:        // Windows reports an ICMP "port unreachable" this way
        case ErrorKind::Refused:
        case ErrorKind::Interrupted:
        case ErrorKind::TimedOut:
            return true;
        default:
            return false;
    }
}

}  // namespace vantrel
