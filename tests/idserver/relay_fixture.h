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

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "relay.h"
#include "support/scripted_host.h"
#include "transport/identity.h"
#include "transport/idlines.h"
#include "transport/net.h"
#include "transport/secure.h"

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

// The real host of an ID as the relay sees it: answers every INCOMING on
// its registration as a host session would (answer_as_host), each on a
// thread of its own, until it is destroyed.
class AnsweringHost {
public:
    AnsweringHost(const RunningRelay& relay, TcpStream registration, const Identity& identity)
        : relay_(relay), registration_(std::move(registration)), identity_(identity) {
        (void)registration_.set_read_timeout(std::chrono::milliseconds(200));
        reader_ = std::thread([this] { read_lines(); });
    }
    AnsweringHost(const AnsweringHost&) = delete;
    AnsweringHost& operator=(const AnsweringHost&) = delete;
    ~AnsweringHost() {
        stop_ = true;
        reader_.join();
        for (auto& t : answers_) t.join();
        registration_.shutdown();
    }
    // Whether the relay closed the registration.
    bool lost() const { return lost_; }
    std::size_t answered() const { return answered_; }

private:
    void read_lines() {
        while (!stop_) {
            auto line = read_server_line(registration_);
            if (!line) {
                if (line.error().kind == ErrorKind::TimedOut) continue;
                lost_ = true;
                return;
            }
            if (!line->starts_with("INCOMING ")) continue;
            answers_.emplace_back([this, token = line->substr(9)] {
                if (answer_as_host(relay_, token, identity_)) ++answered_;
            });
        }
    }

    const RunningRelay& relay_;
    TcpStream registration_;
    Identity identity_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lost_{false};
    std::atomic<std::size_t> answered_{0};
    std::vector<std::thread> answers_;  // only the reader thread adds
    std::thread reader_;
};

// The key a host shows to anyone who reaches it by its ID: the identity key
// in its greeting reply. Empty when the host was not reached.
inline std::string read_host_key(std::uint16_t relay_port, const std::string& id_decimal) {
    auto s = TcpStream::connect("127.0.0.1", relay_port, std::chrono::seconds(2));
    if (!s) return {};
    (void)s->set_read_timeout(std::chrono::seconds(10));
    if (!write_server_line(*s, "CONNECT " + id_decimal)) return {};
    auto ok = read_server_line(*s);
    if (!ok || *ok != "OK") return {};
    std::array<std::uint8_t, kGreetingSize> greeting{};
    std::memcpy(greeting.data(), kSecureMagic.data(), kSecureMagic.size());
    greeting[8] = 9;  // any key will do: nothing follows the reply
    if (!s->write_all(greeting)) return {};
    std::array<std::uint8_t, kReplySize> reply{};
    if (!s->read_exact(reply)) return {};
    Key32 key{};
    std::memcpy(key.data(), reply.data() + 8, key.size());
    return key_to_hex(key);
}

// What one round of a squatter came to.
struct SquatRound {
    std::string answer;    // the relay's answer to REGISTER
    bool relayed = false;  // the relay's probe went through to the real host and back
    bool closed = false;   // the relay then closed the squatter's registration
};

// One round of a squatter that holds no secret at all: registers the ID
// with the key it read, accepts the relay's probe and relays it to the real
// host through a CONNECT of its own, then keeps its registration until the
// relay closes it or `hold` has passed.
inline SquatRound squat_once(std::uint16_t relay_port, const std::string& id_decimal, const std::string& key_hex,
                             std::chrono::milliseconds hold) {
    SquatRound round;
    auto dial = [&]() -> std::optional<TcpStream> {
        auto s = TcpStream::connect("127.0.0.1", relay_port, std::chrono::seconds(2));
        if (!s) return std::nullopt;
        (void)s->set_read_timeout(std::chrono::seconds(10));
        return std::move(*s);
    };
    auto reg = dial();
    if (!reg || !write_server_line(*reg, "REGISTER " + id_decimal + " " + key_hex)) return round;
    auto answer = read_server_line(*reg);
    round.answer = answer ? *answer : "<" + answer.error().text + ">";
    if (round.answer != "OK") return round;
    auto incoming = read_server_line(*reg);
    if (!incoming || !incoming->starts_with("INCOMING ")) return round;
    auto probe = dial();
    auto via = dial();
    if (!probe || !via) return round;
    if (!write_server_line(*probe, "ACCEPT " + incoming->substr(9))) return round;
    auto accepted = read_server_line(*probe);
    if (!accepted || *accepted != "OK") return round;
    if (!write_server_line(*via, "CONNECT " + id_decimal)) return round;
    auto joined = read_server_line(*via);
    if (!joined || *joined != "OK") return round;
    // Byte for byte both ways until either side ends.
    auto pipe = [](TcpStream& from, TcpStream& to, std::size_t& moved) {
        std::array<std::uint8_t, 4096> buf{};
        for (;;) {
            auto n = from.read(buf);
            if (!n || *n == 0) break;
            if (!to.write_all({buf.data(), *n})) break;
            moved += *n;
        }
        from.shutdown();
        to.shutdown();
    };
    std::size_t up = 0, down = 0;
    std::thread t([&] { pipe(*probe, *via, up); });
    pipe(*via, *probe, down);
    t.join();
    round.relayed = up >= kGreetingSize && down >= kReplySize;
    const auto until = std::chrono::steady_clock::now() + hold;
    (void)reg->set_read_timeout(std::chrono::milliseconds(200));
    while (std::chrono::steady_clock::now() < until) {
        auto line = read_server_line(*reg);
        if (!line && line.error().kind != ErrorKind::TimedOut) {
            round.closed = true;
            break;
        }
    }
    reg->shutdown();
    return round;
}

}  // namespace vantrel::idserver
