#include "relay.h"

#include <system_error>
#include <thread>
#include <vector>

#include "ground/text.h"
#include "probe.h"
#include "transport/crypto.h"
#include "transport/identity.h"
#include "transport/idlines.h"

namespace vantrel::idserver {

namespace {

// Texts the host shows as "ο server απέρριψε την εγγραφή: {}".
constexpr const char* kBadRegistration = "ERR κακή εγγραφή";
constexpr const char* kIdNotOfKey = "ERR το ID δεν είναι αυτό που δίνει το κλειδί";
constexpr const char* kPinned = "ERR το ID είναι ήδη συνδεδεμένο με άλλο κλειδί";
constexpr const char* kStillHeld = "ERR το ID είναι ήδη συνδεδεμένο και απαντά· δοκιμάστε σε λίγο";
constexpr const char* kTooManyRegistrations = "ERR πάρα πολλές εγγραφές· δοκιμάστε σε λίγο";

// Upper case is refused, so a key has one spelling and registrations can be compared by their key
// strings.
bool is_key(const std::string& k) {
    if (k.size() != 64) return false;
    for (char c : k)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string new_token() {
    std::uint8_t raw[16];
    random_bytes(raw);
    return lower_hex(raw);
}

// Copies one direction until either side ends, then shuts both down so the
// other direction ends too.
void pump(TcpStream& from, TcpStream& to) {
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
        auto n = from.read(buf);
        if (!n || *n == 0) break;
        if (!to.write_all({buf.data(), *n})) break;
    }
    from.shutdown();
    to.shutdown();
}

}  // namespace

std::optional<std::uint64_t> parse_decimal_id(const std::string& text) {
    // Nine digits at most, so the value stays below 1000000000 and cannot overflow. "0" passes,
    // "042" does not; "42" goes from 4 to 4 * 10 + 2.
    if (text.empty() || text.size() > 9) return std::nullopt;
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

Relay::Relay(Limits limits)
    : limits_(limits),
      newcomers_(limits.max_newcomers, limits.max_newcomers_per_source),
      viewers_(limits.max_viewers, limits.max_viewers_per_source),
      pending_places_(limits.max_pending, limits.max_pending_per_source),
      registrations_(limits.max_registrations, limits.max_registrations_per_source),
      probes_(limits.max_probes, limits.max_probes_per_source) {}

std::size_t Relay::online_count() {
    std::lock_guard lock(mutex_);
    return online_.size();
}

bool Relay::is_online(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return online_.contains(id);
}

Relay::~Relay() {
    std::unique_lock lock(mutex_);
    // Connection threads are detached and use this object, so waiting for the count takes the
    // place of joining them.
    all_closed_.wait(lock, [&] { return threads_ == 0; });
}

void Relay::run(TcpListener& listener) {
    for (;;) {
        auto conn = listener.accept();
        if (stopping_) return;
        if (!conn) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        std::string source = source_of(conn->peer_ip());
        Budget::Slot place = newcomers_.take(source);
        if (!place.held()) continue;  // closes it, before it costs a thread
        {
            std::lock_guard lock(mutex_);
            ++threads_;
        }
        try {
            std::thread([this, c = std::move(*conn), s = std::move(source), p = std::move(place)]() mutable {
                serve(std::move(c), std::move(s), std::move(p));
                std::lock_guard lock(mutex_);
                // Notified under `mutex_`, so the destructor cannot wake and destroy the condition
                // variable in the middle of the call.
                if (--threads_ == 0) all_closed_.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            // Out of threads: this connection is dropped, the next may fare better.
            std::lock_guard lock(mutex_);
            if (--threads_ == 0) all_closed_.notify_all();
        }
    }
}

void Relay::serve(TcpStream conn, std::string source, Budget::Slot newcomer) {
    (void)conn.set_nodelay(true);
    (void)conn.set_write_timeout(limits_.first_line_timeout);
    auto line = [&]() -> Result<std::string> {
        auto deadline = deadlines_.arm(conn, Deadlines::Clock::now() + limits_.first_line_timeout);
        auto l = read_server_line(conn);
        // A false cancel() means the deadline has fired or no clone could be made; the connection
        // is shut down either way, so even a complete line is dropped.
        if (!deadline.cancel()) return fail(ErrorKind::TimedOut, "η πρώτη γραμμή δεν ήρθε εγκαίρως");
        return l;
    }();
    // The newcomer's place covers the first line alone; REGISTER and CONNECT then take places from
    // their own budgets.
    newcomer.release();
    if (!line) return;
    const std::string& l = *line;
    if (l.starts_with("REGISTER ")) {
        const std::string rest = l.substr(9);
        // Without a blank the whole rest is read as the ID and the key is empty: "REGISTER 42"
        // gives 42 and "", which is_key() refuses.
        const auto blank = rest.find(' ');
        const auto id = parse_decimal_id(rest.substr(0, blank));
        const std::string key = blank == std::string::npos ? "" : rest.substr(blank + 1);
        if (!id || !is_key(key)) {
            (void)write_server_line(conn, kBadRegistration);
            return;
        }
        handle_register(std::move(conn), source, *id, key);
    } else if (l.starts_with("CONNECT ")) {
        handle_connect(std::move(conn), source, parse_decimal_id(l.substr(8)).value_or(DEVICE_ID_LIMIT));
    } else if (l.starts_with("ACCEPT ")) {
        handle_accept(std::move(conn), l.substr(7));
    } else {
        (void)write_server_line(conn, "ERR άγνωστη εντολή");
    }
}

void Relay::handle_register(TcpStream conn, const std::string& source, std::uint64_t id, const std::string& key) {
    const Key32 key_bytes = *key_from_hex(key);
    if (device_id_from_key(key_bytes) != id) {
        (void)write_server_line(conn, kIdNotOfKey);
        return;
    }
    Budget::Slot place = registrations_.take(source);
    Budget::Slot probe_place = probes_.take(source);
    if (!place.held() || !probe_place.held()) {
        (void)write_server_line(conn, kTooManyRegistrations);
        return;
    }
    auto writer = conn.try_clone();
    if (!writer) return;
    auto reg = std::make_shared<Registration>();
    reg->id = id;
    reg->key = key;
    reg->key_bytes = key_bytes;
    reg->writer = std::move(*writer);
    reg->probe_due = Deadlines::Clock::now() + limits_.probe_timeout;
    const std::string token = new_token();
    bool pinned = false;
    bool held = false;
    {
        std::lock_guard lock(mutex_);
        // A proved registration keeps its ID against another key whose ID
        // happens to be the same (an ID is only about 30 bits), and against
        // its own key while it has just shown it still holds it.
        auto it = online_.find(id);
        if (it != online_.end()) {
            pinned = it->second->key != key;
            held = !pinned && holds_for_now(*it->second, Deadlines::Clock::now());
        }
    }
    if (pinned || held) {
        (void)write_server_line(conn, pinned ? kPinned : kStillHeld);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        reg->probe_token = token;
        reg->probe_slot = std::move(probe_place);
        reg->probe_deadline = deadlines_.arm(conn, reg->probe_due);
        probing_[token] = reg;
    }
    // The probe comes as any viewer would: the host cannot tell it apart.
    bool ok;
    {
        std::lock_guard wl(reg->write_mutex);
        ok = write_server_line(reg->writer, "OK").has_value() &&
             write_server_line(reg->writer, "INCOMING " + token).has_value();
    }
    (void)conn.set_read_timeout(limits_.registration_silence);
    while (ok) {
        auto line = read_server_line(conn);
        if (!line) break;
        if (*line == "PING") {
            std::lock_guard wl(reg->write_mutex);
            ok = write_server_line(reg->writer, "PONG").has_value();
        }
    }
    std::shared_ptr<Registration> successor;
    {
        std::lock_guard lock(mutex_);
        reg->ended = true;
        for (std::string* t : {&reg->probe_token, &reg->reprobe_token}) {
            if (!t->empty()) probing_.erase(*t);
            t->clear();
        }
        reg->probe_slot.release();
        (void)reg->probe_deadline.cancel();
        (void)reg->reprobe_deadline.cancel();
        successor = std::move(reg->challenger);
        auto it = online_.find(id);
        if (it != online_.end() && it->second == reg) {
            // A newer registration that proved the key meanwhile takes over
            // (a host that moved to another network, say).
            if (successor && !successor->ended) {
                it->second = successor;
            } else {
                online_.erase(it);
            }
        }
    }
    conn.shutdown();
}

bool Relay::holds_for_now(const Registration& reg, Deadlines::Clock::time_point now) const {
    return reg.reprobing || (reg.reprobed_at && now < *reg.reprobed_at + limits_.reprobe_interval);
}

// Shuts the socket down and leaves the rest to handle_register(), whose read then ends. `mutex_`
// is let go before `write_mutex` is taken, so a slow write to this host does not hold up the
// relay.
void Relay::end_registration(Registration& reg) {
    {
        std::lock_guard lock(mutex_);
        if (!reg.probe_token.empty()) probing_.erase(reg.probe_token);
        reg.probe_token.clear();
        reg.probe_slot.release();
    }
    std::lock_guard wl(reg.write_mutex);
    reg.writer.shutdown();
}

void Relay::run_probe(TcpStream conn, const std::shared_ptr<Registration>& reg, bool reprobe,
                      Deadlines::Clock::time_point due) {
    (void)conn.set_write_timeout(limits_.probe_timeout);
    auto deadline = deadlines_.arm(conn, due);
    bool passed = write_server_line(conn, "OK").has_value() &&
                  prove_key_holder(conn, reg->id, reg->key_bytes).has_value();
    passed = deadline.cancel() && passed;
    if (reprobe) {
        reprobe_done(reg, passed);
    } else {
        first_probe_done(reg, passed);
    }
    // Closed only now, so a host that sees the probe end is already online
    // (or its older registration is being probed).
    conn.shutdown();
}

void Relay::first_probe_done(const std::shared_ptr<Registration>& reg, bool passed) {
    std::shared_ptr<Registration> older;
    std::string token;
    {
        std::lock_guard lock(mutex_);
        passed = passed && !reg->ended && reg->probe_deadline.cancel();
        if (passed) {
            reg->probe_slot.release();  // proved: a NAT's many hosts need only a few probe places
            const auto now = Deadlines::Clock::now();
            auto it = online_.find(reg->id);
            if (it == online_.end()) {
                online_[reg->id] = reg;
            } else if (it->second->key != reg->key || holds_for_now(*it->second, now)) {
                passed = false;
            } else {
                // This probe may have been relayed through the older
                // registration to the real host: only a probe on the older
                // connection itself says whether that one is still the host.
                older = it->second;
                token = new_token();
                older->reprobing = true;
                older->reprobed_at = now;
                older->reprobe_due = now + limits_.probe_timeout;
                older->reprobe_token = token;
                older->reprobe_deadline = deadlines_.arm(older->writer, older->reprobe_due);
                older->challenger = reg;
                probing_[token] = older;
            }
        }
    }
    if (older) {
        std::lock_guard wl(older->write_mutex);
        // A connection that cannot take the line has ended: its end hands over the ID.
        if (!write_server_line(older->writer, "INCOMING " + token)) older->writer.shutdown();
    }
    if (!passed) end_registration(*reg);
}

void Relay::reprobe_done(const std::shared_ptr<Registration>& older, bool passed) {
    std::shared_ptr<Registration> refused;
    {
        std::lock_guard lock(mutex_);
        passed = passed && !older->ended && older->reprobe_deadline.cancel();
        older->reprobing = false;
        if (passed) refused = std::move(older->challenger);
    }
    if (passed) {
        if (refused) end_registration(*refused);
        return;
    }
    // Its end hands the ID to the newer registration.
    std::lock_guard wl(older->write_mutex);
    older->writer.shutdown();
}

void Relay::handle_connect(TcpStream viewer, const std::string& source, std::uint64_t id) {
    // Held until this function returns, so it covers the joined session too.
    Budget::Slot place = viewers_.take(source);
    if (!place.held()) {
        (void)write_server_line(viewer, "BUSY");
        return;
    }
    Budget::Slot waiting = pending_places_.take(source);
    std::shared_ptr<Registration> reg;
    auto pending = std::make_shared<Pending>();
    pending->id = id;
    std::string token;
    {
        std::lock_guard lock(mutex_);
        std::size_t for_id = 0;
        // An entry leaves `pending_` as soon as its ACCEPT comes, so this counts those still
        // waiting; with the default of 8, a ninth for one ID gets BUSY.
        for (const auto& [t, p] : pending_)
            if (p->id == id) ++for_id;
        if (!waiting.held() || for_id >= limits_.max_pending_per_id) {
            (void)write_server_line(viewer, "BUSY");
            return;
        }
        auto it = online_.find(id);
        if (it == online_.end()) {
            (void)write_server_line(viewer, "OFFLINE");
            return;
        }
        // The shared pointer keeps the registration and its writer alive if the host leaves before
        // INCOMING is written; a failed write then gives the viewer OFFLINE.
        reg = it->second;
        token = new_token();
        pending_[token] = pending;
    }
    bool told;
    {
        std::lock_guard wl(reg->write_mutex);
        told = write_server_line(reg->writer, "INCOMING " + token).has_value();
    }
    std::optional<TcpStream> host;
    if (told) {
        std::unique_lock pl(pending->mutex);
        pending->ready.wait_for(pl, limits_.accept_wait, [&] { return pending->host.has_value(); });
        host = std::move(pending->host);
        pending->host.reset();
    }
    {
        std::lock_guard lock(mutex_);
        pending_.erase(token);
    }
    waiting.release();
    if (!host) {
        // An ACCEPT may have raced with the time-out: its host stream went
        // with the pending record and is closed here.
        (void)write_server_line(viewer, told ? "TIMEOUT" : "OFFLINE");
        return;
    }
    if (!write_server_line(viewer, "OK")) return;
    join(std::move(viewer), std::move(*host));
}

void Relay::handle_accept(TcpStream host, const std::string& token) {
    std::shared_ptr<Registration> probed;
    bool reprobe = false;
    Deadlines::Clock::time_point due{};
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        if (auto it = probing_.find(token); it != probing_.end()) {
            probed = std::move(it->second);
            probing_.erase(it);
            reprobe = probed->reprobe_token == token;
            if (reprobe) {
                probed->reprobe_token.clear();
                due = probed->reprobe_due;
            } else {
                probed->probe_token.clear();
                due = probed->probe_due;
            }
        } else if (auto p = pending_.find(token); p != pending_.end()) {
            pending = p->second;
            pending_.erase(p);
        }
    }
    if (probed) {
        run_probe(std::move(host), probed, reprobe, due);
        return;
    }
    if (!pending) {
        (void)write_server_line(host, "ERR άγνωστο κουπόνι");
        return;
    }
    if (!write_server_line(host, "OK")) return;
    std::lock_guard pl(pending->mutex);
    pending->host = std::move(host);
    pending->ready.notify_one();
}

void Relay::join(TcpStream viewer, TcpStream host) {
    for (TcpStream* s : {&viewer, &host}) {
        (void)s->set_read_timeout(limits_.relay_idle);
        (void)s->set_write_timeout(limits_.relay_idle);
    }
    // Both directions use these locals by reference, so the thread has to be joined before they
    // go. The first pump to end shuts both sockets down, which ends the other.
    std::thread up([&] { pump(viewer, host); });
    pump(host, viewer);
    up.join();
}

}  // namespace vantrel::idserver
