// LAN discovery: hosts announce themselves by UDP broadcast every 2 s and the
// main window listens, so computers of the same network can be reached by
// address without the ID server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/device_id.h"
#include "ground/error.h"
#include "transport/net.h"

namespace vantrel {

inline constexpr std::uint16_t DISCOVERY_PORT = 7071;
inline constexpr std::string_view DISCOVERY_MAGIC = "VELK1";
inline constexpr std::size_t DISCOVERY_NAME_MAX_CHARS = 64;
// The listener's receive buffer; an announcement is at most 278 bytes.
inline constexpr std::size_t DISCOVERY_BUFFER_SIZE = 512;
inline constexpr std::string_view DISCOVERY_BROADCAST_IP = "255.255.255.255";
inline constexpr Millis DISCOVERY_ANNOUNCE_PERIOD{2000};
// The announcer lists its local addresses anew after this long.
inline constexpr Millis DISCOVERY_ADDRESS_REFRESH{30000};
// The main window lists an entry only while it was seen at most this long ago.
inline constexpr Millis DISCOVERY_SHOWN_FOR{7000};
// Most hosts the listener keeps: source addresses of datagrams cost a
// spoofer nothing, so the map must not grow with them.
inline constexpr std::size_t DISCOVERY_MAX_HOSTS = 256;
// Name of an entry whose announced name is empty after cleaning.
inline constexpr std::string_view DISCOVERY_NAME_FALLBACK = "Υπολογιστής";

using DiscoveryTime = std::chrono::steady_clock::time_point;

// ---- datagram ----------------------------------------------------------

// `name` without characters below U+0020 or in U+007F-U+009F, cut to its
// first 64 characters. Invalid UTF-8 is first decoded leniently (U+FFFD), so
// the result is always valid UTF-8. May be empty.
std::string clean_discovery_name(std::string_view name);

// The announcement: "VELK1", the TCP port, the cleaned name and the ID in
// decimal, joined by single line feeds, no line feed at the end; at most
// 278 bytes. Precondition: id < DEVICE_ID_LIMIT.
std::string encode_discovery_datagram(std::string_view computer_name, DeviceId id, std::uint16_t port);

// What one valid announcement says.
struct DiscoveryAnnouncement {
    std::uint16_t port = 0;          // 1-65535
    std::string name;                // cleaned; never empty
    std::optional<DeviceId> id;      // present when line 4 is a number below 10^9
    friend bool operator==(const DiscoveryAnnouncement&, const DiscoveryAnnouncement&) = default;
};

// Reads an announcement from untrusted bytes; nullopt for anything that is
// not one (invalid UTF-8, a first line other than exactly "VELK1" followed
// by a line feed, a port line that is not 1-65535 in decimal with an
// optional "+"). A missing name line gives the fallback name, a missing or
// malformed ID line no ID; lines after the fourth are ignored.
std::optional<DiscoveryAnnouncement> parse_discovery_datagram(std::span<const std::uint8_t> bytes);
std::optional<DiscoveryAnnouncement> parse_discovery_datagram(std::string_view bytes);

// ---- what the listener found ---------------------------------------------

struct DiscoveryEntry {
    std::optional<DeviceId> id;
    std::string name;
    std::uint16_t port = 0;  // never 0
    DiscoveryTime last_seen{};
    friend bool operator==(const DiscoveryEntry&, const DiscoveryEntry&) = default;
};

// True while the main window should list `entry`: seen at most 7 s before `now`.
bool discovery_entry_fresh(const DiscoveryEntry& entry, DiscoveryTime now);

// The hosts heard, by source IP address. Shared (std::shared_ptr) between
// the listener, its only writer, and the main window; every call takes the
// lock for its own duration only. At most DISCOVERY_MAX_HOSTS entries: a
// full map makes room only by dropping an entry the main window no longer
// lists, so a flood of new addresses cannot push out hosts still announcing.
class DiscoveredHosts {
public:
    // Inserts or replaces the entry of `source_ip`, whose last_seen is taken
    // as the present time. When the map is full and `source_ip` is new, the
    // entry seen longest ago makes room if it was seen 7 s or more before;
    // otherwise nothing changes and the result is false.
    bool record(const std::string& source_ip, DiscoveryEntry entry);
    // A copy of every entry, for display.
    std::map<std::string, DiscoveryEntry> snapshot() const;
    // A copy of the entries fresh at `now` (what the main window lists).
    std::map<std::string, DiscoveryEntry> fresh(DiscoveryTime now) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, DiscoveryEntry> entries_;
};

// ---- seams ---------------------------------------------------------------

// Monotonic time and sleeping, faked in tests.
class DiscoveryClock {
public:
    virtual ~DiscoveryClock() = default;
    virtual DiscoveryTime now() = 0;
    // Sleeps `d`; false ends the loop that asked (tests only: the program's
    // clock always returns true).
    virtual bool sleep_for(Millis d) = 0;
};

class SteadyDiscoveryClock final : public DiscoveryClock {
public:
    DiscoveryTime now() override;
    bool sleep_for(Millis d) override;
};

// One UDP socket of the announcer.
class DiscoverySocket {
public:
    virtual ~DiscoverySocket() = default;
    virtual Status set_broadcast(bool on) = 0;
    virtual Status send_to(std::span<const std::uint8_t> data, const std::string& ip, std::uint16_t port) = 0;
};

// Where the announcer gets its sockets and addresses.
class DiscoveryNetwork {
public:
    virtual ~DiscoveryNetwork() = default;
    // A socket on 0.0.0.0 with a port the system chooses.
    virtual Result<std::unique_ptr<DiscoverySocket>> open_general() = 0;
    // A socket bound to `ip` with a port the system chooses.
    virtual Result<std::unique_ptr<DiscoverySocket>> open_bound(const std::string& ip) = 0;
    // This computer's usable IPv4 addresses.
    virtual std::vector<std::string> local_addresses() = 0;
};

// Real sockets (UdpSocket) and local_ipv4_addresses(). Tests may override
// local_addresses() to stay on loopback.
class SystemDiscoveryNetwork : public DiscoveryNetwork {
public:
    Result<std::unique_ptr<DiscoverySocket>> open_general() override;
    Result<std::unique_ptr<DiscoverySocket>> open_bound(const std::string& ip) override;
    std::vector<std::string> local_addresses() override;
};

// Where the listener gets its datagrams.
class DatagramSource {
public:
    virtual ~DatagramSource() = default;
    // Receives one datagram into `buffer`; too large a datagram is an error
    // (InvalidData), as UdpSocket::recv_from reports it.
    virtual Result<UdpSocket::Datagram> receive(std::span<std::uint8_t> buffer) = 0;
};

class UdpDatagramSource final : public DatagramSource {
public:
    explicit UdpDatagramSource(UdpSocket& socket) : socket_(socket) {}
    Result<UdpSocket::Datagram> receive(std::span<std::uint8_t> buffer) override;

private:
    UdpSocket& socket_;
};

// ---- announcer -----------------------------------------------------------

// The announcer's state: the datagram, the general socket and the sockets of
// the current address list. Not thread-safe; one thread runs it.
class DiscoveryAnnouncer {
public:
    // Builds the datagram once and opens the general socket (broadcast
    // allowed when the system lets it; without the socket that path is gone).
    // `network` and `clock` must outlive the announcer. Precondition: port != 0.
    DiscoveryAnnouncer(std::string_view computer_name, DeviceId id, std::uint16_t port,
                       DiscoveryNetwork& network, DiscoveryClock& clock);

