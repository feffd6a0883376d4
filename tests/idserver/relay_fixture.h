// The real relay on a free loopback port, run on a thread of its own, for
// the tests that talk to it. Header only: a *_support.cpp here would give the
// Windows build an idserver test binary, and the relay is native only.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "relay.h"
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

    std::uint16_t port() const { return port_; }
    Relay& relay() { return *relay_; }

private:
    std::unique_ptr<Relay> relay_;
    TcpListener listener_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace vantrel::idserver
