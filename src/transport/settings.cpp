/*
 * Answers where per-user data lives, which ID server to use, whether strict access is on, and
 * which IPv4 addresses this computer has. Nothing is cached: environment variables and files are
 * read on each call, so a changed KIVRA_HOME takes effect at the next one. Most lookups are chains
 * of fallbacks in a fixed order, where a blank or unreadable source passes the question on. The
 * address list joins the local end of a UDP route with the resolved computer name, and both pass
 * through the same filter.
 */
#include "transport/settings.h"

#include <array>

#include "ground/env.h"
#include "ground/files.h"
#include "ground/text.h"

namespace vantrel {
namespace {

// Dotted-quad IPv4 text to its four bytes; nullopt for anything else.
std::optional<std::array<unsigned, 4>> parse_ipv4(std::string_view s) {
    std::array<unsigned, 4> parts{};
    std::size_t part = 0;
    std::size_t digits = 0;
    for (char c : s) {
        if (c == '.') {
            // A dot needs a digit before it, which rejects "1..2.3". A fourth dot would make part
            // 4, past the end of the array, so it fails here before any digit is stored there.
            if (digits == 0 || ++part > 3) return std::nullopt;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
            // Checked after each digit, so the value cannot grow far: "256" passes through 2 and
            // 25 and fails at 256. Leading zeros count as digits but stay decimal, so "010" is 10.
            if (++digits > 3 || parts[part] > 255) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // No dot follows the last number, so it is checked here: "1.2.3." arrives with part 3 but
    // digits 0.
    if (part != 3 || digits == 0) return std::nullopt;
    return parts;
}

// Rejects addresses other machines cannot use to reach this one: unspecified, loopback and
// link-local. Private ranges such as 192.168.x.x pass.
bool usable_ipv4(const std::string& ip) {
    auto p = parse_ipv4(ip);
    if (!p) return false;
    const auto& a = *p;
    if (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) return false;
    if (a[0] == 127) return false;
    if (a[0] == 169 && a[1] == 254) return false;
    return true;
}

}  // namespace

std::string data_dir() {
    if (auto home = get_env("KIVRA_HOME")) return *home;
    if (auto appdata = get_env("APPDATA")) return join_path(*appdata, "Vantrel");
    if (auto home = get_env("HOME")) return join_path(*home, ".vantrel");
    return join_path(temp_dir(), ".vantrel");
}

void set_home_env(const std::string& folder) {
    if (auto st = set_env("KIVRA_HOME", folder); !st) fatal(st.error().text);
}

std::string with_default_port(const std::string& address) {
    if (address.find(':') != std::string::npos) return address;
    return address + ":" + std::to_string(DEFAULT_ID_SERVER_PORT);
}

std::optional<std::string> server_from_config(std::string_view text) {
    constexpr std::string_view key = "server=";
    std::size_t pos = 0;
    // With <=, empty text or text ending in a newline still gets one last empty line; the loop
    // then leaves through the break on last.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        const bool last = nl == std::string_view::npos;
        if (last) nl = text.size();
        std::string_view line = text.substr(pos, nl - pos);
        if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = trim_white_space(line);
        if (trimmed.starts_with(key)) {
            const std::string_view rest = trim_white_space(trimmed.substr(key.size()));
            // A blank value does not end the search: "server=" followed by a line "server=a" gives
            // "a".
            if (!rest.empty()) return std::string(rest);
        }
        if (last) break;
        pos = nl + 1;
    }
    return std::nullopt;
}

std::string id_server_address(const std::string& data_folder) {
    if (auto env = get_env("KIVRA_SERVER")) {
        const std::string_view t = trim_white_space(*env);
        if (!t.empty()) return with_default_port(std::string(t));
    }
    // A file that is missing, unreadable or not UTF-8 names no server.
    if (auto text = read_file_text(join_path(data_folder, "config.txt")); text && is_valid_utf8(*text)) {
        if (auto server = server_from_config(*text)) return with_default_port(*server);
    }
    return join_host_port(BUILTIN_ID_SERVER_HOST, DEFAULT_ID_SERVER_PORT);
}

bool strict_access_enabled() {
    auto text = read_file_text(join_path(data_dir(), "strict-access"));
    // A failed read counts as off, the same as a missing file.
    return text && is_valid_utf8(*text) && trim_white_space(*text) == "1";
}

Status set_strict_access(bool on) {
    const std::string dir = data_dir();
    const std::string path = join_path(dir, "strict-access");
    if (on) {
        if (auto st = create_directories(dir); !st) return st;
        // Replaced whole, so a reader never sees the switch empty (off) while
        // it is being written again.
        return write_file_atomic(path, std::string_view("1"));
    }
    // Any other failure is reported, since the file may still be there and the switch still on.
    if (auto st = remove_file(path); !st && st.error().kind != ErrorKind::NotFound) return st;
    return {};
}

std::string computer_name() {
    if (auto name = get_env("COMPUTERNAME")) return *name;
    if (auto name = get_env("HOSTNAME")) return *name;
    return COMPUTER_NAME_FALLBACK;
}

Result<UdpSocket> bind_ephemeral_udp() { return UdpSocket::bind("0.0.0.0", 0); }

std::optional<std::string> local_ip_address() {
    auto sock = bind_ephemeral_udp();
    if (!sock) return std::nullopt;
    auto targets = resolve_ip_addresses("8.8.8.8");
    if (!targets) return std::nullopt;
    for (const auto& ip : *targets) {
        // A target that cannot be connected to is skipped and the next is tried on the same
        // socket.
        if (!sock->connect(ip, 80)) continue;
        std::string local = sock->local_ip();
        if (local.empty()) return std::nullopt;
        return local;
    }
    return std::nullopt;
}

std::vector<std::string> usable_ipv4_addresses(const std::optional<std::string>& route_address,
                                               const std::vector<std::string>& resolved) {
    std::vector<std::string> out;
    if (route_address && usable_ipv4(*route_address)) out.push_back(*route_address);
    for (const auto& ip : resolved) {
        if (!usable_ipv4(ip)) continue;  // IPv6 fails the dotted-quad parse
        bool seen = false;
        for (const auto& have : out) seen = seen || have == ip;
        if (!seen) out.push_back(ip);
    }
    return out;
}

std::vector<std::string> local_ipv4_addresses() {
    std::vector<std::string> resolved;
    // If the name does not resolve, the list stays empty and the route address alone can still be
    // returned.
    if (auto r = resolve_ip_addresses(computer_name())) resolved = std::move(*r);
    return usable_ipv4_addresses(local_ip_address(), resolved);
}

}  // namespace vantrel