    // One sending pass: lists the addresses anew when there is no list yet or
    // it is more than 30 s old, then sends to 255.255.255.255:7071 from the
    // general socket and, from each address socket, to 255.255.255.255:7071
    // and to the address with its last byte 255. Send errors are ignored.
    void announce_once();

    const std::string& datagram() const { return datagram_; }

private:
    void refresh_addresses();

    std::string datagram_;
    DiscoveryNetwork& network_;
    DiscoveryClock& clock_;
    std::unique_ptr<DiscoverySocket> general_;
    struct AddressSocket {
        std::string ip;
        std::unique_ptr<DiscoverySocket> socket;
    };
    std::vector<AddressSocket> address_sockets_;
    std::optional<DiscoveryTime> listed_at_;
};

// Passes of `announcer` 2 s apart until the clock's sleep returns false.
void run_discovery_announcer(DiscoveryAnnouncer& announcer, DiscoveryClock& clock);

// Thread body of every host: announces for the rest of the process.
void discovery_announcer(const std::string& computer_name, DeviceId id, std::uint16_t port);

// ---- listener ------------------------------------------------------------

// Checks one received datagram (own source address, format, own ID; own_id 0
// means none) and records it with time `now`. True when recorded (false also
// when the map is full of hosts still announcing).
bool handle_discovery_datagram(std::span<const std::uint8_t> bytes, const std::string& from_ip,
                               const std::vector<std::string>& own_addresses, DeviceId own_id,
                               DiscoveredHosts& hosts, DiscoveryTime now);

// True for receive errors that concern one datagram only (too large, a
// reset reported by the system, an interrupt, a time-out): the listener
// skips them. Any other error means the socket is gone.
bool discovery_receive_error_skippable(const Error& e);

// Receives and records datagrams until a receive error that is not
// skippable, and returns that error.
Error run_discovery_listener(DatagramSource& source, const std::vector<std::string>& own_addresses,
                             DeviceId own_id, DiscoveredHosts& hosts, DiscoveryClock& clock);

// Thread body of the main window: binds 0.0.0.0:7071 (ends at once when it
// cannot) and fills `hosts` until the socket fails.
void discovery_listener(std::vector<std::string> own_addresses, DeviceId own_id,
                        std::shared_ptr<DiscoveredHosts> hosts);

}  // namespace vantrel
