#include "relay.h"

#include <thread>
#include <vector>

#include "transport/crypto.h"
#include "transport/idlines.h"
#include "ground/text.h"

namespace vantrel::idserver {

namespace {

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
    if (text.empty() || text.size() > 9) return std::nullopt;
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

std::size_t Relay::online_count() {
    std::lock_guard lock(mutex_);
    return online_.size();
}

Relay::~Relay() {
    std::unique_lock lock(mutex_);
    all_closed_.wait(lock, [&] { return connections_ == 0; });
}

void Relay::run(TcpListener& listener) {
    for (;;) {
        auto conn = listener.accept();
        if (stopping_) return;
        if (!conn) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            if (connections_ >= limits_.max_connections) continue;  // closes it
            ++connections_;
        }
        std::thread([this, c = std::move(*conn)]() mutable {
            serve(std::move(c));
            std::lock_guard lock(mutex_);
            if (--connections_ == 0) all_closed_.notify_all();
        }).detach();
    }
}

void Relay::serve(TcpStream conn) {
    (void)conn.set_nodelay(true);
    if (!conn.set_read_timeout(limits_.first_line_timeout)) return;
    (void)conn.set_write_timeout(limits_.first_line_timeout);
    auto line = read_server_line(conn);
    if (!line) return;
    const std::string& l = *line;
    if (l.starts_with("REGISTER ")) {
        const std::string rest = l.substr(9);
        const auto blank = rest.find(' ');
        const auto id = parse_decimal_id(rest.substr(0, blank));
        const std::string key = blank == std::string::npos ? "" : rest.substr(blank + 1);
        if (!id || !is_key(key)) {
            (void)write_server_line(conn, "ERR κακή εγγραφή");
            return;
        }
        handle_register(std::move(conn), *id, key);
    } else if (l.starts_with("CONNECT ")) {
        const auto id = parse_decimal_id(l.substr(8));
        if (!id) {
            (void)write_server_line(conn, "OFFLINE");
            return;
        }
        handle_connect(std::move(conn), *id);
    } else if (l.starts_with("ACCEPT ")) {
        handle_accept(std::move(conn), l.substr(7));
    } else {
        (void)write_server_line(conn, "ERR άγνωστη εντολή");
    }
}

void Relay::handle_register(TcpStream conn, std::uint64_t id, const std::string& key) {
    auto writer = conn.try_clone();
    if (!writer) return;
    auto reg = std::make_shared<Registration>();
    reg->key = key;
    reg->writer = std::move(*writer);
    {
        std::lock_guard lock(mutex_);
        auto it = online_.find(id);
        if (it != online_.end()) {
            // An ID is only about 30 bits and registration proves nothing:
            // while a host is online its ID stays pinned to its key.
            if (it->second->key != key) {
                (void)write_server_line(conn, "ERR το ID είναι ήδη συνδεδεμένο με άλλο κλειδί");
                return;
            }
            // Same key: the host reconnected before its old link timed out.
            std::lock_guard wl(it->second->write_mutex);
            it->second->writer.shutdown();
        }
        reg->generation = next_generation_++;
        online_[id] = reg;
    }
    bool ok;
    {
        std::lock_guard wl(reg->write_mutex);
        ok = write_server_line(reg->writer, "OK").has_value();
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
    std::lock_guard lock(mutex_);
    auto it = online_.find(id);
    if (it != online_.end() && it->second->generation == reg->generation) online_.erase(it);
    conn.shutdown();
}

void Relay::handle_connect(TcpStream viewer, std::uint64_t id) {
    std::shared_ptr<Registration> reg;
    auto pending = std::make_shared<Pending>();
    pending->id = id;
    std::string token;
    {
        std::lock_guard lock(mutex_);
        std::size_t for_id = 0;
        for (const auto& [t, p] : pending_)
            if (p->id == id) ++for_id;
        if (pending_.size() >= limits_.max_pending || for_id >= limits_.max_pending_per_id) {
            (void)write_server_line(viewer, "BUSY");
            return;
        }
        auto it = online_.find(id);
        if (it == online_.end()) {
            (void)write_server_line(viewer, "OFFLINE");
            return;
        }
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
    std::shared_ptr<Pending> pending;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(token);
        if (it != pending_.end()) {
            pending = it->second;
            pending_.erase(it);
        }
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
    std::thread up([&] { pump(viewer, host); });
    pump(host, viewer);
    up.join();
}

}  // namespace vantrel::idserver
