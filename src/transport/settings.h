// Where the program keeps its per-user files, the few settings read from
// them, and small facts about this computer that several roles need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/error.h"
#include "transport/net.h"

namespace vantrel {

inline constexpr std::uint16_t DEFAULT_ID_SERVER_PORT = 7820;

// The ID server used when neither KIVRA_SERVER nor config.txt names one.
inline constexpr const char* BUILTIN_ID_SERVER_HOST = "id.vantrel.example";
inline constexpr const char* COMPUTER_NAME_FALLBACK = "Υπολογιστής";

// The data folder: KIVRA_HOME when set (even empty, taken as given), else
// APPDATA joined with "Vantrel", else HOME joined with ".vantrel", else the
// temporary folder joined with ".vantrel". Computed on every call (roles
// change KIVRA_HOME while running); creates nothing: writers create it.
std::string data_dir();

// Points KIVRA_HOME of this process at `folder`; a failure is fatal.
void set_home_env(const std::string& folder);

// "host:port" of the ID server: KIVRA_SERVER (trimmed, when not blank),
// else the first usable "server=" line of config.txt in `data_folder`,
// else the built-in host; the first two go through with_default_port.
std::string id_server_address(const std::string& data_folder);

// `address` as it stands when it contains a colon anywhere (so an
// unbracketed IPv6 address too), else with ":7820" appended.
std::string with_default_port(const std::string& address);

// The rest of the first line of a config.txt text that, trimmed, starts
// with "server=" and has a non-blank rest (trimmed); nullopt when none.
std::optional<std::string> server_from_config(std::string_view config_text);

// Maximum security: on exactly when <data_dir>/strict-access reads, trimmed,
// as "1". Reads the file on every call.
bool strict_access_enabled();
// On: creates the data folder and writes "1" to strict-access (replacing
// the file whole); off: deletes the file (already missing is success).
Status set_strict_access(bool on);

// COMPUTERNAME when set and valid Unicode, else HOSTNAME, else "Υπολογιστής".
std::string computer_name();

// A UDP socket bound to 0.0.0.0 on a port the system chooses.
Result<UdpSocket> bind_ephemeral_udp();

// The IPv4 address this computer would use toward the internet, found by
// connecting a UDP socket toward 8.8.8.8:80 (selects a route, sends
// nothing); nullopt on any failure.
std::optional<std::string> local_ip_address();

// The computer's usable IPv4 addresses: the route address first, then what
// computer_name() resolves to, skipping IPv6, 0.0.0.0, 127/8, 169.254/16
// and repeats. May be empty. Resolving the name may query the name service.
std::vector<std::string> local_ipv4_addresses();

// The list rule of local_ipv4_addresses on given inputs (for tests).
std::vector<std::string> usable_ipv4_addresses(const std::optional<std::string>& route_address,
                                               const std::vector<std::string>& resolved);

}  // namespace vantrel
