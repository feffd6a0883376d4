// The real relay on a free loopback port, run on a thread of its own, for
// the tests that talk to it, and the scripted hosts that register with it.
// Header only: a *_support.cpp here would give the Windows build an idserver
// test binary, and the relay is native only.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "relay.h"
#include "support/scripted_host.h"
#include "transport/identity.h"
#include "transport/idlines.h"
#include "transport/net.h"

namespace vantrel::idserver {

class RunningRelay {
public:
    RunningRelay() = default;
    RunningRelay(const RunningRelay&) = delete;
    RunningRelay& operator=(const RunningRelay&) = delete;
    // Stops the relay if still running, then waits for its connection
    // threads: shut the tests' own sockets to it first.
    ~RunningRelay() { stop(); }

    // Binds 127.0.0.1 on a free port and serves there; a failure fails the
    // calling test.
    void start(Limits limits = {}) {
        relay_ = std::make_unique<Relay>(limits);
        auto l = TcpListener::bind("127.0.0.1", 0);
        ASSERT_TRUE(l) << l.error().text;
        listener_ = std::move(*l);
        port_ = listener_.local_port();
        thread_ = std::thread([this] { relay_->run(listener_); });
    }
    bool started() const { return relay_ != nullptr; }

    // Ends the accept loop and joins its thread; connections already served
    // go on until their sockets close.
    void stop() {
        if (!thread_.joinable()) return;
        relay_->stop();
        (void)TcpStream::connect("127.0.0.1", port_, std::chrono::seconds(2));  // wakes the accept
        thread_.join();
    }

    // A new connection to the relay with the given read time-out.
    TcpStream dial(std::chrono::milliseconds read_timeout) const {
        auto s = TcpStream::connect("127.0.0.1", port_, std::chrono::seconds(2));
        EXPECT_TRUE(s);
        (void)s->set_read_timeout(read_timeout);
        return std::move(*s);
    }

    // The same from another loopback address (127.0.0.2, ...), which the
    // relay counts as another source.
    TcpStream dial_from(const std::string& source_ip, std::chrono::milliseconds read_timeout) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_GE(fd, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source_ip.c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        TcpStream s(fd);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        (void)s.set_read_timeout(read_timeout);
        return s;
    }

    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    Relay& relay() { return *relay_; }

private:
    std::unique_ptr<Relay> relay_;
    TcpListener listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

inline std::string register_line(const Identity& identity) {
    return "REGISTER " + device_id_decimal(identity.device_id()) + " " + key_to_hex(identity.public_key());
}

// Answers what the relay sends for `token` as a host session would: the
// greeting with `identity`, the Hello read, the challenge sent. Returns once
// the relay has closed the connection (it counts the registration before).
inline Status answer_as_host(const RunningRelay& relay, const std::string& token, const Identity& identity,
                             std::optional<Hello>* hello_seen = nullptr) {
    TcpStream s = relay.dial(std::chrono::seconds(10));
    if (auto w = write_server_line(s, "ACCEPT " + token); !w) return w;
    auto ok = read_server_line(s);
    if (!ok) return fail(ok.error());
    if (*ok != "OK") return fail(ErrorKind::Other, "ACCEPT answered " + *ok);
    vantrel::testing::HostLink link(std::move(s), identity);
    if (auto h = link.handshake(); !h) return h;
    auto m = link.read();
    if (!m) return fail(m.error());
    const auto* hello = std::get_if<Hello>(&*m);
    if (!hello) return fail(ErrorKind::Other, "expected Hello");
    if (hello_seen) *hello_seen = *hello;
    AuthChallenge challenge;
    challenge.flags = CHALLENGE_BASE;
    if (auto c = link.send(challenge); !c) return c;
    auto after = link.read();  // the relay ends the probe here
    if (after) return fail(ErrorKind::Other, "the probe went on after the challenge");
    if (after.error().kind == ErrorKind::TimedOut) return fail(ErrorKind::Other, "the probe was never closed");
    return {};
}

// Reads the "INCOMING <token>" line of a registration; empty when another
// line or none came.
inline std::string read_incoming(TcpStream& registration) {
    auto line = read_server_line(registration);
    if (!line || !line->starts_with("INCOMING ")) return {};
    return line->substr(9);
}

// Registers `identity` and passes the relay's probe; the registration
// connection, online when this returns without a test failure.
inline TcpStream register_proved(const RunningRelay& relay, const Identity& identity) {
    TcpStream s = relay.dial(std::chrono::seconds(10));
    EXPECT_TRUE(write_server_line(s, register_line(identity)));
    auto ok = read_server_line(s);
    EXPECT_TRUE(ok && *ok == "OK") << (ok ? *ok : ok.error().text);
    const std::string token = read_incoming(s);
    EXPECT_FALSE(token.empty());
    auto proved = answer_as_host(relay, token, identity);
    EXPECT_TRUE(proved) << (proved ? "" : proved.error().text);
    return s;
}

}  // namespace vantrel::idserver
