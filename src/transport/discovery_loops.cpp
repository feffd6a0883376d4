// The announcer and listener threads of LAN discovery; the datagram and the
// map they share are in discovery.cpp.
#include "transport/discovery.h"

#include <algorithm>
#include <array>
#include <thread>
#include <utility>

#include "transport/settings.h"

namespace vantrel {

namespace {

std::string directed_broadcast(const std::string& ip) {
    const std::size_t dot = ip.rfind('.');
    if (dot == std::string::npos) return {};
    return ip.substr(0, dot + 1) + "255";
}

// Borrows the string's storage, so `s` must outlive the span and stay unchanged while it is used.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class UdpDiscoverySocket final : public DiscoverySocket {
public:
    explicit UdpDiscoverySocket(UdpSocket s) : socket_(std::move(s)) {}
    Status set_broadcast(bool on) override { return socket_.set_broadcast(on); }
    Status send_to(std::span<const std::uint8_t> data, const std::string& ip, std::uint16_t port) override {
        return socket_.send_to(data, ip, port);
    }

private:
    UdpSocket socket_;
};

// Passes a bind error on; otherwise moves the socket into a heap object, so the announcer sees
// only the DiscoverySocket interface.
Result<std::unique_ptr<DiscoverySocket>> wrap(Result<UdpSocket> s) {
    if (!s) return fail(std::move(s.error()));
    return std::make_unique<UdpDiscoverySocket>(std::move(*s));
}

}  // namespace

// ---- seams ---------------------------------------------------------------

DiscoveryTime SteadyDiscoveryClock::now() { return std::chrono::steady_clock::now(); }

bool SteadyDiscoveryClock::sleep_for(Millis d) {
    std::this_thread::sleep_for(d);
    return true;
}

Result<std::unique_ptr<DiscoverySocket>> SystemDiscoveryNetwork::open_general() { return wrap(bind_ephemeral_udp()); }

Result<std::unique_ptr<DiscoverySocket>> SystemDiscoveryNetwork::open_bound(const std::string& ip) {
    return wrap(UdpSocket::bind(ip, 0));
}

std::vector<std::string> SystemDiscoveryNetwork::local_addresses() { return local_ipv4_addresses(); }

Result<UdpSocket::Datagram> UdpDatagramSource::receive(std::span<std::uint8_t> buffer) {
    return socket_.recv_from(buffer);
}

// ---- announcer -----------------------------------------------------------

DiscoveryAnnouncer::DiscoveryAnnouncer(std::string_view computer_name, DeviceId id, std::uint16_t port,
                                       DiscoveryNetwork& network, DiscoveryClock& clock)
    : datagram_(encode_discovery_datagram(computer_name, id, port)), network_(network), clock_(clock) {
    // On failure general_ stays null, which announce_once checks; opening it is not tried again.
    if (auto s = network_.open_general()) {
        general_ = std::move(*s);
        (void)general_->set_broadcast(true);  // without it the broadcast send fails, which is ignored
    }
}

void DiscoveryAnnouncer::refresh_addresses() {
    // Drops the old sockets before listing, so an address that has gone away is no longer
    // announced from.
    address_sockets_.clear();
    for (auto& ip : network_.local_addresses()) {
        auto s = network_.open_bound(ip);
        if (!s) continue;
        // Both destinations of an address socket are broadcast addresses, so one that may not
        // broadcast is of no use. It is left out until the next refresh.
        if (!(*s)->set_broadcast(true)) continue;
        // `ip` may be moved only here, after open_bound has used it.
        address_sockets_.push_back({std::move(ip), std::move(*s)});
    }
}

void DiscoveryAnnouncer::announce_once() {
    const DiscoveryTime now = clock_.now();
    // The comparison is strict: a list exactly 30 s old is still used, one of 30.1 s is renewed.
    if (!listed_at_ || now - *listed_at_ > DISCOVERY_ADDRESS_REFRESH) {
        refresh_addresses();
        // Set even when no address was found, so a computer without a network asks again after the
        // refresh period and not on every pass.
        listed_at_ = now;
    }
    const auto data = bytes_of(datagram_);
    const std::string broadcast(DISCOVERY_BROADCAST_IP);
    if (general_) (void)general_->send_to(data, broadcast, DISCOVERY_PORT);
    // Sending from a socket bound to each address gives the datagram that source address, which is
    // the key the receiving side records the host under.
    for (const auto& a : address_sockets_) {
        (void)a.socket->send_to(data, broadcast, DISCOVERY_PORT);
        const std::string directed = directed_broadcast(a.ip);
        if (!directed.empty()) (void)a.socket->send_to(data, directed, DISCOVERY_PORT);
    }
}

void run_discovery_announcer(DiscoveryAnnouncer& announcer, DiscoveryClock& clock) {
    // The first announcement goes out before any sleep, so a new host is heard at once.
    do {
        announcer.announce_once();
    } while (clock.sleep_for(DISCOVERY_ANNOUNCE_PERIOD));
}

void discovery_announcer(const std::string& computer_name, DeviceId id, std::uint16_t port) {
    // network and clock are declared before the announcer because it keeps references to them and
    // must be destroyed first.
    SystemDiscoveryNetwork network;
    SteadyDiscoveryClock clock;
    DiscoveryAnnouncer announcer(computer_name, id, port, network, clock);
    run_discovery_announcer(announcer, clock);
}

// ---- listener ------------------------------------------------------------

Error run_discovery_listener(DatagramSource& source, const std::vector<std::string>& own_addresses,
                             DeviceId own_id, DiscoveredHosts& hosts, DiscoveryClock& clock) {
    // One buffer serves all datagrams: each is parsed and its name copied into an entry before the
    // next receive overwrites the bytes.
    std::array<std::uint8_t, DISCOVERY_BUFFER_SIZE> buffer{};
    for (;;) {
        auto d = source.receive(buffer);
        if (!d) {
            // One bad datagram must not silence discovery for the rest of the process.
            if (discovery_receive_error_skippable(d.error())) continue;
            return std::move(d.error());
        }
        // The min keeps the span inside the buffer whatever size the source reports. The result is
        // ignored because a refused datagram needs no further action.
        handle_discovery_datagram(std::span<const std::uint8_t>(buffer.data(), std::min(d->size, buffer.size())),
                                  d->from_ip, own_addresses, own_id, hosts, clock.now());
    }
}

// Holding the shared_ptr by value keeps the map alive for as long as this thread runs, even if the
// window lets go of it.
void discovery_listener(std::vector<std::string> own_addresses, DeviceId own_id,
                        std::shared_ptr<DiscoveredHosts> hosts) {
    auto socket = UdpSocket::bind("0.0.0.0", DISCOVERY_PORT);
    if (!socket) return;
    // The source only refers to the socket, so the socket has to be declared before it.
    UdpDatagramSource source(*socket);
    SteadyDiscoveryClock clock;
    (void)run_discovery_listener(source, own_addresses, own_id, *hosts, clock);
}

}  // namespace vantrel
