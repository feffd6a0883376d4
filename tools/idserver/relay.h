// A small ID server: hosts register their ID and key, viewers ask for an ID,
// and the server joins the viewer's connection to the one the host opens for
// it, byte for byte.
//
// An ID belongs to whoever holds its key: a registration counts only when its
// ID is the one its key gives and the relay, playing a viewer on a connection
// the host opens for the relay's own INCOMING, saw the host's first record
// decrypt. Until then CONNECTs reach the older registration of the ID, if any.
//
// Passing that probe is not enough to take an ID from a registration that
// is still open: a squatter can pass it by relaying the probe through the
// live registration to the real host. So the older registration is probed
// again on its own connection (which the squatter cannot answer for) and
// keeps the ID while it passes; the newer one takes over only when that
// probe fails or the older connection ends. An older registration is probed
// again at most once per reprobe_interval; meanwhile newer ones are refused,
// so a squatter cannot keep the real host busy with probes.
//
// What peers can hold before they have proved anything is capped overall and
// per source address (an IPv6 address by its /64): connections still sending
// their first line (which must arrive whole within its deadline), viewers'
// connections and their pending CONNECTs. Registrations have places of their
// own, so that viewers cannot use those places up; a registration holds a
// probe place only until its probe passes, so many hosts behind one NAT can
// register although each source has only a few probe places.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "budget.h"
#include "deadlines.h"
#include "transport/crypto.h"
#include "transport/net.h"

namespace vantrel::idserver {

struct Limits {
    std::chrono::milliseconds first_line_timeout{15000};     // the whole first line, however it trickles in
    std::chrono::milliseconds probe_timeout{10000};          // from "OK" to the host's first record
    std::chrono::milliseconds reprobe_interval{30000};       // between probes of one open registration
    std::chrono::milliseconds registration_silence{90000};  // hosts PING every 20 s
    std::chrono::milliseconds accept_wait{20000};            // viewers give up after 30 s
    std::chrono::milliseconds relay_idle{300000};            // sessions send keep-alives
    // Connections that have not sent their first line yet.
    std::size_t max_newcomers = 1024;
    std::size_t max_newcomers_per_source = 32;
    // Viewers' connections, from their CONNECT to their end (joined or not).
    std::size_t max_viewers = 1024;
    std::size_t max_viewers_per_source = 32;
    // CONNECTs waiting for their host's ACCEPT.
    std::size_t max_pending = 256;
    std::size_t max_pending_per_source = 8;
    std::size_t max_pending_per_id = 8;
    // Registrations, provisional or proved: one source may hold a small
    // share only, or a few addresses with many keys would fill them all.
    std::size_t max_registrations = 8192;
    std::size_t max_registrations_per_source = 256;
    // Registrations whose probe has not passed yet; a few unanswered probes
    // per source must not use up every place for a whole probe time-out.
    std::size_t max_probes = 256;
    std::size_t max_probes_per_source = 8;
};

class Relay {
public:
    explicit Relay(Limits limits = {});
    // Waits until every connection thread has ended.
    ~Relay();

    // Accepts connections, one thread each, until stop() and the next
    // connection attempt. A connection beyond the newcomers' places is closed
    // at once, without a thread.
    void run(TcpListener& listener);
    void stop() { stopping_ = true; }

    // Registrations whose probe passed.
    std::size_t online_count();
    // Whether `id` has a proved registration now.
    bool is_online(std::uint64_t id);

private:
    struct Registration {
        std::uint64_t id = 0;
        std::string key;  // as registered: 64 lower-case hexadecimal digits
        Key32 key_bytes{};
        Deadlines::Clock::time_point probe_due{};
        std::mutex write_mutex;
        TcpStream writer;  // a clone of the registration socket, for INCOMING and PONG
        // Under the relay's mutex.
        bool ended = false;
        std::string probe_token;
        Budget::Slot probe_slot;
        Deadlines::Guard probe_deadline;  // ends the registration unless the probe passes in time
        // While this registration holds its ID and is probed again:
        std::string reprobe_token;          // the relay's INCOMING for that probe, until it is accepted
        Deadlines::Guard reprobe_deadline;  // ends this registration unless that probe passes in time
        Deadlines::Clock::time_point reprobe_due{};
        bool reprobing = false;
        std::optional<Deadlines::Clock::time_point> reprobed_at;
        std::shared_ptr<Registration> challenger;  // proved, takes the ID if this one fails or ends
    };
    struct Pending {
        std::uint64_t id = 0;
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<TcpStream> host;
    };

    void serve(TcpStream conn, std::string source, Budget::Slot newcomer);
    void handle_register(TcpStream conn, const std::string& source, std::uint64_t id, const std::string& key);
    void handle_connect(TcpStream conn, const std::string& source, std::uint64_t id);
    void handle_accept(TcpStream conn, const std::string& token);
    void run_probe(TcpStream conn, const std::shared_ptr<Registration>& reg, bool reprobe,
                   Deadlines::Clock::time_point due);
    void first_probe_done(const std::shared_ptr<Registration>& reg, bool passed);
    void reprobe_done(const std::shared_ptr<Registration>& older, bool passed);
    // Whether `reg`, holding its ID, still counts as proved for now (under mutex_).
    bool holds_for_now(const Registration& reg, Deadlines::Clock::time_point now) const;
    void end_registration(Registration& reg);
    void join(TcpStream viewer, TcpStream host);

    const Limits limits_;
    Deadlines deadlines_;  // first: every guard below goes before it
    Budget newcomers_;
    Budget viewers_;
    Budget pending_places_;
    Budget registrations_;
    Budget probes_;
    std::mutex mutex_;  // before any Registration's write_mutex
    std::map<std::uint64_t, std::shared_ptr<Registration>> online_;
    // By the token of the relay's INCOMING: a registration's first probe, or
    // the probe again of one that holds its ID (then its reprobe_token).
    std::map<std::string, std::shared_ptr<Registration>> probing_;
    std::map<std::string, std::shared_ptr<Pending>> pending_;
    std::size_t threads_ = 0;
    std::condition_variable all_closed_;
    std::atomic<bool> stopping_{false};
};

// Parses a decimal device ID as the protocol writes it (no leading zeros).
std::optional<std::uint64_t> parse_decimal_id(const std::string& text);

}  // namespace vantrel::idserver
