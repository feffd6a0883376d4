// A host played by a test: the host side of the greeting and of the session
// messages, scripted step by step, over a real loopback connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "transport/identity.h"
#include "transport/net.h"
#include "transport/protocol.h"
#include "transport/secure.h"

namespace vantrel::testing {

// A fixed identity; different seeds give different keys and IDs.
Identity test_identity(std::uint8_t seed = 1);

// One connection as the host sees it.
class HostLink {
public:
    HostLink(TcpStream socket, Identity identity) : raw_(std::move(socket)), identity_(std::move(identity)) {}

    // The greeting; afterwards read/send go through the channel.
    Status handshake();
    Result<Message> read();
    Status send(const Message& m);
    // Raw plaintext bytes into the channel (frames encode_message cannot make).
    Status send_bytes(std::span<const std::uint8_t> bytes);

    // The usual opening: greeting, Hello, a challenge with `flags`, Auth.
    // Returns whether the proof is that of `password`.
    Result<bool> open(std::uint8_t flags, std::string_view password);
    // The read time-out of the channel's socket, once the greeting is done
    // (the greeting itself reads with a 10 s one).
    Status set_read_timeout(std::optional<Millis> t);
    // Drops the channel (both socket handles): the viewer sees the end.
    void close() { channel_.reset(); }
    // Everything the viewer sends until it closes the connection.
    std::vector<Message> drain();

    TcpStream& raw() { return raw_; }
    const Identity& identity() const { return identity_; }
    std::optional<Hello> hello;  // the viewer's Hello, once read by open()

private:
    TcpStream raw_;
    Identity identity_;
    std::optional<SecureChannel> channel_;
};

// How many connections a scripted host serves and how they arrive.
struct ScriptedHostOptions {
    int connections = 1;  // served one after another, each with the script
    // Each connection first reads one line ("CONNECT <id>") and answers
    // "OK", as the ID server does before it joins viewer and host: the
    // host's address then serves as KIVRA_SERVER for a device-ID target.
    bool behind_id_server = false;
    // The address of a real ID server to register at instead of listening:
    // the host registers its identity's ID and key, answers the server's
    // proof of the key (the first connection it announces: a greeting, a
    // Hello and a challenge) and runs the script on each connection
    // announced after that.
    std::string register_at;
};

// Listens on 127.0.0.1 (a free port) and runs the script on the first
// connection (or each of `connections`), on a thread of its own. join() (or
// the destructor) waits for it.
class ScriptedHost {
public:
    using Script = std::function<void(HostLink&)>;
    explicit ScriptedHost(Script script, Identity identity = test_identity(), ScriptedHostOptions options = {});
    // Stops taking connections and waits for the one being served.
    ~ScriptedHost();
    // Waits until every connection of the script has been served.
    void join();
    // With register_at: waits until the server has seen the proof of the
    // key, after which viewers reach this host by its ID.
    bool wait_registered(std::chrono::milliseconds limit);
    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void serve_registered(const Script& script, const Identity& identity, const ScriptedHostOptions& options);

    TcpListener listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex m_;
    std::condition_variable registered_cv_;
    bool registered_ = false;
    std::optional<TcpStream> registration_;  // a clone, shut down to stop
};

// "<decimal ID> <key hex>\n", a line of known_hosts.txt.
std::string known_host_line(DeviceId id, std::span<const std::uint8_t, 32> key);

}  // namespace vantrel::testing
