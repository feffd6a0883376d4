// Wake-on-LAN for the account's computers: the pending tasks from the web
// service, the hardware address of a task, and the magic packets sent into
// the local network.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/error.h"
#include "web/https.h"

namespace vantrel {

struct WolTask {
    std::string mac;
    std::string ip;    // the target's last known IPv4 address
    std::string name;  // for display
};

using MacAddress = std::array<std::uint8_t, 6>;

inline constexpr std::size_t MAGIC_PACKET_SIZE = 102;
inline constexpr std::uint16_t WOL_PORTS[] = {9, 7};

// GET /api/app/tasks with the token: the "wol" tasks in order; none for a
// status other than 200 or a reply of another shape.
Result<std::vector<WolTask>> fetch_wol_tasks(const HttpsTransport& transport, const std::string& token);
Result<std::vector<WolTask>> fetch_wol_tasks(const std::string& token);

// Twelve hexadecimal digits with blanks, "-" and ":" anywhere; the all-zero
// and broadcast addresses are refused.
std::optional<MacAddress> parse_mac_address(std::string_view text);

// Four numbers 0..255 of 1-3 digits separated by dots, nothing else.
bool is_dotted_ipv4(std::string_view text);

// Six 0xFF bytes, then the address sixteen times.
std::array<std::uint8_t, MAGIC_PACKET_SIZE> magic_packet(const MacAddress& mac);

// 255.255.255.255, then the task address and each local address with the
// last byte 255 (a local one only when not yet listed). A task address that
// is not a dotted IPv4 address adds nothing.
std::vector<std::string> wol_destinations(const std::optional<std::string>& task_ip,
                                          const std::vector<std::string>& local_addresses);
// Each local address, then 0.0.0.0.
std::vector<std::string> wol_sources(const std::vector<std::string>& local_addresses);

// Sends the packet from every source to every destination on port 9 then 7;
// the number of datagrams that left. Failed binds and sends are skipped.
std::size_t send_wake_on_lan(const MacAddress& mac, const std::optional<std::string>& task_ip,
                             const std::vector<std::string>& local_addresses);

}  // namespace vantrel
