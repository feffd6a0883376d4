// A small ID server: hosts register their ID and key, viewers ask for an ID,
// and the server joins the viewer's connection to the one the host opens for
// it, byte for byte.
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

#include "transport/net.h"

namespace vantrel::idserver {

struct Limits {
    std::chrono::milliseconds first_line_timeout{15000};
    std::chrono::milliseconds registration_silence{90000};  // hosts PING every 20 s
    std::chrono::milliseconds accept_wait{20000};            // viewers give up after 30 s
    std::chrono::milliseconds relay_idle{300000};            // sessions send keep-alives
    std::size_t max_pending = 64;
    std::size_t max_pending_per_id = 8;
    std::size_t max_connections = 1024;
};

class Relay {
public:
    explicit Relay(Limits limits = {}) : limits_(limits) {}
    // Waits until every connection thread has ended.
    ~Relay();

    // Serves one connection until it ends; runs on its own thread.
    void serve(TcpStream conn);

    // Accepts connections, one thread each, until stop() and the next
    // connection attempt.
    void run(TcpListener& listener);
    void stop() { stopping_ = true; }

    std::size_t online_count();

private:
    struct Registration {
        std::string key;
        std::uint64_t generation = 0;
        std::mutex write_mutex;
        TcpStream writer;  // a clone of the registration socket, for INCOMING and PONG
    };
    struct Pending {
        std::uint64_t id = 0;
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<TcpStream> host;
    };

    void handle_register(TcpStream conn, std::uint64_t id, const std::string& key);
    void handle_connect(TcpStream conn, std::uint64_t id);
    void handle_accept(TcpStream conn, const std::string& token);
    void join(TcpStream viewer, TcpStream host);

    Limits limits_;
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Registration>> online_;
    std::map<std::string, std::shared_ptr<Pending>> pending_;
    std::uint64_t next_generation_ = 1;
    std::size_t connections_ = 0;
    std::condition_variable all_closed_;
    std::atomic<bool> stopping_{false};
};

// Parses a decimal device ID as the protocol writes it (no leading zeros).
std::optional<std::uint64_t> parse_decimal_id(const std::string& text);

}  // namespace vantrel::idserver
